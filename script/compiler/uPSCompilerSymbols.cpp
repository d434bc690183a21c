/*
 * Answers the structural questions the compiler asks about its symbols: whether signatures match,
 * where a member or method is found, and which class a type falls in. Lookups and ancestry tests
 * walk parent pointers from the nearest level outwards, and names must arrive upper-cased. The
 * type predicates look at the base type code without following aliases, so callers pass types
 * through PSResolve first.
 */
#include "uPSCompilerSymbols.h"

namespace nelvora {

// Types compare by identity after alias links are followed; a null result matches only another
// null result.
bool TPSParametersDecl::Same(const TPSParametersDecl& o) const {
    if (PSResolve(result) != PSResolve(o.result) || params.size() != o.params.size()) return false;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].mode != o.params[i].mode ||
            PSResolve(params[i].type) != PSResolve(o.params[i].type))
            return false;
    return true;
}

int TPSRecordType::FindField(std::string_view upperName) const {
    // The hash rejects most fields cheaply; the name comparison then rules out collisions.
    const std::uint32_t h = MakeHash(upperName);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].fieldHash == h && fields[i].fieldName == upperName)
            return static_cast<int>(i);
    return -1;
}

std::uint32_t TPSSetType::BitSize() const {
    // An enumeration with highValue 8 needs 9 bits, which ByteSize rounds up to 2 bytes; other
    // element types get 256 bits, or 32 bytes.
    const TPSType* e = PSResolve(setType);
    if (e && e->baseType == TPSBaseType::BaseEnum)
        return static_cast<const TPSEnumType*>(e)->highValue + 1;
    return 256;
}

TPSCompileTimeClassMember* TPSCompileTimeClass::Find(std::string_view upperName) {
    for (TPSCompileTimeClass* c = this; c; c = c->parent)
        for (auto& m : c->members)
            if (m->name == upperName) return m.get();
    return nullptr;
}

bool TPSCompileTimeClass::IsDerivedFrom(const TPSCompileTimeClass* other) const {
    for (const TPSCompileTimeClass* c = this; c; c = c->parent)
        if (c == other) return true;
    return false;
}

std::uint32_t TPSInterface::MethodCount() const {
    return static_cast<std::uint32_t>(methods.size()) + (parent ? parent->MethodCount() : 0);
}

// Unnamed slots are skipped, so an empty name finds nothing. The result points into a vector and
// dangles if methods later grows.
TPSInterfaceMethod* TPSInterface::Find(std::string_view upperName) {
    for (TPSInterface* i = this; i; i = i->parent)
        for (auto& m : i->methods)
            if (!m.name.empty() && m.name == upperName) return &m;
    return nullptr;
}

bool TPSInterface::IsDerivedFrom(const TPSInterface* other) const {
    for (const TPSInterface* i = this; i; i = i->parent)
        if (i == other) return true;
    return false;
}

// Null, or a link without a target, gives null.
TPSType* PSResolve(TPSType* t) {
    // A link chain is finite (links are only made to existing types), but guard anyway.
    for (int guard = 0; t && t->baseType == TPSBaseType::BaseTypeLink && guard < 64; ++guard)
        t = static_cast<TPSTypeLink*>(t)->linkTypeNo;
    return t;
}

namespace {
// Null becomes 0, a code no predicate below accepts.
std::uint8_t CodeOf(const TPSType* t) {
    return t ? static_cast<std::uint8_t>(t->baseType) : 0;
}
} // namespace

bool IsIntType(const TPSType* t) {
    const auto c = CodeOf(t);
    return (c >= 1 && c <= 6) || c == 17;
}
bool IsRealType(const TPSType* t) {
    const auto c = CodeOf(t);
    return (c >= 7 && c <= 9) || c == 24;
}
bool IsVariantType(const TPSType* t) {
    const auto c = CodeOf(t);
    return c == 16 || c == 27;
}
bool IsStringLike(const TPSType* t) {
    const auto c = CodeOf(t);
    return c == 10 || c == 18 || c == 19 || c == 20 || c == 28;
}
bool IsBooleanType(const TPSType* t) {
    return t && t->baseType == TPSBaseType::BaseEnum &&
           (t->name == "BOOLEAN" || t->name == "LONGBOOL" || t->name == "WORDBOOL" ||
            t->name == "BYTEBOOL");
}
bool IsOrdinalType(const TPSType* t) {
    // Codes 18 and 20 also satisfy IsStringLike, so the order of a caller's tests matters.
    const auto c = CodeOf(t);
    return IsIntType(t) || c == 18 || c == 20 || c == 129;
}
bool IsSignedType(const TPSType* t) {
    const auto c = CodeOf(t);
    return c == 2 || c == 4 || c == 6 || c == 17;
}

} // namespace nelvora
