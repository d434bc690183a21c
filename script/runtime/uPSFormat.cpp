/*
 * Answers questions about base type codes from one constant table whose index is the code itself:
 * name, slot size, and whether that size is fixed. Codes past the table get a name from a switch
 * if they are compile-time types, and otherwise an empty name, size 0 and false. The loadable
 * check works on the raw byte and does not use the table.
 */
#include "uPSFormat.h"

#include <array>

namespace nelvora {

namespace {

struct BaseTypeInfo {
    std::string_view name;
    std::uint32_t slotSize; // 0 when it depends on the type data or there is no layout
    bool fixed;
};

// Rows must stay in the numeric order of TPSBaseType, since lookups index by code. A row left out
// would shift the later ones and leave an empty last entry.
constexpr std::array<BaseTypeInfo, kLastFileBaseType + 1> kBaseTypes{{
    {"BaseReturnAddress", 16, true},
    {"BaseU8", 1, true},
    {"BaseS8", 1, true},
    {"BaseU16", 2, true},
    {"BaseS16", 2, true},
    {"BaseU32", 4, true},
    {"BaseS32", 4, true},
    {"BaseSingle", 4, true},
    {"BaseDouble", 8, true},
    {"BaseExtended", 8, true},
    {"BaseString", 8, true},
    {"BaseRecord", 0, false},
    {"BaseArray", 8, true},
    {"BasePointer", 24, true},
    {"BasePChar", 8, true},
    {"BaseResourcePointer", 0, true},
    {"BaseVariant", 24, true},
    {"BaseS64", 8, true},
    {"BaseChar", 1, true},
    {"BaseWideString", 8, true},
    {"BaseWideChar", 2, true},
    {"BaseProcPtr", 24, true},
    {"BaseStaticArray", 0, false},
    {"BaseSet", 0, false},
    {"BaseCurrency", 8, true},
    {"BaseClass", 8, true},
    {"BaseInterface", 8, true},
    {"BaseNotificationVariant", 0, true},
    {"BaseUnicodeString", 8, true},
}};

} // namespace

std::string_view BaseTypeName(TPSBaseType t) {
    const auto code = static_cast<std::uint8_t>(t);
    if (code < kBaseTypes.size()) return kBaseTypes[code].name;
    switch (t) {
    case TPSBaseType::BaseEnum: return "BaseEnum";
    case TPSBaseType::BaseTypeRef: return "BaseTypeRef";
    case TPSBaseType::BaseExtClass: return "BaseExtClass";
    case TPSBaseType::BaseTypeLink: return "BaseTypeLink";
    default: return {};
    }
}

std::uint32_t BaseTypeSlotSize(TPSBaseType t) {
    const auto code = static_cast<std::uint8_t>(t);
    return code < kBaseTypes.size() ? kBaseTypes[code].slotSize : 0;
}

bool HasFixedSlotSize(TPSBaseType t) {
    const auto code = static_cast<std::uint8_t>(t);
    // True does not promise a nonzero size: codes 15 and 27 are marked fixed with size 0.
    return code < kBaseTypes.size() && kBaseTypes[code].fixed;
}

bool IsLoadableBaseType(std::uint8_t code) {
    return code >= 1 && code <= kLastFileBaseType && code != 15 && code != 27;
}

} // namespace nelvora
