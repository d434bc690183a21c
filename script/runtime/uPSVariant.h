#pragma once
// The script's Variant: a 24-byte tagged value (type code, 6 bytes of padding, an 8-byte
// payload, 8 spare bytes) holding what scripts can reach: unassigned, null, integers of every
// width, single, double, currency, date, Boolean, 8-bit and 16-bit strings and arrays of
// variants. All-zero bytes are the unassigned variant, so a zeroed slot is a valid value.
// The type codes are the usual VarType numbers, which scripts see through VarType.

#include "uPSArith.h"
#include "uPSStrings.h"

#include <cstdint>
#include <string>

namespace nelvora::ps {

enum VarTypeCode : std::uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008, // 16-bit string
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100,  // 8-bit string
    varUString = 0x0102, // 16-bit string
    varArray = 0x2000,
};

// Outcome of comparing two variants: Less, Equal, Greater or Unordered.
using VarCompare = TPSOrder;

class TPSVariant {
public:
    TPSVariant() noexcept : vt_(varEmpty), pad_{}, i_(0), spare_(0) {}
    TPSVariant(const TPSVariant& o);
    TPSVariant(TPSVariant&& o) noexcept;
    TPSVariant& operator=(const TPSVariant& o);
    TPSVariant& operator=(TPSVariant&& o) noexcept;
    ~TPSVariant() { clear(); }

    static TPSVariant null();
    static TPSVariant fromInt(std::int64_t v, std::uint16_t vt = varInteger);
    static TPSVariant fromDouble(double v, std::uint16_t vt = varDouble);
    static TPSVariant fromCurrency(std::int64_t scaled);
    static TPSVariant fromBool(bool b);
    static TPSVariant fromString(PSString s);
    static TPSVariant fromWide(PSWideString s, std::uint16_t vt = varUString);
    // An array of n unassigned variants.
    static TPSVariant makeArray(std::size_t n);

    void clear() noexcept;
    std::uint16_t vtype() const { return vt_; }
    bool isEmpty() const { return vt_ == varEmpty; }
    bool isNull() const { return vt_ == varNull; }
    bool isArray() const { return (vt_ & varArray) != 0; }
    bool isString() const { return vt_ == varString || vt_ == varUString || vt_ == varOleStr; }
    bool isOrdinal() const;
    bool isFloat() const { return vt_ == varSingle || vt_ == varDouble || vt_ == varDate; }

    // Conversions; they throw EConvertError when the variant cannot be read as asked
    // (null, arrays, text that is not a number), EMathError for overflowing floats.
    std::int64_t toInt64() const;
    double toDouble() const;
    std::int64_t toCurrency() const;
    bool toBool() const;
    PSString toAnsi() const;
    PSWideString toWide() const;

    // Variant arrays: element count and elements (the variant must be an array).
    std::size_t arrayLength() const;
    TPSVariant* arrayData();
    const TPSVariant* arrayData() const;

    // *this := *this op b for the operations add to xor (uPSArith.h has the rules; the class
    // cast is no variant operation). Null in gives null out.
    void applyOp(TPSCalcOp op, const TPSVariant& b);
    void negate();
    void boolNot();
    void intNot();
    static VarCompare compare(const TPSVariant& a, const TPSVariant& b);

private:
    std::int64_t payloadInt() const { return i_; }
    std::uint16_t vt_;
    std::uint16_t pad_[3];
    union {
        std::int64_t i_;
        double d_;
        float f_;
        char* s_;
        char16_t* w_;
        void* a_;
    };
    std::uint64_t spare_;
};
static_assert(sizeof(TPSVariant) == 24);

// Text of a double as variants and string conversions show it (shortest form, up to 15
// significant digits, "." as the decimal point).
std::string formatDouble(double d);
// Parses decimal text (surrounding blanks allowed); false when it is not a number.
bool parseInt64(std::string_view s, std::int64_t& out);
bool parseDouble(std::string_view s, double& out);

} // namespace nelvora::ps
