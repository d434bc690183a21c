// The output writer: turns the symbol tables of a finished compilation into the compiled
// script bytes, and appends the names block to the debug text.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

namespace nelvora {

using Impl = TPSPascalCompiler::Impl;

namespace {

// The base type code a type entry is written with.
TPSBaseType WrittenBase(const TPSType* t) {
    // The default branch keeps the type's own code. An enumeration is written as an unsigned
    // integer whose width follows highValue: 300 fails the first test and passes the second, so it
    // becomes BaseU16.
    switch (t->baseType) {
    case TPSBaseType::BaseEnum: {
        const auto high = static_cast<const TPSEnumType*>(t)->highValue;
        return high <= 256     ? TPSBaseType::BaseU8
               : high <= 65536 ? TPSBaseType::BaseU16
                               : TPSBaseType::BaseU32;
    }
    case TPSBaseType::BaseTypeRef:
    case TPSBaseType::BaseNotificationVariant: return TPSBaseType::BaseU32;
    default: return t->baseType;
    }
}

void AppendNames(std::string& out, std::uint8_t tag, const std::vector<std::string>& names) {
    // The block is the tag byte, each name followed by a byte 1, then a closing byte 0. Tag 1 with
    // the names A and B gives 1, 'A', 1, 'B', 1, 0; an empty list still gives the tag and the
    // closing byte.
    out.push_back(static_cast<char>(tag));
    for (const auto& n : names) {
        out += n;
        out.push_back('\1');
    }
    out.push_back('\0');
}

} // namespace

std::string Impl::ExportDecl(const TPSInternalProcedure& proc) {
    // Builds the text form of a signature: the result's type number or -1, then one item per
    // parameter, with @ for pmIn and ! for the other modes. A function with result type 3, a pmIn
    // parameter of type 0 and another of type 5 gives "3 @0 !5".
    std::string d = proc.decl.result ? std::to_string(UseType(proc.decl.result)->finalTypeNo)
                                     : std::string("-1");
    for (const auto& p : proc.decl.params) {
        d += p.mode == TPSParameterMode::pmIn ? " @" : " !";
        d += std::to_string(UseType(p.type)->finalTypeNo);
    }
    return d;
}

void Impl::WriteDebugNames() {
    std::vector<std::string> names;
    for (TPSProcedure* p : procs) {
        // Names go out in procs order, so a name's place in the block is its routine number. The
        // main routine therefore keeps its place with an empty name instead of being left out.
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(p))
            names.push_back(ip == mainProc ? std::string() : ip->orgName);
        else
            names.push_back(static_cast<TPSExternalProcedure*>(p)->regProc->orgName);
    }
    AppendNames(debugOutput, 0, names);
    names.clear();
    for (TPSVar* v : vars)
        names.push_back(v->orgName);
    AppendNames(debugOutput, 1, names);
}

bool Impl::WriteOutput() {
    // The callback can stop the output here, before the debug names are appended or any type is
    // numbered.
    if (owner.OnBeforeOutput && !owner.OnBeforeOutput(owner)) return false;
    std::uint32_t mainProcNo = InvalidVal;
    for (std::size_t i = 0; i < procs.size(); ++i)
        if (procs[i] == mainProc) mainProcNo = static_cast<std::uint32_t>(i);
    WriteDebugNames();

    TPSScriptImage img;
    img.header.mainProcNo = mainProcNo;
    // Routine and variable entries refer to types by number; number any not yet used.
    std::vector<std::string> decls(procs.size());
    // The signatures are built before byNo is sized because UseType may hand out new type numbers
    // and so raise typeCounter. They are kept in decls until the routine entries are written.
    for (std::size_t i = 0; i < procs.size(); ++i)
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i])) decls[i] = ExportDecl(*ip);
    for (TPSVar* v : vars)
        UseType(v->type);

    // Turns the numbering round, so that the entry at index n describes the type with finalTypeNo
    // n. The indices stored in the other entries rely on this order.
    std::vector<TPSType*> byNo(typeCounter, nullptr);
    for (auto& t : ownTypes)
        if (t->used && t->finalTypeNo >= 0 &&
            static_cast<std::uint32_t>(t->finalTypeNo) < typeCounter)
            byNo[t->finalTypeNo] = t.get();
    auto no = [&](TPSType* t) { return static_cast<std::uint32_t>(UseType(t)->finalTypeNo); };
    for (TPSType* t : byNo) {
        TPSTypeEntry e;
        if (!t) return false; // cannot happen: numbers are given out consecutively
        TPSType* w = t;
        // A reference to an external class takes its shape from the class type registered under
        // that name, if there is one. Only the shape comes from w: the export flag, export name
        // and attributes below are still those of t.
        if (t->baseType == TPSBaseType::BaseExtClass) {
            TPSType* named = FindType(static_cast<TPSUndefinedClassType*>(t)->extClass);
            if (named && named->baseType == TPSBaseType::BaseClass) w = named;
        }
        e.baseType = WrittenBase(w);
        e.exported = t->exportName;
        if (e.exported) e.exportName = t->name;
        switch (w->baseType) {
        case TPSBaseType::BaseInterface: {
            auto* in = static_cast<TPSInterfaceType*>(w)->intf;
            std::copy(std::begin(in->guid), std::end(in->guid), e.guid.begin());
            break;
        }
        case TPSBaseType::BaseClass: e.className = w->name; break;
        case TPSBaseType::BaseProcPtr: {
            auto& d = static_cast<TPSProceduralType*>(w)->decl;
            // The first mode tells whether there is a result, and the parameters follow. A
            // function with a pmIn parameter and then a var one gives 1, 0, 1; a procedure without
            // parameters gives a single 0.
            e.paramModes.push_back(d.result ? 1 : 0);
            for (auto& p : d.params)
                e.paramModes.push_back(p.mode == TPSParameterMode::pmIn ? 0 : 1);
            break;
        }
        case TPSBaseType::BaseSet: e.setBits = static_cast<TPSSetType*>(w)->BitSize(); break;
        case TPSBaseType::BaseArray:
            e.elementType = no(static_cast<TPSArrayType*>(w)->arrayType);
            break;
        case TPSBaseType::BaseStaticArray: {
            auto* sa = static_cast<TPSStaticArrayType*>(w);
            e.elementType = no(sa->arrayType);
            e.elementCount = static_cast<std::uint32_t>(sa->length);
            e.lowBound = static_cast<std::uint32_t>(sa->startOffset);
            break;
        }
        case TPSBaseType::BaseRecord:
            for (auto& f : static_cast<TPSRecordType*>(w)->fields)
                e.fieldTypes.push_back(no(f.type));
            break;
        default: break;
        }
        e.attributes = t->attributes;
        img.types.push_back(std::move(e));
    }
    for (std::size_t i = 0; i < procs.size(); ++i) {
        TPSProcEntry pe;
        std::string body;
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i])) {
            pe.flags = procHasDecl;
            pe.name = ip->name;
            pe.decl = decls[i];
            // A routine with no code still gets one opReturn, so a call to it has an instruction
            // to run and comes back.
            body = ip->data.empty() ? std::string(1, static_cast<char>(TPSOpcode::opReturn))
                                    : ip->data;
        } else {
            TPSRegProc* rp = static_cast<TPSExternalProcedure*>(procs[i])->regProc;
            pe.flags = procExternal;
            pe.name = rp->name;
            if (!rp->importSig.empty()) {
                pe.flags |= procHasDecl;
                pe.decl = rp->importSig;
            }
        }
        pe.attributes = procs[i]->attributes;
        img.procs.push_back(std::move(pe));
        // External routines add an empty body, which keeps bodies parallel to procs.
        img.bodies.push_back(std::move(body));
    }
    for (TPSVar* v : vars) {
        TPSVarEntry ve;
        ve.typeIndex = no(v->type);
        img.vars.push_back(std::move(ve));
    }
    output = WriteScript(img);
    return true;
}

} // namespace nelvora
