#include "uHostErrors.h"
#include "uHostMath.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <numbers>

using namespace nelvora::host;

namespace {

struct ValueCase {
    const char* expr;
    std::function<double()> call;
    double expected;
};

enum class Err { ZeroDivide, Invalid, Overflow };
struct ErrorCase {
    const char* expr;
    std::function<double()> call;
    Err error;
};

} // namespace

TEST(HostMath, Values) {
    const double pi = std::numbers::pi;
    const ValueCase cases[] = {
        {"Frac(-2.75)", [] { return Frac(-2.75); }, -0.75},
        {"Frac(3.5)", [] { return Frac(3.5); }, 0.5},
        {"Sqr(-3)", [] { return Sqr(-3); }, 9},
        {"LogN(2, 8)", [] { return LogN(2, 8); }, 3},
        {"IntPower(2, -2)", [] { return IntPower(2, -2); }, 0.25},
        {"IntPower(-3, 3)", [] { return IntPower(-3, 3); }, -27},
        {"IntPower(0, 0)", [] { return IntPower(0, 0); }, 1},
        {"ArcTan2(1, -1)", [] { return ArcTan2(1, -1); }, 3 * pi / 4},
        {"ArcTan2(0, 0)", [] { return ArcTan2(0, 0); }, 0},
        {"Exp(1)", [] { return Exp(1); }, std::numbers::e},
        {"Exp(-1000)", [] { return Exp(-1000); }, 0}, // underflow is no error
        {"Ln(1)", [] { return Ln(1); }, 0},
        {"Log10(1000)", [] { return Log10(1000); }, 3},
        {"Log2(0.125)", [] { return Log2(0.125); }, -3},
        {"Hypot(3, 4)", [] { return Hypot(3, 4); }, 5},
        {"Hypot(1e200, 1e200)", [] { return Hypot(1e200, 1e200); }, 1e200 * std::sqrt(2.0)},
        {"Power(2, 0.5)", [] { return Power(2, 0.5); }, std::sqrt(2.0)},
        {"Power(-2, 3)", [] { return Power(-2, 3); }, -8},
        {"Power(0, 0)", [] { return Power(0, 0); }, 1},
        {"Tan(pi/4)", [=] { return Tan(pi / 4); }, 1},
        {"Cotan(pi/4)", [=] { return Cotan(pi / 4); }, 1},
        {"ArcCos(-1)", [] { return ArcCos(-1); }, pi},
        {"ArcSin(1)", [] { return ArcSin(1); }, pi / 2},
        {"ArcTan(1)", [] { return ArcTan(1); }, pi / 4},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.expr);
        const double got = c.call();
        EXPECT_NEAR(got, c.expected, 1e-15 * std::max(1.0, std::fabs(c.expected)));
    }
}

// Domain errors must raise the host's math errors (which end the script), never return NaN or
// infinity.
TEST(HostMath, FloatingPointErrors) {
    const ErrorCase cases[] = {
        {"Ln(-1)", [] { return Ln(-1); }, Err::Invalid},
        {"Ln(0)", [] { return Ln(0); }, Err::ZeroDivide},
        {"Log10(0)", [] { return Log10(0); }, Err::ZeroDivide},
        {"Log2(-1)", [] { return Log2(-1); }, Err::Invalid},
        {"LogN(1, 8)", [] { return LogN(1, 8); }, Err::ZeroDivide},
        {"LogN(-2, 8)", [] { return LogN(-2, 8); }, Err::Invalid},
        {"Exp(1000)", [] { return Exp(1000); }, Err::Overflow},
        {"Sqr(1e200)", [] { return Sqr(1e200); }, Err::Overflow},
        {"IntPower(0, -1)", [] { return IntPower(0, -1); }, Err::ZeroDivide},
        {"IntPower(10, 400)", [] { return IntPower(10, 400); }, Err::Overflow},
        {"IntPower(2, -2147483648)", [] { return IntPower(2, INT32_MIN); }, Err::Overflow},
        {"Power(-8, 1/3)", [] { return Power(-8, 1.0 / 3); }, Err::Invalid},
        {"Power(0, -1)", [] { return Power(0, -1); }, Err::ZeroDivide},
        {"Hypot(1.5e308, 1.5e308)", [] { return Hypot(1.5e308, 1.5e308); }, Err::Overflow},
        {"Cotan(0)", [] { return Cotan(0); }, Err::ZeroDivide},
        {"ArcCos(2)", [] { return ArcCos(2); }, Err::Invalid},
        {"ArcSin(-1.5)", [] { return ArcSin(-1.5); }, Err::Invalid},
        {"Frac(inf)", [] { return Frac(INFINITY); }, Err::Invalid},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.expr);
        switch (c.error) {
        case Err::ZeroDivide: EXPECT_THROW(c.call(), EZeroDivide); break;
        case Err::Invalid: EXPECT_THROW(c.call(), EInvalidOp); break;
        case Err::Overflow: EXPECT_THROW(c.call(), EOverflow); break;
        }
        // A failed call leaves no flag behind that a later check would blame on something else.
        EXPECT_EQ(std::fetestexcept(kFpuErrorFlags), 0);
    }
}

// A fault flag left raised by earlier arithmetic is not the routine's fault: neither on the first
// checked call of a thread nor on a later one, whose clear reuses what the previous check read.
TEST(HostMath, StaleFlagsAreNotBlamedOnTheRoutine) {
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        std::feraiseexcept(FE_OVERFLOW | FE_INVALID); // the overflow goes through the x87 unit
        EXPECT_EQ(Sqr(2), 4);
        EXPECT_EQ(std::fetestexcept(kFpuErrorFlags), 0);

        volatile double zero = 0.0, huge = 1e308; // SSE arithmetic, as a script computes
        volatile double r = zero / zero;
        r = huge * 10.0;
        r = 1.0 / zero;
        (void)r;
        ASSERT_NE(std::fetestexcept(kFpuErrorFlags), 0);
        EXPECT_EQ(Sqr(3), 9);
        EXPECT_EQ(std::fetestexcept(kFpuErrorFlags), 0);
    }
}

#if defined(__x86_64__)
// Host code that computes on the x87 unit has its faults reported like those of SSE code.
TEST(HostMath, AnX87FaultInsideACheckedCallIsReported) {
    EXPECT_EQ(Sqr(2), 4); // a checked call before, as in a running lesson
    const auto x87Sqrt = [](double x) {
        long double v = x;
        asm volatile("fsqrt" : "+t"(v));
        return static_cast<double>(v);
    };
    EXPECT_THROW(FpuChecked(x87Sqrt, -1.0), EInvalidOp);
    EXPECT_EQ(std::fetestexcept(kFpuErrorFlags), 0);
    EXPECT_EQ(FpuChecked(x87Sqrt, 4.0), 2.0);
}
#endif
