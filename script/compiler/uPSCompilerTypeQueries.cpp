// High, Low and SizeOf of a type name (`High(Integer)`, `Low(TNote)`, `SizeOf(Double)`):
// constants the compiler knows. The same routines on a value stay calls of the runtime's.

#include "uPSCompilerImpl.h"
#include "uPSFormat.h"
#include "uPSStream.h"

#include <limits>

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

namespace {

// The slot size of a type at run time (what SizeOf of a value of the type answers).
std::uint64_t RuntimeSize(TPSType* t) {
    t = PSResolve(t);
    if (!t) return 0;
    switch (t->baseType) {
    case TPSBaseType::BaseRecord: {
        std::uint64_t n = 0;
        for (auto& f : static_cast<TPSRecordType*>(t)->fields)
            n += RuntimeSize(f.type);
        return n;
    }
    case TPSBaseType::BaseStaticArray: {
        auto* a = static_cast<TPSStaticArrayType*>(t);
        return std::uint64_t(a->length) * RuntimeSize(a->arrayType);
    }
    case TPSBaseType::BaseSet: return SetByteSize(static_cast<TPSSetType*>(t)->BitSize());
    case TPSBaseType::BaseEnum: {
        const auto high = static_cast<TPSEnumType*>(t)->highValue;
        return high <= 256 ? 1 : high <= 65536 ? 2 : 4;
    }
    case TPSBaseType::BaseTypeRef:
    case TPSBaseType::BaseNotificationVariant: return 4;
    default: return BaseTypeSlotSize(t->baseType);
    }
}

} // namespace

// A name that a value lookup finds before the types (with fields, parameters, locals,
// globals): such an argument is the value, as it always was.
bool Impl::NamesValue(const std::string& up) const {
    for (const auto& w : withStack)
        if (w.type->baseType == TPSBaseType::BaseRecord &&
            static_cast<const TPSRecordType*>(w.type)->FindField(up) >= 0)
            return true;
    if (curProc && curProc != mainProc) {
        if (up == "RESULT" && curProc->decl.result) return true;
        for (const auto& p : curProc->decl.params)
            if (p.name == up) return true;
        for (const auto& v : curProc->procVars)
            if (v.name == up) return true;
    }
    for (const TPSVar* v : vars)
        if (v->name == up) return true;
    return false;
}

// typequery := (High | Low | SizeOf) ( typename )
// Answers nil with nothing read when the argument is no type name (a value: the runtime's
// routine), and nil after an error.
TPSValuePtr Impl::ParseTypeQuery(const std::string& up, const TPSValue& at) {
    const auto saved = parser.saveState();
    Next();
    TPSType* t = nullptr;
    if (Is(T::tokOpenRound)) {
        Next();
        if (Is(T::tokIdentifier) && !NamesValue(parser.tokenText()))
            t = FindType(parser.tokenText());
    }
    TPSValue typeAt(TPSValueKind::Nil);
    SetPos(typeAt);
    if (t) Next();
    if (!t || !Is(T::tokCloseRound)) {
        parser.restoreState(saved);
        return nullptr;
    }
    Next();
    t = PSResolve(t);
    if (up == "SIZEOF") {
        TPSValuePtr c = NewConst(tLongInt);
        static_cast<TPSValueData*>(c.get())->data.i = static_cast<std::int64_t>(RuntimeSize(t));
        c->pos = at.pos, c->row = at.row, c->col = at.col;
        return c;
    }
    const bool high = up == "HIGH";
    std::int64_t v = 0;
    TPSType* type = t;
    switch (t->baseType) {
    case TPSBaseType::BaseU8: v = high ? 255 : 0; break;
    case TPSBaseType::BaseS8: v = high ? 127 : -128; break;
    case TPSBaseType::BaseU16: v = high ? 65535 : 0; break;
    case TPSBaseType::BaseS16: v = high ? 32767 : -32768; break;
    case TPSBaseType::BaseU32: v = high ? 0xFFFFFFFFll : 0; break;
    case TPSBaseType::BaseS32: v = high ? 2147483647ll : -2147483648ll; break;
    case TPSBaseType::BaseS64:
        v = high ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
        break;
    case TPSBaseType::BaseChar: v = high ? 255 : 0; break;
    case TPSBaseType::BaseWideChar: v = high ? 65535 : 0; break;
    case TPSBaseType::BaseEnum: v = high ? static_cast<TPSEnumType*>(t)->highValue : 0; break;
    case TPSBaseType::BaseStaticArray: {
        auto* a = static_cast<TPSStaticArrayType*>(t);
        v = high ? std::int64_t{a->startOffset} + a->length - 1 : a->startOffset;
        type = tLongInt;
        break;
    }
    default:
        ErrorAt(&typeAt, E::ecCustomError,
                std::string(high ? "High" : "Low") + " needs an ordinal or static array type");
        return nullptr;
    }
    TPSValuePtr c = NewConst(type);
    auto* d = static_cast<TPSValueData*>(c.get());
    d->data.i = v;
    if (t->baseType == TPSBaseType::BaseChar) d->data.s = std::string(1, static_cast<char>(v));
    if (t->baseType == TPSBaseType::BaseWideChar)
        d->data.ws = std::u16string(1, static_cast<char16_t>(v));
    c->pos = at.pos, c->row = at.row, c->col = at.col;
    return c;
}

} // namespace nelvora
