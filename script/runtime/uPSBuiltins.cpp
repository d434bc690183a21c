// The built-in runtime routines every script can call: string handling, arithmetic, array
// lengths, exception inspection and the variant routines. They are ordinary registered host
// procedures; most share one handler that receives its routine number in data word 1.
//
// Arguments are read from the top of the value stack: for a function the result slot is the
// top (-1) and the first parameter -2; for a procedure the first parameter is the top.

#include "uPSBuiltins.h"

#include "uPSBridge.h"
#include "uPSLibrary.h"
#include "uPSUtils.h"
#include "uPSValues.h"
#include "uPSVariant.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <locale>

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;
using K = TIFException;

// Type records for the values the routines hand to assignValue.
struct ValueTypes {
    TPSTypeRec s64{BT::BaseS64};
    TPSTypeRec dbl{BT::BaseDouble};
    TPSTypeRec str{BT::BaseString};
    TPSTypeRec wstr{BT::BaseUnicodeString};
    TPSTypeRec ch{BT::BaseChar};
    TPSTypeRec wch{BT::BaseWideChar};
    ValueTypes() {
        // Each record gets its size computed before assignValue can see it. A type added above has
        // to join this list as well, or it stays unsized.
        for (TPSTypeRec* t : {&s64, &dbl, &str, &wstr, &ch, &wch})
            t->calcSize();
    }
};
const ValueTypes& VT() {
    // Built on the first call and shared by every later one. The records stay const, so the
    // setters of Args can pass their addresses freely.
    static const ValueTypes t;
    return t;
}

struct Value {
    void* data;
    const TPSTypeRec* type;
    // A missing type answers BaseReturnAddress, which no switch or comparison in these handlers
    // accepts, so an untyped slot takes the refusing branch without a null test at each use.
    BT bt() const { return type ? type->baseType() : BT::BaseReturnAddress; }
};

// Access to the arguments of one call.
class Args {
public:
    Args(TPSExec& ex, TPSStack& stack) : ex_(ex), stack_(stack) {}
    // Handlers call this before reading anything, because at() subtracts k from the count without
    // a check of its own.
    bool has(std::uint32_t n) const { return stack_.count() >= n; }
    // The slot at position -k (k >= 1), looked through when it is a pointer.
    Value at(std::uint32_t k) const {
        // Position -k becomes index count - k: with 5 entries on the stack, k = 1 reads item 4,
        // the top, and k = 2 reads item 3.
        std::byte* slot = stack_.item(stack_.count() - k);
        const void* d = TPSStack::slotData(slot);
        const TPSTypeRec* t = TPSStack::slotType(slot);
        // Both d and t are updated here, so for a var parameter the address and type returned are
        // those of the variable. That is why handlers can write through Value::data and change the
        // caller's variable.
        derefPointer(d, t);
        return {const_cast<void*>(d), t};
    }
    std::int64_t i(std::uint32_t k) const {
        const Value v = at(k);
        return getInt64(v.data, v.type);
    }
    double d(std::uint32_t k) const {
        const Value v = at(k);
        return getReal(v.data, v.type);
    }
    // The string is returned by value. A view taken from it, as in a.s(2).view(), lasts only to
    // the end of the full expression, so pass it straight into a call and do not keep it.
    PSString s(std::uint32_t k) const {
        const Value v = at(k);
        return getAnsiString(v.data, v.type);
    }
    PSWideString w(std::uint32_t k) const {
        const Value v = at(k);
        return getWideString(v.data, v.type);
    }
    // Stores a result or var value: src must point to a value laid out as t describes, and
    // assignValue converts it to the slot's own type. An integer result can therefore go through
    // s64 whatever width the script declared. A refused conversion ends in runError, not in a
    // false answer.
    void set(std::uint32_t k, const void* src, const TPSTypeRec* t) const {
        const Value v = at(k);
        if (!v.type) runError(K::ErTypeMismatch);
        const K r = assignValue(v.data, v.type, src, t, &ex_);
        if (r != K::ErNoError) runError(r);
    }
    void setInt(std::uint32_t k, std::int64_t x) const { set(k, &x, &VT().s64); }
    void setReal(std::uint32_t k, double x) const { set(k, &x, &VT().dbl); }
    // The address of the PSString object itself is handed over as a BaseString value, which relies
    // on the object having the layout of a string slot.
    void setStr(std::uint32_t k, const PSString& x) const { set(k, &x, &VT().str); }
    void setWide(std::uint32_t k, const PSWideString& x) const { set(k, &x, &VT().wstr); }
    TPSExec& exec() const { return ex_; }

private:
    TPSExec& ex_;
    TPSStack& stack_;
};

bool isWide(BT b) {
    return b == BT::BaseWideString || b == BT::BaseUnicodeString;
}

[[noreturn]] void outOfStringRange() {
    runError(K::erCustomError, std::string(rps::OutOfStringRange));
}

// Floating results: a raised status flag is the fault a trapping FPU would have reported.
template <class F> double checkedFloat(F f) {
    // The order matters: flags left by earlier arithmetic are cleared first, then f runs, and the
    // fence on r stands between the computation and the check, so that fpuCheck sees the flags of
    // this computation alone. Sqrt(-1), for example, raises the invalid flag and is reported as a
    // fault instead of returning NaN.
    fpuClear();
    double r = f();
    fpuFence(r);
    fpuCheck();
    return r;
}

// Rounding to an integer that must fit 64 bits (a trapping FPU refuses anything else).
std::int64_t toInt64Checked(double r) {
    // The bounds are -2^63, included, and 2^63, excluded; both are exact as doubles, while 2^63 -
    // 1 is not. The test is written as a negation so that NaN, which fails every comparison, is
    // refused too. Casting an unchecked value would be undefined behaviour.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw EInvalidOp();
    return static_cast<std::int64_t>(r);
}

// String routines shared by the 8-bit and 16-bit kinds --------------------------------------

template <class Ch> using Str = PSBasicString<Ch>;
template <class Ch> using View = std::basic_string_view<Ch>;

// Copies by 1-based position. With "Hello", from 2 and count 3 give "ell"; from 4 and count 10 are
// cut to 2 characters, "lo". A start below 1 is moved to 1 without shortening the count, so from
// -1 and count 2 give "He".
template <class Ch> Str<Ch> copyOf(View<Ch> s, std::int64_t from, std::int64_t count) {
    const auto len = static_cast<std::int64_t>(s.size());
    if (from < 1) from = 1;
    if (from > len || count <= 0) return {};
    // Since from now lies in 1..len, len - from + 1 is at least 1 and cannot overflow, however
    // large the requested count was.
    count = std::min(count, len - from + 1);
    return Str<Ch>(s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count)));
}

template <class Ch> std::int64_t posOf(View<Ch> sub, View<Ch> s) {
    // An empty search text counts as not found; find() would report a match at offset 0, which
    // would come out as position 1.
    if (sub.empty()) return 0;
    const auto p = s.find(sub);
    return p == View<Ch>::npos ? 0 : static_cast<std::int64_t>(p) + 1;
}

// Folds only the ASCII letters, which lie 32 apart in both character kinds. Bytes of multi-byte
// UTF-8 characters are outside both ranges and pass unchanged; ansiCase handles the other letters.
template <class Ch> Str<Ch> foldCase(View<Ch> s, bool upper) {
    std::basic_string<Ch> r(s);
    for (Ch& c : r) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<Ch>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<Ch>(c + 32);
    }
    return Str<Ch>(View<Ch>(r));
}

template <class Ch> Str<Ch> trimmed(View<Ch> s) {
    std::size_t a = 0, b = s.size();
    // The unsigned cast keeps bytes from 0x80 up out of the test: where char is signed they would
    // be negative and be trimmed as blanks. Text made up wholly of blanks ends with a equal to b
    // and gives an empty string.
    while (a < b && static_cast<std::make_unsigned_t<Ch>>(s[a]) <= 32)
        ++a;
    while (b > a && static_cast<std::make_unsigned_t<Ch>>(s[b - 1]) <= 32)
        --b;
    return Str<Ch>(s.substr(a, b - a));
}

template <class Ch> Str<Ch> padded(View<Ch> s, std::int64_t n, Ch fill, bool left) {
    // n is the wanted total length, not the number of fill characters, and longer text is never
    // cut. Returning here also covers negative n, which the unsigned casts below would turn into a
    // huge length. For example, "7" padded to 3 with '0' on the left becomes "007".
    if (n <= static_cast<std::int64_t>(s.size())) return Str<Ch>(s);
    checkStringLength<Ch>(static_cast<std::uint64_t>(n));
    std::basic_string<Ch> r(static_cast<std::size_t>(n) - s.size(), fill);
    if (left)
        r.append(s);
    else
        r.insert(0, s);
    return Str<Ch>(View<Ch>(r));
}

// Delete and Insert on a string variable of either kind.
template <class Ch> void deleteIn(void* slot, std::int64_t from, std::int64_t count) {
    // fromRaw takes a reference of its own, so the slot's reference remains to be released below.
    // The new text is complete before the slot is touched, and an exception while building it
    // leaves the variable as it was.
    Str<Ch> s = Str<Ch>::fromRaw(ld<Ch*>(slot));
    const auto len = static_cast<std::int64_t>(s.size());
    // Unlike copyOf, a start below 1 is not moved up: the call does nothing. With "abcdef", from 5
    // and count 9 are cut to 2 characters, leaving "abcd".
    if (from < 1 || from > len || count <= 0) return;
    count = std::min(count, len - from + 1);
    std::basic_string<Ch> r(s.view());
    r.erase(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
    Str<Ch> out{View<Ch>(r)};
    // Gives up the slot's old reference, then moves ownership of the new string into the slot.
    // Using out.release() keeps the destructor of out from dropping the reference the slot now
    // holds.
    RawStr<Ch>::release(ld<Ch*>(slot));
    st(slot, out.release());
}

template <class Ch> void insertIn(View<Ch> src, void* slot, std::int64_t pos) {
    Str<Ch> s = Str<Ch>::fromRaw(ld<Ch*>(slot));
    const auto len = static_cast<std::int64_t>(s.size());
    // Positions outside the text are moved to its nearest end: 0 or less inserts at the front,
    // anything past len + 1 appends.
    pos = std::clamp<std::int64_t>(pos, 1, len + 1);
    std::basic_string<Ch> r(s.view());
    r.insert(static_cast<std::size_t>(pos - 1), src);
    Str<Ch> out{View<Ch>(r)};
    RawStr<Ch>::release(ld<Ch*>(slot));
    st(slot, out.release());
}

// Growing fills the new tail with zero characters and shrinking cuts the end. The text is always
// rebuilt in a new string, so others holding a reference to the old one keep their text.
template <class Ch> void setLengthOf(void* slot, std::int64_t n) {
    if (n < 0) n = 0;
    checkStringLength<Ch>(static_cast<std::uint64_t>(n));
    Str<Ch> s = Str<Ch>::fromRaw(ld<Ch*>(slot));
    std::basic_string<Ch> r(s.view());
    r.resize(static_cast<std::size_t>(n), Ch(0));
    Str<Ch> out{View<Ch>(r)};
    RawStr<Ch>::release(ld<Ch*>(slot));
    st(slot, out.release());
}

// Case conversion by the locale's rules, over the UTF-8 text.
PSString ansiCase(const PSString& s, bool upper) {
    // The locale is looked up once, on the first call. Where the system has no "C.UTF-8" the
    // constructor throws, and the classic locale is used instead.
    static const std::locale loc = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::runtime_error&) {
            return std::locale::classic();
        }
    }();
    const auto& ct = std::use_facet<std::ctype<wchar_t>>(loc);
    PSWideString w = widen(s.view());
    std::u16string r(w.view());
    // Conversion goes one 16-bit unit at a time, so the number of units never changes. Surrogates
    // are left alone because half of a pair is not a character with a case of its own.
    for (char16_t& c : r)
        if (c < 0xD800 || c > 0xDFFF)
            c = static_cast<char16_t>(upper ? ct.toupper(static_cast<wchar_t>(c))
                                            : ct.tolower(static_cast<wchar_t>(c)));
    return narrow(r);
}

std::string floatToStr(double e) {
    char buf[400];
    // Writes exactly 12 decimals without an exponent, so 1.5 becomes "1.500000000000". The largest
    // double has 309 digits before the point; with sign, point and decimals that is 323
    // characters, which the buffer holds.
    const auto res = std::to_chars(buf, buf + sizeof buf, e, std::chars_format::fixed, 12);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
}

// The shared handler ------------------------------------------------------------------------

bool sharedHandler(TPSExec& ex, TPSExternalProcRec& p, TPSStack&, TPSStack& stack) {
    // The routine number travels in the pointer-sized data word where shared() put it. It is a
    // plain integer and must never be dereferenced.
    const auto number = static_cast<int>(reinterpret_cast<std::intptr_t>(p.ext1));
    const Args a(ex, stack);
    // Every routine's argument count, result included.
    static constexpr std::int8_t kArgs[45] = {2, 2, 3, 3, 4, 3, 3, 3, 3, -1, 2, 2, 2, -1, -1,
                                              2, 2, 2, 2, 2, 2, 1, 2, 2, 2,  3, 3, 3, 3,  2,
                                              0, 2, 1, 1, 1, 1, 3, 2, 2, 2,  2, 3, 2, 3,  3};
    // The range test comes before the table lookup, and the test for -1 before has(), where -1
    // would turn into a huge unsigned count. Numbers 9, 13 and 14 have no routine and are refused
    // here, so a new routine needs both a table entry and a case.
    if (number < 0 || number > 44 || kArgs[number] < 0 || !a.has(kArgs[number])) return false;
    switch (number) {
    case 0: a.setStr(1, PSString(IntToStr(a.i(2)))); return true;
    // Text that does not convert gives the default of -1, which a script cannot tell from the text
    // "-1". No error is raised.
    case 1: a.setInt(1, StrToIntDef(a.s(2).view(), -1)); return true;
    // The default is narrowed to 32 bits here; routine 41 keeps all 64.
    case 2: a.setInt(1, StrToIntDef(a.s(2).view(), static_cast<std::int32_t>(a.i(3)))); return true;
    case 3:
        // One wide operand is enough to search in 16-bit text, so that neither side is narrowed
        // and the position counts 16-bit units. Otherwise it counts bytes.
        if (isWide(a.at(2).bt()) || isWide(a.at(3).bt()))
            a.setInt(1, posOf<char16_t>(a.w(2).view(), a.w(3).view()));
        else
            a.setInt(1, posOf<char>(a.s(2).view(), a.s(3).view()));
        return true;
    case 4:
        if (isWide(a.at(2).bt()))
            a.setWide(1, copyOf<char16_t>(a.w(2).view(), a.i(3), a.i(4)));
        else
            a.setStr(1, copyOf<char>(a.s(2).view(), a.i(3), a.i(4)));
        return true;
    // A procedure has no result slot, so the string variable is at 1, the start at 2 and the count
    // at 3. The kind of the variable itself selects the instantiation, because the slot is
    // rewritten in place.
    case 5: {
        const Value s = a.at(1);
        if (s.bt() == BT::BaseString)
            deleteIn<char>(s.data, a.i(2), a.i(3));
        else if (isWide(s.bt()))
            deleteIn<char16_t>(s.data, a.i(2), a.i(3));
        else
            return false;
        return true;
    }
    case 6: {
        const Value s = a.at(2);
        // The variable's kind decides here, and the source text at 1 is converted to match. The
        // temporary made by a.s(1) holds its own reference, so inserting a variable into itself
        // works.
        if (s.bt() == BT::BaseString)
            insertIn<char>(a.s(1).view(), s.data, a.i(3));
        else if (isWide(s.bt()))
            insertIn<char16_t>(a.w(1).view(), s.data, a.i(3));
        else
            return false;
        return true;
    }
    case 7: {
        const PSString s = a.s(2);
        const std::int64_t i = a.i(3);
        // Indexes are 1-based and checked before use: for "abc" the valid ones are 1 to 3, and an
        // empty string has none.
        if (i < 1 || i > static_cast<std::int64_t>(s.size())) outOfStringRange();
        const char c = s[static_cast<std::size_t>(i - 1)];
        a.set(1, &c, &VT().ch);
        return true;
    }
    case 8: {
        const Value s = a.at(3);
        if (s.bt() != BT::BaseString) return false;
        const std::int64_t i = a.i(2);
        auto* raw = ld<char*>(s.data);
        // The index and the new character are both settled before the string is made unique, so a
        // failure up to that point leaves the variable unchanged.
        if (i < 1 || i > RawStr<char>::length(raw)) outOfStringRange();
        const auto c = static_cast<char>(a.i(1) & 0xFF);
        // The characters may be shared with other variables, so unique() supplies a buffer that
        // can be written alone. It may replace raw, which is why the pointer goes back into the
        // slot before the byte is changed.
        char* q = RawStr<char>::unique(raw);
        st(s.data, raw);
        q[i - 1] = c;
        return true;
    }
    case 10:
    case 11:
        if (isWide(a.at(2).bt()))
            a.setWide(1, foldCase<char16_t>(a.w(2).view(), number == 10));
        else
            a.setStr(1, foldCase<char>(a.s(2).view(), number == 10));
        return true;
    case 12:
        if (isWide(a.at(2).bt()))
            a.setWide(1, trimmed<char16_t>(a.w(2).view()));
        else
            a.setStr(1, trimmed<char>(a.s(2).view()));
        return true;
    case 15: {
        // The argument is read and converted outside the lambda, so that flags raised by the
        // conversion are not taken for a fault of the function itself.
        const double e = a.d(2);
        a.setReal(1, checkedFloat([e] { return std::sin(e); }));
        return true;
    }
    case 16: {
        const double e = a.d(2);
        a.setReal(1, checkedFloat([e] { return std::cos(e); }));
        return true;
    }
    case 17: {
        const double e = a.d(2);
        a.setReal(1, checkedFloat([e] { return std::sqrt(e); }));
        return true;
    }
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4. Routine 19 cuts toward zero instead, so -2.7 gives
    // -2.
    case 18: a.setInt(1, toInt64Checked(std::nearbyint(a.d(2)))); return true;
    case 19: a.setInt(1, toInt64Checked(std::trunc(a.d(2)))); return true;
    // The result stays a real number, so unlike routine 19 it has no 64-bit limit to check.
    case 20: a.setReal(1, std::trunc(a.d(2))); return true;
    case 21: a.setReal(1, 3.141592653589793); return true;
    case 22: a.setReal(1, std::fabs(a.d(2))); return true;
    case 23: a.setReal(1, StrToFloat(a.s(2).view())); return true;
    case 24: a.setStr(1, PSString(floatToStr(a.d(2)))); return true;
    case 25:
    case 26:
    case 27: {
        // Routines 25 and 27 fill on the left and 26 on the right; 27 differs from 25 only in
        // using '0' in place of a blank.
        const bool left = number != 26;
        if (isWide(a.at(2).bt()))
            a.setWide(1, padded<char16_t>(a.w(2).view(), a.i(3), number == 27 ? u'0' : u' ', left));
        else
            a.setStr(1, padded<char>(a.s(2).view(), a.i(3), number == 27 ? '0' : ' ', left));
        return true;
    }
    case 28: {
        const std::int64_t n = a.i(3);
        const Value c = a.at(2);
        // The fill may arrive as a Char or as a number, whose low byte is then used.
        const char ch = c.bt() == BT::BaseChar ? ld<char>(c.data) : static_cast<char>(a.i(2));
        // Only a positive count is checked, since a negative one cast to unsigned would look
        // enormous. Zero and negative counts give an empty string.
        if (n > 0) checkStringLength<char>(static_cast<std::uint64_t>(n));
        a.setStr(1, n <= 0 ? PSString() : PSString(std::string(static_cast<std::size_t>(n), ch)));
        return true;
    }
    case 29: {
        const Value v = a.at(2);
        bool r;
        // Integers count as assigned when non-zero. For the kinds held through a pointer only the
        // pointer is compared with nil and nothing behind it is read. Other kinds, such as reals
        // and records, are refused.
        switch (v.bt()) {
        case BT::BaseU8:
        case BT::BaseS8:
        case BT::BaseU16:
        case BT::BaseS16:
        case BT::BaseU32:
        case BT::BaseS32: r = getInt64(v.data, v.type) != 0; break;
        case BT::BaseString:
        case BT::BaseArray:
        case BT::BasePChar:
        case BT::BaseClass:
        case BT::BaseInterface:
        case BT::BaseWideString:
        case BT::BaseUnicodeString: r = ld<void*>(v.data) != nullptr; break;
        default: return false;
        }
        a.setInt(1, r ? 1 : 0);
        return true;
    }
    case 30: {
        auto& hs = ex.handlers();
        // There is something to raise again only while the innermost handler has entered its
        // except block. Elsewhere the call does nothing and still succeeds.
        if (hs.empty() || hs.back().exceptOffset != TPSExceptionHandler::kEntered) return true;
        const TPSExceptionHandler& h = hs.back();
        // Passes on the recorded routine, position, kind, text and object, so the error keeps its
        // original place instead of being reported at this call.
        ex.dispatchError(h.exceptionProcNo, h.exceptionPos, h.exceptionKind, h.exceptionParam,
                         h.exceptionObject);
        return true;
    }
    case 31: {
        const std::int64_t k = a.i(1);
        // A number outside the known kinds is turned into erCustomError before the cast, so an
        // arbitrary script value never becomes an invalid enum value.
        const K kind = k >= 0 && k <= static_cast<int>(K::erCustomError) ? static_cast<K>(k)
                                                                         : K::erCustomError;
        ex.raiseError(kind, a.s(2).view());
        return true;
    }
    case 32:
    case 33:
    case 34:
    case 35: {
        const auto& hs = ex.handlers();
        // While handlers exist the innermost one's record answers; with none, the executor's own
        // last error does. All four routines choose the same source, so kind, text, routine and
        // position describe one error.
        const bool block = !hs.empty();
        switch (number) {
        case 32:
            a.setInt(1, static_cast<int>(block ? hs.back().exceptionKind : ex.exceptionCode()));
            break;
        case 33:
            a.setStr(1, PSString(block ? hs.back().exceptionParam : ex.exceptionString()));
            break;
        case 34: a.setInt(1, block ? hs.back().exceptionProcNo : ex.exceptionProcNo()); break;
        default: a.setInt(1, block ? hs.back().exceptionPos : ex.exceptionPos()); break;
        }
        return true;
    }
    case 36: {
        const std::int64_t k = a.i(2);
        // A kind out of range makes the call fail, whereas routine 31 replaces it with
        // erCustomError.
        if (k < 0 || k > static_cast<int>(K::erCustomError)) return false;
        a.setStr(1, PSString(errorText(static_cast<K>(k), a.s(3).view())));
        return true;
    }
    case 37:
    case 38: a.setStr(1, ansiCase(a.s(2), number == 37)); return true;
    case 39: a.setInt(1, StrToInt64Def(a.s(2).view(), -1)); return true;
    case 40: a.setStr(1, PSString(IntToStr(a.i(2)))); return true;
    case 41: a.setInt(1, StrToInt64Def(a.s(2).view(), a.i(3))); return true;
    case 42: {
        const Value v = a.at(2);
        // The type is the one found after looking through a pointer, so a var argument reports the
        // size of the variable and not of its address.
        a.setInt(1, v.type ? v.type->realSize() : 0);
        return true;
    }
    case 43: {
        const PSWideString s = a.w(2);
        const std::int64_t i = a.i(3);
        if (i < 1 || i > static_cast<std::int64_t>(s.size())) outOfStringRange();
        const char16_t c = s[static_cast<std::size_t>(i - 1)];
        a.set(1, &c, &VT().wch);
        return true;
    }
    case 44: {
        const Value s = a.at(3);
        if (!isWide(s.bt())) return false;
        const std::int64_t i = a.i(2);
        auto* raw = ld<char16_t*>(s.data);
        if (i < 1 || i > RawStr<char16_t>::length(raw)) outOfStringRange();
        // The new character is read as text, so either character kind will do. Only its first
        // 16-bit unit is stored, and empty text stores a zero character.
        const PSWideString c = a.w(1);
        char16_t* q = RawStr<char16_t>::unique(raw);
        st(s.data, raw);
        q[i - 1] = c.empty() ? u'\0' : c[0];
        return true;
    }
    default: return false;
    }
}

// Own handlers --------------------------------------------------------------------------------

std::int64_t elementCount(const Value& v) {
    // A static array's length belongs to its type and its elements lie directly in the slot, so
    // the slot must not be read as a pointer. A dynamic array's slot holds the pointer to its
    // data.
    if (v.bt() == BT::BaseStaticArray)
        return static_cast<const TPSTypeRec_StaticArray*>(v.type)->size;
    return RawArray::length(ld<void*>(v.data));
}

bool lengthHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    const Args a(ex, stack);
    if (!a.has(2)) return false;
    const Value v = a.at(2);
    std::int64_t n;
    // Strings count characters of their own width, and a single character counts as 1. A variant
    // is first converted to 8-bit text, so its length is in bytes: one holding the number 125
    // answers 3.
    switch (v.bt()) {
    case BT::BaseString:
    case BT::BasePChar: n = RawStr<char>::length(ld<char*>(v.data)); break;
    case BT::BaseWideString:
    case BT::BaseUnicodeString: n = RawStr<char16_t>::length(ld<char16_t*>(v.data)); break;
    case BT::BaseArray:
    case BT::BaseStaticArray: n = elementCount(v); break;
    case BT::BaseChar:
    case BT::BaseWideChar: n = 1; break;
    case BT::BaseVariant: n = static_cast<std::int64_t>(a.s(2).size()); break;
    default: runError(K::ErTypeMismatch);
    }
    a.setInt(1, n);
    return true;
}

bool setLengthHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    const Args a(ex, stack);
    if (!a.has(2)) return false;
    // The variable is at 1 and the new length at 2. Negative lengths are taken as 0 before the
    // cast to size_t could make them huge.
    const Value v = a.at(1);
    const std::int64_t n = std::max<std::int64_t>(0, a.i(2));
    switch (v.bt()) {
    case BT::BaseArray: {
        void* arr = ld<void*>(v.data);
        arraySetLength(arr, static_cast<const TPSTypeRec_Array*>(v.type)->elementType,
                       static_cast<std::size_t>(n));
        // Resizing may move the array, so the pointer is stored back into the variable.
        st(v.data, arr);
        return true;
    }
    case BT::BaseString:
    case BT::BasePChar: setLengthOf<char>(v.data, n); return true;
    case BT::BaseWideString:
    case BT::BaseUnicodeString: setLengthOf<char16_t>(v.data, n); return true;
    default: return false;
    }
}

bool lowHighHandler(TPSExec& ex, TPSStack& stack, bool high) {
    const Args a(ex, stack);
    if (!a.has(2)) return false;
    const Value v = a.at(2);
    std::int64_t r;
    // For ordinals the answer comes from the slot's type alone and the value is not read. Strings
    // run from 1 to their length, so High of an empty string is 0, below its Low of 1.
    switch (v.bt()) {
    case BT::BaseU8: r = high ? 255 : 0; break;
    case BT::BaseS8: r = high ? 127 : -128; break;
    case BT::BaseU16: r = high ? 65535 : 0; break;
    case BT::BaseS16: r = high ? 32767 : -32768; break;
    case BT::BaseU32: r = high ? 0xFFFFFFFFll : 0; break;
    case BT::BaseS32: r = high ? 2147483647ll : -2147483648ll; break;
    case BT::BaseS64:
        r = high ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
        break;
    case BT::BaseString: r = high ? RawStr<char>::length(ld<char*>(v.data)) : 1; break;
    case BT::BaseWideString:
    case BT::BaseUnicodeString:
        r = high ? RawStr<char16_t>::length(ld<char16_t*>(v.data)) : 1;
        break;
    // Dynamic arrays start at 0, so an empty one has High = -1 and a loop from Low to High does
    // not run.
    case BT::BaseArray: r = high ? elementCount(v) - 1 : 0; break;
    case BT::BaseStaticArray: {
        const auto* t = static_cast<const TPSTypeRec_StaticArray*>(v.type);
        // An array declared [5..9] has startOffset 5 and size 5, so High is 5 + 5 - 1 = 9. The sum
        // is done in 64 bits so that bounds near the 32-bit limit do not overflow.
        r = high ? std::int64_t{t->startOffset} + t->size - 1 : t->startOffset;
        break;
    }
    default: return false;
    }
    a.setInt(1, r);
    return true;
}
bool lowHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    return lowHighHandler(ex, stack, false);
}
bool highHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    return lowHighHandler(ex, stack, true);
}

bool incDec(TPSExec& ex, TPSStack& stack, int delta) {
    const Args a(ex, stack);
    if (!a.has(1)) return false;
    const Value v = a.at(1);
    // Steps wrap at the width of the type without an error. Signed kinds are handled as unsigned
    // of the same width: the bits come out the same, and signed overflow, which is undefined in
    // C++, is avoided. A Byte of 255 goes to 0, and a ShortInt of 127 to -128.
    switch (v.bt()) {
    case BT::BaseU8:
    case BT::BaseS8:
    case BT::BaseChar:
        st(v.data, static_cast<std::uint8_t>(ld<std::uint8_t>(v.data) + delta));
        return true;
    case BT::BaseU16:
    case BT::BaseS16:
    case BT::BaseWideChar:
        st(v.data, static_cast<std::uint16_t>(ld<std::uint16_t>(v.data) + delta));
        return true;
    case BT::BaseU32:
    case BT::BaseS32:
        // A delta of -1 becomes 0xFFFFFFFF here, and adding it modulo 2^32 subtracts 1.
        st(v.data, ld<std::uint32_t>(v.data) + static_cast<std::uint32_t>(delta));
        return true;
    case BT::BaseS64:
        st(v.data, ld<std::uint64_t>(v.data) + static_cast<std::uint64_t>(delta));
        return true;
    default: return false;
    }
}
bool incHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    return incDec(ex, stack, 1);
}
bool decHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    return incDec(ex, stack, -1);
}

bool setBit(TPSExec& ex, TPSStack& stack, bool on) {
    const Args a(ex, stack);
    if (!a.has(2)) return false;
    const Value s = a.at(1);
    const Value e = a.at(2);
    if (s.bt() != BT::BaseSet) return false;
    // The element arrives in its own type (an Integer for a set of Byte): any ordinal value
    // is converted to the element type, and one the set cannot hold is a range error rather
    // than a write past the value.
    std::int64_t bit;
    switch (e.bt()) {
    case BT::BaseChar: bit = ld<std::uint8_t>(e.data); break;
    case BT::BaseString: { // a Char argument arrives widened to a string
        const char* p = ld<char*>(e.data);
        if (RawStr<char>::length(p) != 1) runError(K::ErTypeMismatch);
        // Read as unsigned, so that characters from 128 up give bits 128 to 255 and not a negative
        // number.
        bit = static_cast<std::uint8_t>(p[0]);
        break;
    }
    case BT::BaseU8:
    case BT::BaseS8:
    case BT::BaseU16:
    case BT::BaseS16:
    case BT::BaseU32:
    case BT::BaseS32:
    case BT::BaseS64: bit = getInt64(e.data, e.type); break;
    default: return false;
    }
    // This test must stay ahead of the byte access below: bit indexes raw memory, and only bitSize
    // bounds it.
    if (bit < 0 || bit >= static_cast<const TPSTypeRec_Set*>(s.type)->bitSize)
        runError(K::ErOutOfRange);
    auto* bytes = static_cast<std::uint8_t*>(s.data);
    // Bits are numbered from the lowest in each byte: element 10 is in byte 10 / 8 = 1 under mask
    // 1 << 2 = 4. Including a present element or excluding an absent one changes nothing.
    if (on)
        bytes[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    else
        bytes[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
    return true;
}
bool includeHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    return setBit(ex, stack, true);
}
bool excludeHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    return setBit(ex, stack, false);
}

bool getArrayLengthHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    const Args a(ex, stack);
    if (!a.has(2)) return false;
    const Value v = a.at(2);
    // Narrower than Length: strings, characters and variants are refused here.
    if (v.bt() != BT::BaseArray && v.bt() != BT::BaseStaticArray) return false;
    a.setInt(1, elementCount(v));
    return true;
}

bool setArrayLengthHandler(TPSExec& ex, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
    const Args a(ex, stack);
    if (!a.has(2)) return false;
    const Value v = a.at(1);
    // Only dynamic arrays can be resized, since a static array's length is part of its type.
    if (v.bt() != BT::BaseArray) return false;
    void* arr = ld<void*>(v.data);
    arraySetLength(arr, static_cast<const TPSTypeRec_Array*>(v.type)->elementType,
                   static_cast<std::size_t>(std::max<std::int64_t>(0, a.i(2))));
    st(v.data, arr);
    return true;
}

// Notification variants never load (base type 27 is refused), so these cannot be reached.
bool notificationVariantHandler(TPSExec&, TPSExternalProcRec&, TPSStack&, TPSStack&) {
    return false;
}

// The variant routines, native functions called through the bridge ---------------------------

void Unassigned(TPSVariant* result) {
    result->clear();
}
bool VarIsEmpty(const TPSVariant& v) {
    return v.isEmpty();
}
void Null(TPSVariant* result) {
    *result = TPSVariant::null();
}
bool VarIsNull(const TPSVariant& v) {
    return v.isNull();
}
std::uint16_t VarType(const TPSVariant& v) {
    return v.vtype();
}
TPSVariant& arrayElement(TPSVariant& s, std::int32_t i) {
    if (!s.isArray()) runError(K::ErTypeMismatch);
    // Element numbers start at 0 in this function. A negative index is caught before the cast to
    // size_t, and isArray is tested first because the length and data are used only for arrays.
    if (i < 0 || static_cast<std::size_t>(i) >= s.arrayLength()) runError(K::ErOutOfRange);
    // Returns a reference into the array itself, so VarArrayGet copies the element out and
    // VarArraySet assigns to it in place.
    return s.arrayData()[i];
}
// The result pointer comes first and the parameters follow in declaration order, as the bridge
// passes them. Reordering the C++ parameters without the script declaration would hand over the
// wrong values.
void VarArrayGet(TPSVariant* result, TPSVariant* s, std::int32_t i) {
    *result = arrayElement(*s, i);
}
void VarArraySet(const TPSVariant& c, std::int32_t i, TPSVariant* s) {
    arrayElement(*s, i) = c;
}

void shared(TPSExec& ex, std::string_view name, int number) {
    // Stores the number in data word 1, where sharedHandler and MathRoutineOf read it back. It
    // must match an entry of kArgs and a case in the switch.
    ex.registerFunctionName(name, &sharedHandler,
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(number)), nullptr);
}

} // namespace

TPSMathRoutine MathRoutineOf(const TPSExternalProcRec& p) {
    using M = TPSMathRoutine;
    // The handler is compared first because data word 1 is a routine number only for procedures
    // using sharedHandler; for others it may be a code address or nil.
    if (p.handler != &sharedHandler) return M::None;
    // These numbers repeat those of kMath and the switch in sharedHandler, and all three must
    // change together. Shared routines that are not listed, such as StrToFloat at 23, answer None.
    switch (reinterpret_cast<std::intptr_t>(p.ext1)) {
    case 15: return M::Sin;
    case 16: return M::Cos;
    case 17: return M::Sqrt;
    case 18: return M::Round;
    case 19: return M::Trunc;
    case 20: return M::Int;
    case 21: return M::Pi;
    case 22: return M::Abs;
    default: return M::None;
    }
}

void RegisterBuiltinRoutines(TPSExec& ex) {
    ex.registerFunctionName("!NOTIFICATIONVARIANTSET", &notificationVariantHandler,
                            reinterpret_cast<void*>(std::intptr_t{0}), nullptr);
    ex.registerFunctionName("!NOTIFICATIONVARIANTGET", &notificationVariantHandler,
                            reinterpret_cast<void*>(std::intptr_t{1}), nullptr);
    // Each pair ties a script name to a case of sharedHandler. Two names may share a number, as
    // StrGet and StrGet2 do with 7.
    static constexpr std::pair<std::string_view, int> kFirst[] = {
        {"IntToStr", 0},   {"StrToInt", 1},   {"StrToIntDef", 2}, {"Pos", 3},     {"Copy", 4},
        {"Delete", 5},     {"Insert", 6},     {"StrGet", 7},      {"StrGet2", 7}, {"StrSet", 8},
        {"UpperCase", 10}, {"LowerCase", 11}, {"Trim", 12}};
    for (const auto& [n, k] : kFirst)
        shared(ex, n, k);
    ex.registerFunctionName("Length", &lengthHandler, nullptr, nullptr);
    ex.registerFunctionName("SetLength", &setLengthHandler, nullptr, nullptr);
    ex.registerFunctionName("Low", &lowHandler, nullptr, nullptr);
    ex.registerFunctionName("High", &highHandler, nullptr, nullptr);
    ex.registerFunctionName("Dec", &decHandler, nullptr, nullptr);
    ex.registerFunctionName("Inc", &incHandler, nullptr, nullptr);
    ex.registerFunctionName("Include", &includeHandler, nullptr, nullptr);
    ex.registerFunctionName("Exclude", &excludeHandler, nullptr, nullptr);
    static constexpr std::pair<std::string_view, int> kMath[] = {
        {"Sin", 15},        {"Cos", 16},        {"Sqrt", 17},         {"Round", 18},
        {"Trunc", 19},      {"Int", 20},        {"Pi", 21},           {"Abs", 22},
        {"StrToFloat", 23}, {"FloatToStr", 24}, {"PadL", 25},         {"PadR", 26},
        {"PadZ", 27},       {"Replicate", 28},  {"StringOfChar", 28}, {"!ASSIGNED", 29}};
    for (const auto& [n, k] : kMath)
        shared(ex, n, k);
    // The typed form derives the register shape from the C++ signature: Unassigned, returning
    // nothing and taking a pointer, gives "vp", and VarIsEmpty, returning a Boolean, gives "ip".
    // Changing a signature changes the shape, and script calls that no longer fit are refused.
    registerHostFunction(ex, &Unassigned, "Unassigned");
    registerHostFunction(ex, &VarIsEmpty, "VarIsEmpty");
    registerHostFunction(ex, &Null, "Null");
    registerHostFunction(ex, &VarIsNull, "VarIsNull");
    registerHostFunction(ex, &VarType, "VarType");
    ex.registerFunctionName("GetArrayLength", &getArrayLengthHandler, nullptr, nullptr);
    ex.registerFunctionName("SetArrayLength", &setArrayLengthHandler, nullptr, nullptr);
    // Together these names cover numbers 30 to 44, the last entries of kArgs. Extending the list
    // means enlarging that table and the upper bound tested beside it.
    static constexpr std::pair<std::string_view, int> kLast[] = {{"RaiseLastException", 30},
                                                                 {"RaiseException", 31},
                                                                 {"ExceptionType", 32},
                                                                 {"ExceptionParam", 33},
                                                                 {"ExceptionProc", 34},
                                                                 {"ExceptionPos", 35},
                                                                 {"ExceptionToString", 36},
                                                                 {"AnsiUpperCase", 37},
                                                                 {"AnsiLowerCase", 38},
                                                                 {"StrToInt64", 39},
                                                                 {"Int64ToStr", 40},
                                                                 {"StrToInt64Def", 41},
                                                                 {"SizeOf", 42},
                                                                 {"WStrGet", 43},
                                                                 {"WStrSet", 44}};
    for (const auto& [n, k] : kLast)
        shared(ex, n, k);
    // The shapes derived here are "vppi" for VarArrayGet and "vpip" for VarArraySet, whose array
    // comes last as a var parameter.
    registerHostFunction(ex, &VarArrayGet, "VarArrayGet");
    registerHostFunction(ex, &VarArraySet, "VarArraySet");
    RegisterLibraryRoutines(ex);
}

void TPSExec::registerBuiltins() {
    RegisterBuiltinRoutines(*this);
}

} // namespace nelvora::ps
