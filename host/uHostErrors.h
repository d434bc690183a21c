#pragma once
// Floating-point errors of the host routines. The host promises what the FPU traps would give on
// the original platform (invalid operation, division by zero, overflow raise an exception instead
// of yielding NaN or infinity), but without traps: each routine tests the FPU status flags after
// its arithmetic and throws one of the runtime's math exceptions, which the host call bridge turns
// into the runtime errors "divide by Zero" (EZeroDivide) and "Math error" (the others).

#include "uPSErrors.h"

#include <cfenv>

namespace nelvora::host {

using EMathError = ps::EMathError;
using EZeroDivide = ps::EZeroDivide;
using EInvalidOp = ps::EInvalidOp;
using EOverflow = ps::EOverflow;

inline constexpr int kFpuErrorFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Throws the error matching the FPU fault flags among `flags` (division by zero first, then
// invalid operation, then overflow) and clears them; does nothing when none is among them.
void RaiseFpuFlags(int flags);

// Keeps the compiler from moving floating arithmetic across the flag tests: the compiler does not
// model the FPU status, so without these fences it may compute a value before the flags are
// cleared or after they are tested.
template <class T> inline void FpuFenceIn(T& v) {
    asm volatile("" : "+m"(v) : : "memory");
}
template <class T> inline void FpuFenceOut(const T& v) {
    asm volatile("" : : "m"(v) : "memory");
}

// Runs fn(args...) with the fault flags cleared (so a flag left over from earlier arithmetic is
// not blamed on it) and raises the matching error for any fault flag it sets.
template <class F, class... A> auto FpuChecked(F&& fn, A... args) {
    ps::fpuClear();
    (FpuFenceIn(args), ...);
    auto result = fn(args...);
    FpuFenceOut(result);
    ps::fpuCheck();
    return result;
}

} // namespace nelvora::host
