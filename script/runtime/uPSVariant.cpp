/*
 * Stores, converts, compares and computes with tagged variant values whose type code says which
 * union member holds the payload. The code leaves every value either unassigned or sole owner of
 * what its payload refers to: strings are shared by reference count, array blocks are copied.
 * Copying builds a temporary and moves it in, and moving or destroying goes through clear(), the
 * one place that drops ownership. Operators and comparisons first settle nulls, arrays and text,
 * then pick integer, currency or floating arithmetic, reading operands through the conversion
 * methods and storing a newly built variant. Text becomes a number through the two parsers, which
 * all text conversions share.
 */
#include "uPSVariant.h"

#include "uPSCalc.h"
#include "uPSErrors.h"
#include "uPSValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace nelvora::ps {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Variant arrays own their block alone (assignment copies them), so a release always frees.
void freeArray(void* a) noexcept {
    // An array of no elements has a nil block and thus no header to read.
    if (!a) return;
    auto* elems = static_cast<TPSVariant*>(a);
    const auto n = static_cast<std::size_t>(RawArray::length(a));
    for (std::size_t k = 0; k < n; ++k)
        elems[k].~TPSVariant();
    // The allocation starts at the header, 16 bytes before element 0, so that address goes to
    // free, after the elements have released their own strings and arrays.
    std::free(RawArray::header(a));
}

// Rounds to Int64 with ties to even under the default rounding mode: 2.5 gives 2, 3.5 gives 4. The
// bound is 2^63 as a double: the upper test excludes it, while -2^63 still fits. Checking before
// the cast matters because casting an out-of-range double is undefined.
int64_t roundHalfEven(double d) {
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        throw EConvertError();
    return static_cast<int64_t>(std::nearbyint(d));
}

// The numeric class two operands share for arithmetic: integer, currency or floating.
enum class NumClass { Int, Currency, Float };

NumClass numClass(const TPSVariant& v) {
    if (v.isFloat()) return NumClass::Float;
    if (v.vtype() == varCurrency) return NumClass::Currency;
    if (v.isString()) {
        int64_t i;
        return parseInt64(v.toAnsi().view(), i) ? NumClass::Int : NumClass::Float;
    }
    return NumClass::Int;
}

// Picks the smallest of the two result types: 2147483647 stays an Integer, 2147483648 becomes an
// Int64.
TPSVariant intResult(int64_t v) {
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return TPSVariant::fromInt(v, varInteger);
    return TPSVariant::fromInt(v, varInt64);
}

} // namespace

std::string formatDouble(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
    char buf[40];
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// The whole trimmed text must be consumed, so "12a" fails. The decimal path may already have
// written out by then, so read out only after true.
bool parseInt64(std::string_view s, int64_t& out) {
    s = trimmed(s);
    // from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    if (s.front() == '$' || (s.size() > 1 && s.front() == '-' && s[1] == '$')) {
        bool neg = s.front() == '-';
        s.remove_prefix(neg ? 2 : 1);
        // Hex digits are read unsigned so that all 64 bits can be given: "$FFFFFFFFFFFFFFFF"
        // yields -1, and "-$10" yields -16.
        uint64_t u = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), u, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
        out = static_cast<int64_t>(neg ? 0 - u : u);
        return true;
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, 10);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseDouble(std::string_view s, double& out) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    // from_chars also accepts "inf" and "nan"; the finite test turns them away.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// Delegates first so that the assignment finds a valid unassigned value to clear.
TPSVariant::TPSVariant(const TPSVariant& o) : TPSVariant() {
    *this = o;
}

// Copying i_ carries all 8 payload bytes whichever member is in use. The source becomes
// unassigned, so its destructor releases nothing.
TPSVariant::TPSVariant(TPSVariant&& o) noexcept : vt_(o.vt_), pad_{}, i_(o.i_), spare_(0) {
    o.vt_ = varEmpty;
    o.i_ = 0;
}

TPSVariant& TPSVariant::operator=(const TPSVariant& o) {
    if (this == &o) return *this;
    // The copy is completed here before *this gives up its old value. A failed allocation
    // therefore leaves *this unchanged, and o may be an element of this variant's own array.
    TPSVariant tmp;
    tmp.vt_ = o.vt_;
    tmp.i_ = o.i_;
    if (o.vt_ == varString) {
        RawStr<char>::addRef(o.s_);
    } else if (o.vt_ == varUString || o.vt_ == varOleStr) {
        RawStr<char16_t>::addRef(o.w_);
    } else if (o.isArray()) {
        // The payload still points at o's block here; with the array tag on, a throwing alloc
        // would make tmp's destructor free it.
        tmp.vt_ = varEmpty; // stays harmless until the copy is complete
        const std::size_t n = o.arrayLength();
        void* block = RawArray::alloc(n, sizeof(TPSVariant));
        auto* dst = static_cast<TPSVariant*>(block);
        tmp.a_ = block;
        // Tagged before the loop so that, if an element copy throws, tmp frees the new block.
        // Elements not reached yet are zero, which is unassigned.
        tmp.vt_ = o.vt_;
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = o.arrayData()[k];
    }
    *this = std::move(tmp);
    return *this;
}

TPSVariant& TPSVariant::operator=(TPSVariant&& o) noexcept {
    if (this != &o) {
        clear();
        vt_ = o.vt_;
        i_ = o.i_;
        o.vt_ = varEmpty;
        o.i_ = 0;
    }
    return *this;
}

// Leaves a valid unassigned value, so clearing twice or destroying afterwards releases nothing
// again.
void TPSVariant::clear() noexcept {
    if (vt_ == varString)
        RawStr<char>::release(s_);
    else if (vt_ == varUString || vt_ == varOleStr)
        RawStr<char16_t>::release(w_);
    else if (isArray())
        freeArray(a_);
    vt_ = varEmpty;
    i_ = 0;
}

TPSVariant TPSVariant::null() {
    TPSVariant v;
    v.vt_ = varNull;
    return v;
}

// Stores v unnarrowed; toInt64() cuts it to the width of vt when reading, so 300 stored as varByte
// reads as 44.
TPSVariant TPSVariant::fromInt(int64_t v, uint16_t vt) {
    TPSVariant r;
    r.vt_ = vt;
    r.i_ = v;
    return r;
}

TPSVariant TPSVariant::fromDouble(double v, uint16_t vt) {
    TPSVariant r;
    r.vt_ = vt;
    if (vt == varSingle)
        r.f_ = static_cast<float>(v);
    else
        r.d_ = v;
    return r;
}

TPSVariant TPSVariant::fromCurrency(int64_t scaled) {
    return fromInt(scaled, varCurrency);
}
TPSVariant TPSVariant::fromBool(bool b) {
    return fromInt(b ? 1 : 0, varBoolean);
}

TPSVariant TPSVariant::fromString(PSString s) {
    TPSVariant r;
    r.vt_ = varString;
    // The string's reference passes to the variant without a new count; clear() drops it later.
    r.s_ = s.release();
    return r;
}

TPSVariant TPSVariant::fromWide(PSWideString s, uint16_t vt) {
    TPSVariant r;
    r.vt_ = vt;
    r.w_ = s.release();
    return r;
}

TPSVariant TPSVariant::makeArray(std::size_t n) {
    TPSVariant r;
    // The tag is set only once alloc has succeeded. For n = 0 the block is nil, yet the variant is
    // still an array, of length 0.
    r.a_ = RawArray::alloc(n, sizeof(TPSVariant));
    r.vt_ = varArray | varVariant;
    return r;
}

bool TPSVariant::isOrdinal() const {
    switch (vt_) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return true;
    default: return false;
    }
}

std::size_t TPSVariant::arrayLength() const {
    if (!isArray()) throw EConvertError();
    return static_cast<std::size_t>(RawArray::length(a_));
}
TPSVariant* TPSVariant::arrayData() {
    return static_cast<TPSVariant*>(a_);
}
const TPSVariant* TPSVariant::arrayData() const {
    return static_cast<const TPSVariant*>(a_);
}

int64_t TPSVariant::toInt64() const {
    switch (vt_) {
    case varEmpty: return 0;
    case varSmallint: return static_cast<int16_t>(i_);
    case varInteger: return static_cast<int32_t>(i_);
    case varShortInt: return static_cast<int8_t>(i_);
    case varByte: return static_cast<uint8_t>(i_);
    case varWord: return static_cast<uint16_t>(i_);
    case varLongWord: return static_cast<uint32_t>(i_);
    case varInt64: return i_;
    // True reads as -1, all bits set, although it is stored as 1.
    case varBoolean: return i_ ? -1 : 0;
    case varSingle: return roundHalfEven(f_);
    case varDouble:
    case varDate: return roundHalfEven(d_);
    // The payload counts ten-thousandths: 25000 is 2.5 and rounds to 2.
    case varCurrency: return roundHalfEven(static_cast<double>(i_) / 10000.0);
    case varString:
    case varUString:
    case varOleStr: {
        PSString s = toAnsi();
        int64_t v;
        // Integer text is tried first because a double would lose digits beyond 2^53; "2.5" then
        // takes the second path and gives 2.
        if (parseInt64(s.view(), v)) return v;
        double d;
        if (parseDouble(s.view(), d)) return roundHalfEven(d);
        throw EConvertError();
    }
    default: throw EConvertError();
    }
}

double TPSVariant::toDouble() const {
    switch (vt_) {
    case varSingle: return f_;
    case varDouble:
    case varDate: return d_;
    case varCurrency: return static_cast<double>(i_) / 10000.0;
    case varString:
    case varUString:
    case varOleStr: {
        double d;
        if (parseDouble(toAnsi().view(), d)) return d;
        throw EConvertError();
    }
    // Ordinals and unassigned go through toInt64(), which also throws for null and arrays.
    default: return static_cast<double>(toInt64());
    }
}

int64_t TPSVariant::toCurrency() const {
    if (vt_ == varCurrency) return i_;
    if (isOrdinal() || vt_ == varEmpty) {
        const int64_t v = toInt64();
        // Tested before multiplying, since signed overflow is undefined: 922337203685477 is the
        // largest whole amount that fits.
        if (v > std::numeric_limits<int64_t>::max() / 10000 ||
            v < std::numeric_limits<int64_t>::min() / 10000)
            throw EOverflow();
        return v * 10000;
    }
    return roundHalfEven(toDouble() * 10000.0);
}

bool TPSVariant::toBool() const {
    if (vt_ == varString || vt_ == varUString || vt_ == varOleStr) {
        PSString s = toAnsi();
        std::string up(s.view());
        for (char& c : up)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (up == "TRUE") return true;
        if (up == "FALSE") return false;
    }
    // Compared as a real, because rounding through toInt64() would turn 0.4 into False.
    if (isFloat() || vt_ == varCurrency) return toDouble() != 0.0;
    return toInt64() != 0;
}

PSString TPSVariant::toAnsi() const {
    switch (vt_) {
    case varEmpty: return PSString();
    case varString: return PSString::fromRaw(s_);
    case varUString:
    case varOleStr: return narrow(PSWideString::fromRaw(w_).view());
    case varBoolean: return PSString(i_ ? "True" : "False");
    case varSingle:
    case varDouble:
    case varDate: return PSString(formatDouble(toDouble()));
    case varCurrency: return PSString(formatDouble(static_cast<double>(i_) / 10000.0));
    default:
        if (isOrdinal()) return PSString(std::to_string(toInt64()));
        throw EConvertError();
    }
}

PSWideString TPSVariant::toWide() const {
    if (vt_ == varUString || vt_ == varOleStr) return PSWideString::fromRaw(w_);
    return widen(toAnsi().view());
}

// Each branch computes its result before assigning to *this, so b may be the same variant and a
// throwing conversion leaves the old value. The order of tests matters: an array throws even
// against null, and null wins over everything after it.
void TPSVariant::applyOp(TPSCalcOp op, const TPSVariant& b) {
    using Op = TPSCalcOp;
    if (isArray() || b.isArray()) throw EConvertError();
    if (isNull() || b.isNull()) {
        *this = null();
        return;
    }
    // Unassigned joins in as empty text only beside a real string; two unassigned operands add as
    // integers. Text plus a number is arithmetic: "2" + 3 gives 5.
    const bool strA = isString() || isEmpty(), strB = b.isString() || b.isEmpty();
    if (op == Op::calcAdd && strA && strB && (isString() || b.isString())) {
        if (vt_ == varUString || vt_ == varOleStr || b.vt_ == varUString || b.vt_ == varOleStr) {
            PSWideString s = toWide();
            s += b.toWide().view();
            *this = fromWide(std::move(s));
        } else {
            PSString s = toAnsi();
            s += b.toAnsi().view();
            *this = fromString(std::move(s));
        }
        return;
    }
    // Only two Booleans give a Boolean; True and 6 works on bits instead, -1 and 6 giving 6.
    if (vt_ == varBoolean && b.vt_ == varBoolean &&
        (op == Op::calcAnd || op == Op::calcOr || op == Op::calcXor)) {
        const bool x = i_ != 0, y = b.i_ != 0;
        *this = fromBool(op == Op::calcAnd ? (x && y) : op == Op::calcOr ? (x || y) : (x != y));
        return;
    }
    if (!isIntOp(op)) throw EConvertError();
    const NumClass ca = numClass(*this), cb = numClass(b);
    // mod, shifts and bit operations work on integers whatever the operands hold
    if (isRealOp(op) &&
        (ca == NumClass::Float || cb == NumClass::Float ||
         (op == Op::calcDiv && (ca == NumClass::Currency || cb == NumClass::Currency)))) {
        // Dividing currencies also comes here, so the quotient is a double and not cut to four
        // decimals.
        const double x = toDouble(), y = b.toDouble();
        fpuClear();
        const double r = realArith(op, x, y);
        // Checked before the assignment, so a throw here keeps the old operand.
        fpuCheck();
        *this = fromDouble(r);
        return;
    }
    // Both sides are scaled first: currency 1.5 + integer 2 is 15000 + 20000 = 35000, that is 3.5.
    if (isRealOp(op) && (ca == NumClass::Currency || cb == NumClass::Currency)) {
        *this = fromCurrency(currencyArith(op, toCurrency(), b.toCurrency()));
        return;
    }
    // Integers keep 64 bits: a result outside Integer becomes an Int64 variant.
    *this = intResult(static_cast<int64_t>(intArith(op, toInt64(), b.toInt64(), true, true)));
}

void TPSVariant::negate() {
    if (isNull() || isEmpty()) return;
    // Passing vt_ on keeps a Single a Single and a date a date.
    if (isFloat()) {
        *this = fromDouble(-toDouble(), vt_);
    } else if (vt_ == varCurrency) {
        // Negated as unsigned so that the lowest Int64 wraps to itself, where signed negation
        // would be undefined.
        i_ = static_cast<int64_t>(0 - static_cast<uint64_t>(i_));
    } else if (isString()) {
        // Text turns into a number: "5" gives Integer -5, "1.5" gives Double -1.5.
        const NumClass c = numClass(*this);
        if (c == NumClass::Float)
            *this = fromDouble(-toDouble());
        else
            *this = intResult(static_cast<int64_t>(0 - static_cast<uint64_t>(toInt64())));
    } else {
        *this = intResult(static_cast<int64_t>(0 - static_cast<uint64_t>(toInt64())));
    }
}

void TPSVariant::boolNot() {
    if (isNull()) return;
    *this = fromBool(!toBool());
}

// A Boolean is flipped logically; anything else is rounded to an integer and has its bits
// inverted, so 5 gives -6, and a Byte does not stay a Byte.
void TPSVariant::intNot() {
    if (isNull()) return;
    if (vt_ == varBoolean) {
        *this = fromBool(i_ == 0);
        return;
    }
    *this = intResult(~toInt64());
}

VarCompare TPSVariant::compare(const TPSVariant& a, const TPSVariant& b) {
    // Tested before arrays, so null against an array is Unordered and does not throw.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull() ? VarCompare::Equal : VarCompare::Unordered;
    if (a.isArray() || b.isArray()) throw EConvertError();
    if (a.isEmpty() && b.isEmpty()) return VarCompare::Equal;
    const bool strA = a.isString() || a.isEmpty(), strB = b.isString() || b.isEmpty();
    if (strA && strB) {
        // Compares as 8-bit text only when neither side is 16-bit. Two strings are never compared
        // as numbers: "10" comes before "9".
        if (a.vt_ == varString || b.vt_ == varString || a.isEmpty() || b.isEmpty()) {
            if (!(a.vt_ == varUString || a.vt_ == varOleStr || b.vt_ == varUString ||
                  b.vt_ == varOleStr))
                return orderOf(a.toAnsi().view(), b.toAnsi().view());
        }
        return orderOf(a.toWide().view(), b.toWide().view());
    }
    // A number against text that is not a number compares as text.
    if (a.isString() || b.isString()) {
        // Exactly one side is text here. 10 against "9" compares as numbers and is Greater; 10
        // against "abc" compares "10" with "abc" and is Less.
        const TPSVariant& s = a.isString() ? a : b;
        double d;
        if (!parseDouble(s.toAnsi().view(), d))
            return orderOf(a.toAnsi().view(), b.toAnsi().view());
    }
    if (a.isFloat() || b.isFloat() || a.vt_ == varCurrency || b.vt_ == varCurrency ||
        a.isString() || b.isString()) {
        return orderOfReal(a.toDouble(), b.toDouble());
    }
    // Integers are compared exactly, without a detour through double. True counts as -1 and is
    // Less than 0.
    return orderOf(a.toInt64(), b.toInt64());
}

} // namespace nelvora::ps
