/*
 * Does arithmetic, comparison and unary operations for the script runtime on values held as raw
 * memory plus a type record. calcValues updates its destination in place, while compareValues only
 * reads its operands and returns a bool, which storeBoolean can write into a slot. In both, the
 * type of the first operand picks the rule and the second operand is converted to suit it, so
 * swapping operands can change the outcome. Integers wrap at the width of their slot, whereas
 * currency is computed in 128 bits and raises on overflow. Type pairs without a rule end in
 * mismatch.
 */
#include "uPSCalc.h"

#include "uPSArith.h"
#include "uPSVariant.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace nelvora::ps {

using BT = TPSBaseType;

namespace {

// Being noreturn lets value-returning functions and switch defaults end here without a dummy
// result, as in compareValues, where o would otherwise be left unset.
[[noreturn]] void mismatch() {
    runError(TIFException::ErTypeMismatch);
}

unsigned intWidth(BT bt) {
    switch (bt) {
    case BT::BaseU8:
    case BT::BaseS8: return 8;
    case BT::BaseU16:
    case BT::BaseS16: return 16;
    case BT::BaseU32:
    case BT::BaseS32: return 32;
    // The default covers BaseS64 only because callers filter with isIntDest or substitute BaseS64
    // first; a non-integer type passed here would also count as 64 bits wide.
    default: return 64;
    }
}

// Reads an integer slot of base type 1 to 6 or 17, extended by its signedness.
std::int64_t loadInt(const void* p, BT bt) {
    // The byte 0xFF loads as 255 for BaseU8 and as -1 for BaseS8, so later 64-bit arithmetic sees
    // the true value.
    switch (bt) {
    case BT::BaseU8: return ld<std::uint8_t>(p);
    case BT::BaseS8: return ld<std::int8_t>(p);
    case BT::BaseU16: return ld<std::uint16_t>(p);
    case BT::BaseS16: return ld<std::int16_t>(p);
    case BT::BaseU32: return ld<std::uint32_t>(p);
    case BT::BaseS32: return ld<std::int32_t>(p);
    // Besides BaseS64 this also serves BaseCurrency, which negateValue loads as its raw scaled
    // 64-bit integer.
    default: return ld<std::int64_t>(p);
    }
}

// Stores the low bits of v at the width of bt (wrap-around).
void storeInt(void* p, BT bt, std::uint64_t v) {
    // Only the width matters, since signed and unsigned slots hold the same low bits: 70000 stored
    // at 16 bits leaves 4464 (70000 - 65536).
    switch (intWidth(bt)) {
    case 8: st(p, static_cast<std::uint8_t>(v)); break;
    case 16: st(p, static_cast<std::uint16_t>(v)); break;
    case 32: st(p, static_cast<std::uint32_t>(v)); break;
    default: st(p, v); break;
    }
}

bool isIntDest(BT bt) {
    return isSmallInt(bt) || bt == BT::BaseS64;
}

// Variants stored at arbitrary addresses: operate on an aligned copy and write it back.
template <class F> void withVariant(void* p, F&& f) {
    // The buffer is plain bytes, so no TPSVariant destructor runs on it; whatever the variant owns
    // goes back to the slot with the bytes. f must not touch the slot itself, because the
    // write-back would overwrite that change.
    alignas(TPSVariant) unsigned char buf[sizeof(TPSVariant)];
    std::memcpy(buf, p, sizeof buf);
    auto* v = std::launder(reinterpret_cast<TPSVariant*>(buf));
    // Writing back in a destructor also covers the case where f throws. The variant may already
    // have been changed by then, and the slot would otherwise keep bytes describing its former
    // content.
    struct WriteBack {
        void* p;
        unsigned char* buf;
        ~WriteBack() { std::memcpy(p, buf, sizeof(TPSVariant)); }
    } wb{p, buf};
    f(*v);
}

// Computes at 64 bits and lets storeInt cut the result to the slot, so a BaseU8 holding 250 plus
// 10 gives 260 and stores 4. The width and signedness flags passed to intArith describe the
// destination, not the source.
void calcInt(TPSCalcOp op, void* dst, BT bt, const void* src, const TPSTypeRec* srcType) {
    if (!isIntOp(op)) mismatch();
    const std::int64_t y = getInt64(src, srcType);
    const std::int64_t x = loadInt(dst, bt);
    storeInt(dst, bt, intArith(op, x, y, intWidth(bt) == 64, isSignedInt(bt)));
}

void calcFloat(TPSCalcOp op, void* dst, BT bt, const void* src, const TPSTypeRec* srcType) {
    if (!isRealOp(op)) mismatch();
    double y = getReal(src, srcType);
    double x = bt == BT::BaseSingle ? ld<float>(dst) : ld<double>(dst);
    // Earlier floating-point status has to be cleared before the operation, or fpuCheck could
    // report a condition this calculation did not cause. The fences on operands and result keep
    // the arithmetic between the clear and the check.
    fpuClear();
    fpuFence(x);
    fpuFence(y);
    double r = realArith(op, x, y);
    fpuFence(r);
    if (bt == BT::BaseSingle) {
        // Narrowing comes before the check because it can overflow by itself: 3e38 + 3e38 fits a
        // double but not a float. The store comes last, so a raised error leaves dst with its old
        // value.
        float f = static_cast<float>(r);
        fpuFence(f);
        fpuCheck();
        st(dst, f);
    } else {
        fpuCheck();
        st(dst, r);
    }
}

std::int64_t roundDiv(__int128 n, __int128 d) {
    // n / d rounded to nearest, ties to even.
    __int128 q = n / d, rem = n % d;
    // The remainder has the sign of n, so its magnitude is needed for the comparison with half the
    // divisor. d must not be zero; currencyArith checks that before calling.
    const __int128 twice = rem * 2 < 0 ? -rem * 2 : rem * 2;
    const __int128 ad = d < 0 ? -d : d;
    // The direction comes from the operand signs because q may have been truncated to 0: -7 / 10
    // has q = 0 and must become -1. On a tie only an odd q moves: 5000 / 10000 stays 0, while
    // 15000 / 10000 goes from 1 to 2.
    if (twice > ad || (twice == ad && (q & 1))) q += ((n < 0) != (d < 0)) ? -1 : 1;
    if (q > std::numeric_limits<std::int64_t>::max() ||
        q < std::numeric_limits<std::int64_t>::min())
        throw EOverflow();
    return static_cast<std::int64_t>(q);
}

void calcCurrency(TPSCalcOp op, void* dst, const void* src, const TPSTypeRec* srcType) {
    const std::int64_t x = ld<std::int64_t>(dst);
    const std::int64_t y = getCurrency(src, srcType);
    st(dst, currencyArith(op, x, y));
}

// Sets: union (+), difference (-) and intersection (*) of two sets of the same type.
void calcSet(TPSCalcOp op, void* dst, const TPSTypeRec* dt, const void* src,
             const TPSTypeRec* srcType) {
    // Type records are compared by address, so two separate set types with the same layout do not
    // mix. The default branch below treats what is left as intersection, which relies on calcMul
    // directly following add and subtract in the enum.
    if (srcType != dt || op > TPSCalcOp::calcMul) mismatch();
    auto* d = static_cast<std::uint8_t*>(dst);
    auto* s = static_cast<const std::uint8_t*>(src);
    for (std::uint32_t i = 0; i < dt->realSize(); ++i) {
        switch (op) {
        case TPSCalcOp::calcAdd: d[i] |= s[i]; break;
        case TPSCalcOp::calcSub: d[i] &= static_cast<std::uint8_t>(~s[i]); break;
        default: d[i] &= s[i]; break;
        }
    }
}

const TPSTypeRec_Class* classTypeAt(const TPSCalcContext& ctx, std::uint32_t index) {
    // The index is a number read from the right operand of an as or is test, so both its range and
    // the kind of type it names are checked before the static_cast.
    if (index >= ctx.types.size() || ctx.types[index]->baseType() != BT::BaseClass) mismatch();
    return static_cast<const TPSTypeRec_Class*>(ctx.types[index].get());
}

} // namespace

void throwIntDivByZero() {
    throw EDivByZero();
}

std::int64_t currencyArith(TPSCalcOp op, std::int64_t a, std::int64_t b) {
    // Amounts are integers scaled by 10000. A product carries that scale twice and is divided by
    // it once: 1.5 * 2 is 15000 * 20000 / 10000 = 30000. A quotient loses the scale, so the
    // dividend is multiplied first: 3 / 2 is 30000 * 10000 / 20000 = 15000. With 128-bit
    // intermediates only the final result can be out of range.
    const __int128 x = a, y = b;
    __int128 r;
    switch (op) {
    case TPSCalcOp::calcAdd: r = x + y; break;
    case TPSCalcOp::calcSub: r = x - y; break;
    case TPSCalcOp::calcMul: return roundDiv(x * y, 10000);
    case TPSCalcOp::calcDiv:
        if (y == 0) throw EDivByZero();
        return roundDiv(x * 10000, y);
    default: mismatch();
    }
    if (r > std::numeric_limits<std::int64_t>::max() ||
        r < std::numeric_limits<std::int64_t>::min())
        throw EOverflow();
    return static_cast<std::int64_t>(r);
}

// Only the source is followed through pointers; dst must already be the real slot and dt its
// non-null type.
void calcValues(std::uint8_t opByte, void* dst, const TPSTypeRec* dt, const void* src,
                const TPSTypeRec* srcType, const TPSCalcContext& ctx) {
    if (opByte >= kCalcOpCount) runError(TIFException::erInvalidOpcodeParameter);
    const auto op = static_cast<TPSCalcOp>(opByte);
    derefPointer(src, srcType);
    if (!srcType || !src) throw EConvertError();
    const BT bt = dt->baseType();
    // Handled ahead of the dispatch on destination type because src holds a type number here, not
    // a value to combine with dst.
    if (op == TPSCalcOp::calcAs) {
        // calcAs: keep the object when it is of the named class, else Type Mismatch.
        if (bt != BT::BaseClass || srcType->baseType() != BT::BaseU32) mismatch();
        const TPSTypeRec_Class* cls = classTypeAt(ctx, ld<std::uint32_t>(src));
        void* obj = ld<void*>(dst);
        // A nil object passes the cast, but a non-nil one without services to ask is a mismatch.
        // dst is never modified.
        if (obj && !(ctx.services && ctx.services->objectIsA(obj, *cls))) mismatch();
        return;
    }
    if (isIntDest(bt)) return calcInt(op, dst, bt, src, srcType);
    switch (bt) {
    case BT::BaseSingle:
    case BT::BaseDouble:
    case BT::BaseExtended: return calcFloat(op, dst, bt, src, srcType);
    case BT::BaseCurrency: return calcCurrency(op, dst, src, srcType);
    case BT::BaseString:
    case BT::BasePChar: {
        if (op != TPSCalcOp::calcAdd) mismatch();
        PSString add = getAnsiString(src, srcType);
        // The slot's old reference is released only after the append has finished, so an exception
        // in between leaves the slot intact. cur.release() then hands the new reference over to
        // the slot.
        PSString cur = PSString::fromRaw(ld<char*>(dst));
        cur += add.view();
        RawStr<char>::release(ld<char*>(dst));
        st(dst, cur.release());
        return;
    }
    case BT::BaseWideString:
    case BT::BaseUnicodeString: {
        if (op != TPSCalcOp::calcAdd) mismatch();
        PSWideString add = getWideString(src, srcType);
        PSWideString cur = PSWideString::fromRaw(ld<char16_t*>(dst));
        cur += add.view();
        RawStr<char16_t>::release(ld<char16_t*>(dst));
        st(dst, cur.release());
        return;
    }
    case BT::BaseSet: return calcSet(op, dst, dt, src, srcType);
    case BT::BaseVariant: {
        // The source conversion is completed before withVariant copies the destination, so the
        // slot is not accessed between that copy and its write-back.
        TPSVariant b;
        getVariant(src, srcType, b);
        withVariant(dst, [&](TPSVariant& a) { a.applyOp(op, b); });
        return;
    }
    default: mismatch();
    }
}

// Comparison --------------------------------------------------------------------------------

namespace {

using Ord = TPSOrder;

Ord orderVariants(const TPSVariant& a, const TPSVariant& b) {
    const Ord o = TPSVariant::compare(a, b);
    // Null against a value is simply unequal; a NaN makes every comparison false.
    if (o == Ord::Unordered && (a.isNull() || b.isNull())) return Ord::NotEqual;
    return o;
}

// Values that only compare for equality: true for `=`, false for `<>`, Type Mismatch else.
bool equalityOnly(TPSCompareOp cmp) {
    if (cmp != TPSCompareOp::cmpNotEqual && cmp != TPSCompareOp::cmpEqual) mismatch();
    // Callers work out plain equality and compare it with this flag: unequal records under `<>`
    // give false == false, which is true.
    return cmp == TPSCompareOp::cmpEqual;
}

// Sets order by inclusion: `>=` is superset, `<=` subset.
bool compareSets(TPSCompareOp cmp, const std::uint8_t* l, const std::uint8_t* r, std::uint32_t n) {
    // With l = 0011 and r = 0111, l has nothing outside r, so sub stays true, while r's extra bit
    // clears super. Sets that each have a bit the other lacks fail both tests, so `<=` is not the
    // opposite of `>`, which is rejected along with `<`.
    bool sub = true, super = true;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (l[i] & ~r[i]) sub = false;
        if (r[i] & ~l[i]) super = false;
    }
    switch (cmp) {
    case TPSCompareOp::cmpGreaterEqual: return super;
    case TPSCompareOp::cmpLessEqual: return sub;
    case TPSCompareOp::cmpNotEqual: return std::memcmp(l, r, n) != 0;
    case TPSCompareOp::cmpEqual: return std::memcmp(l, r, n) == 0;
    default: mismatch();
    }
}

bool memberOf(const void* left, const TPSTypeRec* lt, const void* right, const TPSTypeRec* rt) {
    if (rt->baseType() == BT::BaseSet) {
        const auto* set = static_cast<const TPSTypeRec_Set*>(rt);
        const std::uint32_t n = getUInt(left, lt);
        // A number beyond the set's declared size raises an error instead of answering false, and
        // the check must precede the byte access below. Element 10 is bit 2 of byte 1.
        if (n >= set->bitSize) runError(TIFException::erOutofRecordRange);
        return (static_cast<const std::uint8_t*>(right)[n / 8] >> (n % 8)) & 1;
    }
    if (rt->baseType() == BT::BaseArray) {
        const auto* arr = static_cast<const TPSTypeRec_Array*>(rt);
        if (!arr->elementType || arr->elementType->baseType() != BT::BaseVariant) mismatch();
        TPSVariant l;
        getVariant(left, lt, l);
        // The slot holds a pointer to the first element, and the elements lie sizeof(TPSVariant)
        // apart. The search is linear and stops at the first match; Null against a value or an
        // unordered pair does not count as one.
        const auto* elems = static_cast<const std::byte*>(ld<void*>(right));
        const auto n = RawArray::length(elems);
        for (std::int64_t i = 0; i < n; ++i) {
            TPSVariant e;
            getVariant(elems + i * sizeof(TPSVariant), arr->elementType, e);
            if (orderVariants(l, e) == Ord::Equal) return true;
        }
        return false;
    }
    mismatch();
}

} // namespace

bool compareValues(std::uint8_t cmpByte, const void* left, const TPSTypeRec* lt, const void* right,
                   const TPSTypeRec* rt, const TPSCalcContext& ctx) {
    if (cmpByte >= kCompareOpCount) runError(TIFException::erInvalidOpcodeParameter);
    const auto cmp = static_cast<TPSCompareOp>(cmpByte);
    derefPointer(left, lt);
    derefPointer(right, rt);
    if (!lt || !rt || !left || !right) throw EConvertError();
    // Membership and class tests leave before the type switch because their right operand is a
    // container or a type number, not a value comparable with the left.
    if (cmp == TPSCompareOp::cmpIn) return memberOf(left, lt, right, rt);
    if (cmp == TPSCompareOp::cmpIs) {
        if (lt->baseType() != BT::BaseClass || rt->baseType() != BT::BaseU32) mismatch();
        const TPSTypeRec_Class* cls = classTypeAt(ctx, ld<std::uint32_t>(right));
        void* obj = ld<void*>(left);
        // Unlike calcAs, a nil object or absent services simply answers false here.
        return obj && ctx.services && ctx.services->objectIsA(obj, *cls);
    }
    const BT lb = lt->baseType(), rb = rt->baseType();
    Ord o;
    switch (lb) {
    case BT::BaseU8:
        if (rb == BT::BaseString || rb == BT::BasePChar) {
            // The byte is taken as a character when the other side is a string, so 65 compares as
            // 'A'.
            const char c = ld<char>(left);
            o = orderOf(std::string_view(&c, 1), getAnsiString(right, rt).view());
        } else {
            o = orderOf(std::uint32_t{ld<std::uint8_t>(left)}, getUInt(right, rt));
        }
        break;
    case BT::BaseU16:
        o = orderOf(std::uint32_t{ld<std::uint16_t>(left)}, getUInt(right, rt));
        break;
    case BT::BaseU32: o = orderOf(ld<std::uint32_t>(left), getUInt(right, rt)); break;
    case BT::BaseS8: o = orderOf(std::int32_t{ld<std::int8_t>(left)}, getInt(right, rt)); break;
    case BT::BaseS16: o = orderOf(std::int32_t{ld<std::int16_t>(left)}, getInt(right, rt)); break;
    case BT::BaseS32: {
        const std::int32_t l = ld<std::int32_t>(left);
        if (isSmallInt(rb) || rb == BT::BaseS64) {
            // Both sides are widened to 64 bits, so a right operand such as 5000000000 is not cut
            // to 32 bits before the comparison.
            o = orderOf(std::int64_t{l}, getInt64(right, rt));
        } else if (isFloat(rb)) {
            o = orderOfReal(l, getReal(right, rt));
        } else if (rb == BT::BaseCurrency) {
            // The integer is brought to currency scale, so 3 becomes 30000 and equals 3.0000. Any
            // 32-bit value times 10000 fits in 64 bits.
            o = orderOf(std::int64_t{l} * 10000, getCurrency(right, rt));
        } else if (rb == BT::BaseVariant) {
            TPSVariant r;
            getVariant(right, rt, r);
            o = orderVariants(TPSVariant::fromInt(l), r);
        } else {
            mismatch();
        }
        break;
    }
    case BT::BaseS64: o = orderOf(ld<std::int64_t>(left), getInt64(right, rt)); break;
    case BT::BaseSingle:
    case BT::BaseDouble:
    case BT::BaseExtended: o = orderOfReal(getReal(left, lt), getReal(right, rt)); break;
    case BT::BaseCurrency: o = orderOf(ld<std::int64_t>(left), getCurrency(right, rt)); break;
    case BT::BaseString:
    case BT::BasePChar:
        o = orderOf(PSString::fromRaw(ld<char*>(left)).view(), getAnsiString(right, rt).view());
        break;
    case BT::BaseChar: {
        // The explicit length of 1 makes a zero character count as a character rather than as an
        // empty string.
        const char c = ld<char>(left);
        o = orderOf(std::string_view(&c, 1), getAnsiString(right, rt).view());
        break;
    }
    case BT::BaseWideChar: {
        const char16_t c = ld<char16_t>(left);
        o = orderOf(std::u16string_view(&c, 1), getWideString(right, rt).view());
        break;
    }
    case BT::BaseWideString:
    case BT::BaseUnicodeString:
        o = orderOf(PSWideString::fromRaw(ld<char16_t*>(left)).view(),
                    getWideString(right, rt).view());
        break;
    case BT::BaseVariant: {
        TPSVariant l, r;
        getVariant(left, lt, l);
        getVariant(right, rt, r);
        o = orderVariants(l, r);
        break;
    }
    case BT::BaseSet:
        if (rt != lt) mismatch();
        return compareSets(cmp, static_cast<const std::uint8_t*>(left),
                           static_cast<const std::uint8_t*>(right), lt->realSize());
    case BT::BaseRecord: {
        const bool eq = equalityOnly(cmp);
        if (rt != lt) mismatch();
        // Records are compared byte for byte, so a field that holds a pointer matches by address,
        // not by the content it points to.
        return (std::memcmp(left, right, lt->realSize()) == 0) == eq;
    }
    case BT::BaseProcPtr: {
        const bool eq = equalityOnly(cmp);
        if (rb != BT::BaseProcPtr) mismatch();
        const auto a = ld<TPSProcPtrValue>(left), b = ld<TPSProcPtrValue>(right);
        // A nonzero procNo alone identifies the routine. When both numbers are 0, self and method
        // decide, so two values with everything zero are equal.
        const bool same =
            static_cast<std::uint32_t>(a.procNo) == static_cast<std::uint32_t>(b.procNo) &&
            (static_cast<std::uint32_t>(a.procNo) != 0 ||
             (a.self == b.self && a.method == b.method));
        return same == eq;
    }
    case BT::BaseClass:
    case BT::BaseInterface: {
        const bool eq = equalityOnly(cmp);
        if (rb != lb) mismatch();
        return (ld<void*>(left) == ld<void*>(right)) == eq;
    }
    default: mismatch();
    }
    return comparisonHolds(cmp, o);
}

void storeBoolean(void* dst, const TPSTypeRec* dt, bool value) {
    const BT bt = dt->baseType();
    if (isSmallInt(bt)) {
        // True is stored as 1 at every integer width, the same form boolNotValue produces.
        storeInt(dst, bt, value ? 1 : 0);
    } else if (bt == BT::BaseVariant) {
        withVariant(dst, [&](TPSVariant& v) { v = TPSVariant::fromBool(value); });
    } else {
        mismatch();
    }
}

// This is the logical not, where 0 becomes 1 and any other value becomes 0; intNotValue flips the
// bits instead, turning a signed 5 into -6.
void boolNotValue(void* p, const TPSTypeRec* t) {
    const BT bt = t->baseType();
    if (isIntDest(bt))
        storeInt(p, bt, loadInt(p, bt) == 0 ? 1 : 0);
    else if (bt == BT::BaseVariant)
        withVariant(p, [](TPSVariant& v) { v.boolNot(); });
    else
        mismatch();
}

void negateValue(void* p, const TPSTypeRec* t) {
    const BT bt = t->baseType();
    if (isIntDest(bt) || bt == BT::BaseCurrency) {
        // Subtracting as unsigned avoids signed overflow, and the lowest value wraps to itself:
        // -128 in a BaseS8 gives 128, whose low 8 bits are -128 again.
        storeInt(p, bt == BT::BaseCurrency ? BT::BaseS64 : bt,
                 0 - static_cast<std::uint64_t>(loadInt(p, bt)));
    } else if (bt == BT::BaseSingle) {
        // Flipping the sign bit also turns 0 into -0, which subtracting from 0 would not, and it
        // involves no floating-point arithmetic that could raise an exception.
        st(p, ld<std::uint32_t>(p) ^ 0x80000000u);
    } else if (bt == BT::BaseDouble || bt == BT::BaseExtended) {
        st(p, ld<std::uint64_t>(p) ^ 0x8000000000000000ull);
    } else if (bt == BT::BaseVariant) {
        withVariant(p, [](TPSVariant& v) { v.negate(); });
    } else {
        mismatch();
    }
}

void intNotValue(void* p, const TPSTypeRec* t) {
    const BT bt = t->baseType();
    if (isIntDest(bt))
        storeInt(p, bt, ~static_cast<std::uint64_t>(loadInt(p, bt)));
    else if (bt == BT::BaseVariant)
        withVariant(p, [](TPSVariant& v) { v.intNot(); });
    else
        mismatch();
}

void incValue(void* p, const TPSTypeRec* t, int delta) {
    const BT bt = t->baseType();
    if (!isIntDest(bt)) mismatch();
    // delta is sign-extended before the unsigned addition, so -1 works as a decrement and wraps
    // without an error: a BaseU8 holding 0 becomes 255.
    storeInt(p, bt,
             static_cast<std::uint64_t>(loadInt(p, bt)) +
                 static_cast<std::uint64_t>(std::int64_t{delta}));
}

} // namespace nelvora::ps
