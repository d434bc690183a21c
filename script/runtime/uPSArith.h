#pragma once
// The arithmetic and comparison rules, one of each, named by the instruction set's operation
// enums. opCalc and opCompare (uPSCalc.cpp), their typed fast paths (uPSExecFast.cpp) and the
// variant operations (uPSVariant.cpp) all compute through these, so a script gets the same
// answer whether its numbers are typed or held in variants. What the callers decide is only
// which rule a pair of operand types selects and the width the result is kept at.
//
// The rules are inline: the fast paths call them per instruction with the operation known to
// be in range, and the compiler folds them into the typed code.

#include "uPSErrors.h"
#include "uPSOpcodes.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace nelvora::ps {

// Outcome of ordering two values. NotEqual: the values only compare for equality and differ
// (null against a value).
enum class TPSOrder : std::uint8_t { Less, Equal, Greater, Unordered, NotEqual };

template <class T> constexpr TPSOrder orderOf(const T& a, const T& b) {
    return a < b ? TPSOrder::Less : b < a ? TPSOrder::Greater : TPSOrder::Equal;
}

// A NaN is unordered against everything, itself included.
inline TPSOrder orderOfReal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return TPSOrder::Unordered;
    return orderOf(a, b);
}

// The six ordering comparisons; cmpIn and cmpIs are membership and class tests, not orderings.
constexpr bool isOrderingComparison(TPSCompareOp cmp) {
    return cmp <= TPSCompareOp::cmpEqual;
}

// Whether an ordering satisfies an ordering comparison. Unordered satisfies none (a NaN makes
// `<>` false as well); NotEqual satisfies only `<>`.
constexpr bool comparisonHolds(TPSCompareOp cmp, TPSOrder o) {
    switch (cmp) {
    case TPSCompareOp::cmpGreaterEqual: return o == TPSOrder::Greater || o == TPSOrder::Equal;
    case TPSCompareOp::cmpLessEqual: return o == TPSOrder::Less || o == TPSOrder::Equal;
    case TPSCompareOp::cmpGreater: return o == TPSOrder::Greater;
    case TPSCompareOp::cmpLess: return o == TPSOrder::Less;
    case TPSCompareOp::cmpNotEqual:
        return o == TPSOrder::Less || o == TPSOrder::Greater || o == TPSOrder::NotEqual;
    case TPSCompareOp::cmpEqual: return o == TPSOrder::Equal;
    default: return false;
    }
}

// comparisonHolds(cmp, orderOf(a, b)) for integers, which are always ordered: one compare
// instead of working out the ordering first.
template <class T> constexpr bool integerComparisonHolds(TPSCompareOp cmp, T a, T b) {
    static_assert(std::is_integral_v<T>);
    switch (cmp) {
    case TPSCompareOp::cmpGreaterEqual: return a >= b;
    case TPSCompareOp::cmpLessEqual: return a <= b;
    case TPSCompareOp::cmpGreater: return a > b;
    case TPSCompareOp::cmpLess: return a < b;
    case TPSCompareOp::cmpNotEqual: return a != b;
    case TPSCompareOp::cmpEqual: return a == b;
    default: return false;
    }
}

// comparisonHolds(cmp, orderOfReal(a, b)) in one compare: the processor's comparisons of
// doubles already fail against a NaN, except `!=`, so `<>` is asked as less or greater.
constexpr bool realComparisonHolds(TPSCompareOp cmp, double a, double b) {
    switch (cmp) {
    case TPSCompareOp::cmpGreaterEqual: return a >= b;
    case TPSCompareOp::cmpLessEqual: return a <= b;
    case TPSCompareOp::cmpGreater: return a > b;
    case TPSCompareOp::cmpLess: return a < b;
    case TPSCompareOp::cmpNotEqual: return a < b || a > b;
    case TPSCompareOp::cmpEqual: return a == b;
    default: return false;
    }
}

// The operations with a floating-point rule: add, subtract, multiply, divide.
constexpr bool isRealOp(TPSCalcOp op) {
    return op <= TPSCalcOp::calcDiv;
}

// x op y for a floating-point operation (isRealOp). Faults are left in the FPU status, which
// the caller reads after rounding the result to its destination width.
[[gnu::always_inline]] inline double realArith(TPSCalcOp op, double x, double y) {
    return op == TPSCalcOp::calcAdd   ? x + y
           : op == TPSCalcOp::calcSub ? x - y
           : op == TPSCalcOp::calcMul ? x * y
                                      : x / y;
}

// Raised out of line, so that the typed paths the rules are inlined into stay small.
[[noreturn, gnu::cold, gnu::noinline]] void throwIntDivByZero();

// The operations with an integer rule: everything but the class cast.
constexpr bool isIntOp(TPSCalcOp op) {
    return op <= TPSCalcOp::calcXor;
}

// x Op y for an integer operation (isIntOp). Both operands come extended to 64 bits by their
// own signedness; the caller keeps the low bits its destination holds, so sums, differences
// and products wrap at the destination's width. A destination narrower than 64 bits (`wide`
// false) computes at 32 bits where that shows: unsigned division divides by the divisor's low
// 32 bits and shift counts are taken modulo 32 (modulo 64 for 64-bit destinations). Signed
// division truncates towards zero, and dividing by -1 negates with wrap-around (the remainder
// is 0) instead of trapping. EDivByZero for a zero divisor.
template <TPSCalcOp Op>
[[gnu::always_inline]] inline std::uint64_t intRule(std::int64_t x, std::int64_t y, bool wide,
                                                    bool isSigned) {
    using enum TPSCalcOp;
    static_assert(isIntOp(Op));
    const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    if constexpr (Op == calcAdd) return ux + uy;
    if constexpr (Op == calcSub) return ux - uy;
    if constexpr (Op == calcMul) return ux * uy;
    if constexpr (Op == calcDiv || Op == calcMod) {
        constexpr bool div = Op == calcDiv;
        if (isSigned) {
            if (y == 0) throwIntDivByZero();
            if (y == -1) return div ? 0 - ux : 0;
            return static_cast<std::uint64_t>(div ? x / y : x % y);
        }
        const std::uint64_t d = wide ? uy : static_cast<std::uint32_t>(uy);
        if (d == 0) throwIntDivByZero();
        return div ? ux / d : ux % d;
    }
    if constexpr (Op == calcShl || Op == calcShr) {
        constexpr bool left = Op == calcShl;
        if (wide) return left ? ux << (uy & 63) : ux >> (uy & 63);
        const auto v = static_cast<std::uint32_t>(ux);
        return left ? std::uint32_t(v << (uy & 31)) : std::uint32_t(v >> (uy & 31));
    }
    if constexpr (Op == calcAnd) return ux & uy;
    if constexpr (Op == calcOr) return ux | uy;
    if constexpr (Op == calcXor) return ux ^ uy;
}

template <TPSCalcOp Op> using TPSCalcOpConst = std::integral_constant<TPSCalcOp, Op>;

// Calls f with an integer operation as a compile-time constant (TPSCalcOpConst), so that a
// typed path dispatches once and then runs the one rule for it; calcAs and the bytes past it
// arrive as calcAs, which has no integer rule.
template <class F> [[gnu::always_inline]] inline decltype(auto) withCalcOp(TPSCalcOp op, F&& f) {
    using enum TPSCalcOp;
    switch (op) {
    case calcAdd: return f(TPSCalcOpConst<calcAdd>{});
    case calcSub: return f(TPSCalcOpConst<calcSub>{});
    case calcMul: return f(TPSCalcOpConst<calcMul>{});
    case calcDiv: return f(TPSCalcOpConst<calcDiv>{});
    case calcMod: return f(TPSCalcOpConst<calcMod>{});
    case calcShl: return f(TPSCalcOpConst<calcShl>{});
    case calcShr: return f(TPSCalcOpConst<calcShr>{});
    case calcAnd: return f(TPSCalcOpConst<calcAnd>{});
    case calcOr: return f(TPSCalcOpConst<calcOr>{});
    case calcXor: return f(TPSCalcOpConst<calcXor>{});
    default: return f(TPSCalcOpConst<calcAs>{});
    }
}

// intRule for an operation known only at run time (isIntOp).
inline std::uint64_t intArith(TPSCalcOp op, std::int64_t x, std::int64_t y, bool wide,
                              bool isSigned) {
    return withCalcOp(op, [&](auto o) -> std::uint64_t {
        if constexpr (isIntOp(o()))
            return intRule<o()>(x, y, wide, isSigned);
        else
            return 0;
    });
}

// Currency arithmetic on counts of ten-thousandths: sum, difference, product and quotient, the
// last two brought back by 10000 rounded to nearest (ties to even). EDivByZero for a zero
// divisor, EOverflow beyond Int64, Type Mismatch for the other operations.
std::int64_t currencyArith(TPSCalcOp op, std::int64_t a, std::int64_t b);

} // namespace nelvora::ps
