#include "uHostMath.h"

#include "uHostErrors.h"

#include <cmath>

namespace nelvora::host {

// Every routine runs its arithmetic under FpuChecked, which turns the FPU's sticky error flags
// into the matching exception, so a script sees the same errors as with trapping enabled.

double Exp(double e) {
    return FpuChecked([](double e) { return std::exp(e); }, e);
}
double Sqr(double e) {
    return FpuChecked([](double e) { return e * e; }, e);
}
double ArcTan(double e) {
    return FpuChecked([](double e) { return std::atan(e); }, e);
}
double Ln(double e) {
    return FpuChecked([](double e) { return std::log(e); }, e);
}
double Frac(double e) {
    return FpuChecked([](double e) { return e - std::trunc(e); }, e);
}
double Log10(double x) {
    return FpuChecked([](double x) { return std::log10(x); }, x);
}
double Log2(double x) {
    return FpuChecked([](double x) { return std::log2(x); }, x);
}
double LogN(double n, double x) {
    // ln x / ln n: base 1 divides by zero, a negative base or argument is invalid.
    return FpuChecked([](double n, double x) { return std::log(x) / std::log(n); }, n, x);
}
double Hypot(double x, double y) {
    const double r = FpuChecked([](double x, double y) { return std::hypot(x, y); }, x, y);
    // glibc's hypot returns infinity for finite arguments without raising the overflow flag.
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) RaiseFpuFlags(FE_OVERFLOW);
    return r;
}
double IntPower(double base, int32_t exponent) {
    return FpuChecked(
        [](double base, int32_t exponent) {
            // Binary powering; the magnitude of the exponent is taken in 64 bits so that the most
            // negative exponent has one.
            int64_t n = exponent < 0 ? -int64_t{exponent} : int64_t{exponent};
            double result = 1.0;
            double factor = base;
            while (n != 0) {
                if (n & 1) result *= factor;
                n >>= 1;
                if (n != 0) factor *= factor;
            }
            return exponent < 0 ? 1.0 / result : result;
        },
        base, exponent);
}
double Power(double base, double exponent) {
    // pow covers the cases: 0 to a negative power divides by zero, a negative base to a
    // non-integral power is invalid, any base to the power 0 is 1.
    return FpuChecked([](double base, double exponent) { return std::pow(base, exponent); }, base,
                      exponent);
}
double Tan(double x) {
    return FpuChecked([](double x) { return std::tan(x); }, x);
}
double Cotan(double x) {
    return FpuChecked([](double x) { return 1.0 / std::tan(x); }, x);
}
double ArcCos(double x) {
    return FpuChecked([](double x) { return std::acos(x); }, x);
}
double ArcSin(double x) {
    return FpuChecked([](double x) { return std::asin(x); }, x);
}
double ArcTan2(double y, double x) {
    return FpuChecked([](double y, double x) { return std::atan2(y, x); }, y, x);
}

} // namespace nelvora::host
