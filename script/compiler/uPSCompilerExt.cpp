// Forms the dialect grew after its first version, each where the compiler used to refuse the
// text: Inc and Dec by a step, Exit with a value, SetLength of arrays of arrays, and the checks
// that keep typed constants read-only. Text the compiler accepted before never reaches these
// paths, so it compiles to the same bytes as it always did.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

bool Impl::IsStandardPlaceholder(std::string_view up) {
    for (auto& w : withStack)
        if (w.type->baseType == TPSBaseType::BaseRecord &&
            static_cast<TPSRecordType*>(w.type)->FindField(up) >= 0)
            return false;
    if (up == "RESULT") return false;
    if (curProc && curProc != mainProc) {
        for (auto& p : curProc->decl.params)
            if (p.name == up) return false;
        for (auto& v : curProc->procVars)
            if (v.name == up) return false;
    }
    if (FindNestedProc(up) >= 0) return false;
    const std::uint32_t h = MakeHash(up);
    for (TPSVar* v : vars)
        if (v->nameHash == h && v->name == up) return false;
    if (FindType(up)) return false;
    // The routine FindProc would pick: the newest entry of that name, script or registered.
    for (std::size_t i = procs.size(); i-- > 0;) {
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i])) {
            if (ip->nameHash == h && ip->name == up) return false;
        } else if (auto* rp = static_cast<TPSExternalProcedure*>(procs[i])->regProc;
                   rp->nameHash == h && rp->name == up) {
            return !rp->exportName; // the placeholders are the only routines without it
        }
    }
    for (auto it = regProcs.rbegin(); it != regProcs.rend(); ++it)
        if ((*it)->nameHash == h && (*it)->name == up) return !(*it)->exportName;
    return false;
}

std::size_t Impl::ArgsAhead() {
    const auto saved = parser.saveState();
    std::size_t depth = 0, commas = 0;
    bool any = false;
    for (;;) {
        Next();
        const T t = Tok();
        if (t == T::tokEndOfText) break;
        if (t == T::tokOpenRound || t == T::tokOpenBlock) {
            ++depth;
        } else if (t == T::tokCloseRound || t == T::tokCloseBlock) {
            if (depth == 0) break;
            --depth;
        } else if (t == T::tokComma && depth == 0) {
            ++commas;
        }
        any = true;
    }
    parser.restoreState(saved);
    return any ? commas + 1 : 0;
}

bool Impl::CheckWritable(const TPSValue* v) {
    const bool readOnly = v->IsVar() ? static_cast<const TPSValueVar*>(v)->readOnly
                                     : v->kind == TPSValueKind::Data &&
                                           static_cast<const TPSValueData*>(v)->typedConst;
    if (!readOnly) return true;
    if (v->IsVar() && static_cast<const TPSValueVar*>(v)->constParam)
        ErrorAt(v, E::ecCustomError, "A const parameter cannot be changed");
    else
        ErrorAt(v, E::ecCustomError, "A typed constant cannot be changed");
    return false;
}

// incdec := (Inc | Dec) ( designator , expression )     (the one-argument form is a call)
std::optional<bool> Impl::ParseIncDecStep() {
    const std::string up = parser.tokenText();
    if ((up != "INC" && up != "DEC") || !IsStandardPlaceholder(up)) return std::nullopt;
    const auto saved = parser.saveState();
    Next();
    if (!Is(T::tokOpenRound) || ArgsAhead() != 2) {
        parser.restoreState(saved);
        return std::nullopt;
    }
    Next();
    TPSValuePtr v = ParseIdentifierAt();
    if (!v || !Fold(v)) return false;
    if (!CheckWritable(v.get())) return false;
    if (!v->IsVar()) {
        ErrorAt(v.get(), E::ecVariableExpected);
        return false;
    }
    auto* dest = static_cast<TPSValueVar*>(v.get());
    TPSType* vt = TypeOf(dest);
    const char* kIntegersOnly = "Inc and Dec with a step take an integer variable and an "
                                "integer step";
    if (!IsIntType(vt)) {
        ErrorAt(dest, E::ecCustomError, kIntegersOnly);
        return false;
    }
    if (!Expect(T::tokComma, E::ecCommaExpected)) return false;
    TPSValuePtr step = ParseExpression();
    if (!step) return false;
    if (!IsIntType(TypeOf(step.get()))) {
        ErrorAt(step.get(), E::ecCustomError, kIntegersOnly);
        return false;
    }
    if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return false;
    // x := x + n in place: opCalc works on the variable itself, so an index in the designator
    // is evaluated once.
    const std::uint32_t mark = stackDepth;
    std::string d, s;
    if (!WriteOperand(step.get(), s, vt) || !WriteVarOperand(dest, d)) return false;
    EmitOp(TPSOpcode::opCalc);
    Emit8(static_cast<std::uint8_t>(up == "INC" ? TPSCalcOp::calcAdd : TPSCalcOp::calcSub));
    EmitBytes(d);
    EmitBytes(s);
    PopTo(mark);
    return true;
}

// The designator an argument list starts with; "Identifier expected" for anything else.
TPSValuePtr Impl::ParseIdentifierAt() {
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return nullptr;
    }
    return ParseIdentifier(true);
}

// exit := exit [ ( [ expression ] ) ]      (a value only in a function: it becomes Result)
bool Impl::ParseExit() {
    const auto saved = parser.saveState();
    Next();
    if (!Is(T::tokOpenRound)) {
        EmitOp(TPSOpcode::opReturn);
        return true;
    }
    Next();
    if (Is(T::tokCloseRound)) {
        Next();
        EmitOp(TPSOpcode::opReturn);
        return true;
    }
    const bool inFunction = curProc && curProc != mainProc && curProc->decl.result;
    if (!inFunction) {
        parser.restoreState(saved);
        Error(E::ecCustomError, curProc && curProc != mainProc
                                    ? "Exit(value) is only allowed in a function; a procedure "
                                      "leaves with Exit"
                                    : "Exit(value) is only allowed in a function; the main "
                                      "block leaves with Exit");
        return false;
    }
    TPSValuePtr val = ParseExpression();
    if (!val) return false;
    if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return false;
    curProc->resultUsed = true;
    TPSValuePtr result =
        NewVarNode(TPSValueKind::ParamVar, stackFrameOrigin - 1, curProc->decl.result);
    if (!EmitInto(val.get(), static_cast<TPSValueVar*>(result.get()))) return false;
    EmitOp(TPSOpcode::opReturn);
    return true;
}

// setlength := SetLength ( designator , expression , expression { , expression } )
// Every element of the outer array gets the next length, and so on down.
std::optional<bool> Impl::ParseSetLengthDims() {
    if (parser.tokenText() != "SETLENGTH" || !IsStandardPlaceholder("SETLENGTH"))
        return std::nullopt;
    const auto saved = parser.saveState();
    Next();
    const std::size_t n = Is(T::tokOpenRound) ? ArgsAhead() : 0;
    if (n < 3) {
        parser.restoreState(saved);
        return std::nullopt;
    }
    Next();
    TPSValuePtr v = ParseIdentifierAt();
    if (!v || !Fold(v)) return false;
    if (!CheckWritable(v.get())) return false;
    if (!v->IsVar()) {
        ErrorAt(v.get(), E::ecVariableExpected);
        return false;
    }
    std::vector<TPSValuePtr> lengths;
    while (Is(T::tokComma)) {
        Next();
        TPSValuePtr e = ParseExpression();
        if (!e) return false;
        if (!IsIntType(TypeOf(e.get()))) {
            ErrorAt(e.get(), E::ecTypeMismatch);
            return false;
        }
        lengths.push_back(std::move(e));
    }
    if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return false;
    auto* target = static_cast<TPSValueVar*>(v.get());
    // Each level must be a dynamic array whose elements are the next level.
    TPSType* t = TypeOf(target);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (!t || t->baseType != TPSBaseType::BaseArray) {
            ErrorAt(target, E::ecCustomError,
                    i == 0 ? "SetLength with several lengths needs a dynamic array"
                           : "SetLength has more lengths than the array has dimensions");
            return false;
        }
        t = PSResolve(static_cast<TPSArrayType*>(t)->arrayType);
    }
    const std::int64_t setLen = FindProc("SETLENGTH");
    if (setLen < 0) return false;
    // The lengths are computed once, into temporaries that live until the end.
    const std::uint32_t mark = stackDepth;
    std::vector<std::uint32_t> lenSlots;
    for (auto& e : lengths) {
        auto tmp = TempNode(tLongInt);
        if (!EmitInto(e.get(), tmp.get())) return false;
        lenSlots.push_back(tmp->varNo);
    }
    // A reference slot that points at the array of the current level.
    const std::uint32_t ref = PushTemp(tPointer);
    {
        std::string d;
        if (!WriteVarOperand(target, d)) return false;
        EmitOp(TPSOpcode::opSetPointer);
        EmitBytes(VarRef(ref));
        EmitBytes(d);
    }
    if (!EmitSetLengthLevel(static_cast<std::uint32_t>(setLen), ref, TypeOf(target), lenSlots, 0))
        return false;
    PopTo(mark);
    return true;
}

// SetLength(level, len[k]); then, when there are more lengths, the same for every element.
bool Impl::EmitSetLengthLevel(std::uint32_t setLen, std::uint32_t ref, TPSType* arrayType,
                              const std::vector<std::uint32_t>& lens, std::size_t k) {
    {
        auto call = std::make_unique<TPSValueProcNo>();
        call->procNo = setLen;
        TPSParameter arr, len;
        arr.mode = TPSParameterMode::pmInOut;
        arr.expectedType = arrayType;
        auto node = std::make_unique<TPSValueAllocatedStackVar>();
        node->varNo = ref;
        node->varType = arrayType;
        arr.val = std::move(node);
        len.expectedType = tLongInt;
        auto lv = std::make_unique<TPSValueAllocatedStackVar>();
        lv->varNo = lens[k];
        lv->varType = tLongInt;
        len.val = std::move(lv);
        call->params.push_back(std::move(arr));
        call->params.push_back(std::move(len));
        if (!EmitCall(call.get(), nullptr)) return false;
    }
    if (k + 1 == lens.size()) return true;
    // for i := 0 to len[k] - 1 do (point a slot at level[i]; the next level)
    TPSType* element = PSResolve(static_cast<TPSArrayType*>(arrayType)->arrayType);
    const std::uint32_t mark = stackDepth;
    const std::uint32_t i = PushTemp(tLongInt);
    const std::uint32_t flag = PushTemp(tBoolean);
    const std::uint32_t inner = PushTemp(tPointer);
    const std::uint32_t start = CodePos();
    EmitOp(TPSOpcode::opCompare);
    EmitCmp(TPSCompareOp::cmpLess);
    EmitBytes(VarRef(flag));
    EmitBytes(VarRef(i));
    EmitBytes(VarRef(lens[k]));
    const std::string fr = VarRef(flag);
    const TPSJump toExit = EmitJump(TPSOpcode::opJumpFalse, &fr);
    EmitOp(TPSOpcode::opSetPointer);
    EmitBytes(VarRef(inner));
    {
        TPSCodeWriter w(curProc->data);
        EmitVarIndexRef(w, ref, i);
    }
    if (!EmitSetLengthLevel(setLen, inner, element, lens, k + 1)) return false;
    EmitOp(TPSOpcode::opInc);
    EmitBytes(VarRef(i));
    PatchJump(EmitJump(TPSOpcode::opGoto), start);
    PatchJump(toExit, CodePos());
    PopTo(mark);
    return true;
}

// switch := {$B-} | {$B+} | {$BOOLEVAL OFF} | {$BOOLEVAL ON}, also among other switches
// ({$R+,B-}) and written (*$B-*). Other directives stay comments, as they always were.
void Impl::CompilerSwitch(std::string_view comment) {
    std::string_view body;
    if (comment.substr(0, 2) == "{$" && comment.size() >= 3)
        body = comment.substr(2, comment.size() - 3);
    else if (comment.substr(0, 3) == "(*$" && comment.size() >= 5)
        body = comment.substr(3, comment.size() - 5);
    else
        return;
    const std::string up = FastUpperCase(body);
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    };
    const std::string_view all(up);
    if (trim(all) == "BOOLEVAL OFF") shortCircuit = true;
    if (trim(all) == "BOOLEVAL ON") shortCircuit = false;
    if (all.find(' ') != std::string_view::npos && trim(all).find(' ') != std::string_view::npos)
        return; // a directive with a parameter ({$I file}) is no list of switches
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t comma = std::min(all.find(',', start), all.size());
        const std::string_view item = trim(all.substr(start, comma - start));
        if (item == "B-") shortCircuit = true;
        if (item == "B+") shortCircuit = false;
        start = comma + 1;
    }
}

} // namespace nelvora
