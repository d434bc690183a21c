#pragma once
// The math library scripts get from the host, beside the routines the language has built in
// (Sin, Cos, Sqrt, ...). Each takes and returns doubles (Extended is a double here) and raises
// the host's floating-point errors (uHostErrors.h) where the FPU would trap: an invalid operation
// (Ln(-1), ArcCos(2)), a division by zero (Ln(0), Log10(0), Cotan(0), IntPower(0, -1)) or an
// overflow (Exp(1000)). Underflow and inexact results are not errors.
//
// The signatures are the ones scripts declare, so the host call bridge can bind them directly.

#include <cstdint>

namespace nelvora::host {

double Exp(double e);             // e raised to e
double Sqr(double e);             // e * e
double ArcTan(double e);          // in radians
double Ln(double e);              // natural logarithm
double Frac(double e);            // e minus e truncated toward zero; keeps the sign of e
double Log10(double x);           // base-10 logarithm
double Log2(double x);            // base-2 logarithm
double LogN(double n, double x);  // logarithm of x to base n
double Hypot(double x, double y); // sqrt(x*x + y*y) without intermediate overflow
double IntPower(double base, int32_t exponent); // negative exponents give the reciprocal
double Power(double base, double exponent);
double Tan(double x);
double Cotan(double x); // 1 / tan x
double ArcCos(double x);
double ArcSin(double x);
double ArcTan2(double y, double x); // angle of the point (x, y), quadrant-correct

} // namespace nelvora::host
