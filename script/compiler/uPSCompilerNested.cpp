// Routines declared inside routines. The compiled script knows only flat routines, so a nested
// routine becomes a routine of its own, named after its enclosing routines with dots (no
// identifier can spell it, so neither the script nor the host reaches it by name). After its
// written parameters it takes hidden `var` parameters: every variable of its enclosing
// routines it can see, nearest routine first (Result, parameters, the locals declared before
// it, then what the enclosing routine itself sees from further out). Every call passes them by
// reference, so a write inside is seen outside at once. Text without nested routines never
// reaches this file, so it compiles to the same bytes as before.

#include "uPSCompilerImpl.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

namespace {

TPSInternalProcedure* Internal(TPSProcedure* p) {
    return static_cast<TPSInternalProcedure*>(p);
}

std::uint32_t FirstParam(const TPSInternalProcedure& proc) {
    return proc.decl.result ? 1 : 0;
}

// The operand number of the k-th parameter (written or hidden) in the routine's own frame.
std::uint32_t ParamNo(const TPSInternalProcedure& proc, std::size_t k) {
    return stackFrameOrigin - 1 - FirstParam(proc) - static_cast<std::uint32_t>(k);
}

} // namespace

// nested := routine     (inside a routine, before its body)
bool Impl::ProcessNested(TPSInternalProcedure& parent, std::uint32_t parentNo) {
    NestingGuard guard(*this);
    if (!guard.ok) return false;
    if (!ProcessProcedure(Is(T::tokFunction), false, &parent)) return false;
    // The enclosing routine goes on with its declarations; its body has not begun.
    curProc = &parent;
    curProcNo = parentNo;
    stackDepth = 0;
    return true;
}

bool Impl::NestedNameTaken(const TPSInternalProcedure& parent, const std::string& up) {
    // Top-level routines, the host's and the library's may be hidden by a nested one; a
    // global variable, constant or type may not, nor a name of the enclosing routine.
    if (IsDuplicate(up, 1 | 4 | 8) || up == (parent.parent ? parent.localName : parent.name))
        return true;
    for (const auto& p : parent.decl.params)
        if (p.name == up) return true;
    for (const auto& v : parent.procVars)
        if (v.name == up) return true;
    for (std::uint32_t no : parent.nested)
        if (Internal(procs[no])->localName == up) return true;
    return false;
}

bool Impl::DeclareNested(TPSInternalProcedure& parent, TPSInternalProcedure& proc,
                         std::uint32_t procNo, const std::string& up) {
    if (Is(T::tokForward) || Is(T::tokExternal)) {
        Error(E::ecCustomError,
              "A routine declared inside a routine cannot be forward or external; declare it "
              "before the routines that call it");
        return false;
    }
    proc.parent = &parent;
    proc.localName = up;
    auto hide = [&](const TPSOuterVar& ov, const TPSParameterDecl& like) {
        TPSParameterDecl p;
        p.name = like.name;
        p.orgName = like.orgName;
        p.type = like.type;
        p.isConst = like.isConst;
        p.mode = TPSParameterMode::pmInOut;
        p.outer = true;
        proc.decl.params.push_back(std::move(p));
        proc.outer.push_back(ov);
    };
    auto named = [](std::string_view name, std::string_view orgName, TPSType* type) {
        TPSParameterDecl p;
        p.name = name;
        p.orgName = orgName;
        p.type = type;
        return p;
    };
    if (parent.decl.result)
        hide({&parent, stackFrameOrigin - 1}, named("RESULT", "Result", parent.decl.result));
    const std::size_t written = parent.WrittenParams();
    for (std::size_t k = 0; k < written; ++k)
        hide({&parent, ParamNo(parent, k)}, parent.decl.params[k]);
    for (std::size_t i = 0; i < parent.procVars.size(); ++i) {
        const TPSProcVar& v = parent.procVars[i];
        hide({&parent, stackFrameOrigin + 1 + static_cast<std::uint32_t>(i)},
             named(v.name, v.orgName, v.type));
    }
    for (std::size_t h = 0; h < parent.outer.size(); ++h)
        hide(parent.outer[h], parent.decl.params[written + h]);
    // Visible from here on: in its own body (recursion), in the later ones and in the parent.
    parent.nested.push_back(procNo);
    return true;
}

std::int64_t Impl::FindNestedProc(std::string_view up) const {
    for (const TPSInternalProcedure* level = curProc; level; level = level->parent)
        for (std::uint32_t no : level->nested)
            if (Internal(procs[no])->localName == up) return no;
    return -1;
}

// Level by level outward: the variables of each enclosing routine (reached through the hidden
// parameters), then the routines declared inside it, so the nearest declaration wins.
std::optional<TPSValuePtr> Impl::ParseOuterName(const std::string& up, const TPSValue& at,
                                                bool wantVar) {
    const std::size_t written = curProc->WrittenParams();
    for (TPSInternalProcedure* level = curProc; level; level = level->parent) {
        for (std::size_t h = 0; level != curProc && h < curProc->outer.size(); ++h) {
            const TPSOuterVar& ov = curProc->outer[h];
            const TPSParameterDecl& pd = curProc->decl.params[written + h];
            if (ov.owner != level || pd.name != up) continue;
            if (ov.varNo == stackFrameOrigin - 1)
                level->resultUsed = true;
            else if (ov.varNo > stackFrameOrigin)
                level->procVars[ov.varNo - stackFrameOrigin - 1].used = true;
            TPSValuePtr v =
                NewVarNode(TPSValueKind::ParamVar, ParamNo(*curProc, written + h), pd.type);
            auto* var = static_cast<TPSValueVar*>(v.get());
            var->readOnly = var->constParam = pd.isConst;
            Next();
            if (!ParseSelectors(v, wantVar)) return TPSValuePtr();
            return v;
        }
        for (std::uint32_t no : level->nested)
            if (Internal(procs[no])->localName == up) {
                Next();
                TPSValuePtr call = ParseNestedCall(no, at);
                if (!call || !ParseSelectors(call, wantVar)) return TPSValuePtr();
                return call;
            }
    }
    return std::nullopt;
}

TPSValuePtr Impl::ParseNestedCall(std::uint32_t procNo, const TPSValue& at) {
    std::vector<TPSValuePtr> args;
    if (!ReadArgs(args)) return nullptr;
    const TPSInternalProcedure& callee = *Internal(procs[procNo]);
    TPSParametersDecl written = callee.decl;
    written.params.resize(callee.WrittenParams());
    auto call = std::make_unique<TPSValueProcNo>();
    call->pos = at.pos, call->row = at.row, call->col = at.col;
    call->procNo = procNo;
    if (!CheckParams(*call, std::move(args), written, at)) return nullptr;
    call->resultType = written.result;
    for (std::size_t h = 0; h < callee.outer.size(); ++h) {
        TPSParameter p;
        p.mode = TPSParameterMode::pmInOut;
        p.expectedType = callee.decl.params[written.params.size() + h].type;
        p.val = OuterVarNode(callee.outer[h], p.expectedType);
        if (!p.val) return nullptr;
        call->params.push_back(std::move(p));
    }
    return call;
}

TPSValuePtr Impl::OuterVarNode(const TPSOuterVar& ov, TPSType* type) {
    if (ov.owner == curProc)
        return NewVarNode(ov.varNo > stackFrameOrigin ? TPSValueKind::LocalVar
                                                      : TPSValueKind::ParamVar,
                          ov.varNo, type);
    // Any routine that can call a nested routine lies inside its parent and declared after
    // it, so it sees every variable the callee sees, through its own hidden parameters.
    const std::size_t written = curProc->WrittenParams();
    for (std::size_t h = 0; h < curProc->outer.size(); ++h)
        if (curProc->outer[h] == ov)
            return NewVarNode(TPSValueKind::ParamVar, ParamNo(*curProc, written + h), type);
    Error(E::ecInternalError);
    return nullptr;
}

} // namespace nelvora
