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
using EZeroDivide = ps::EDivByZero;
using EInvalidOp = ps::EInvalidOp;
using EOverflow = ps::EOverflow;

inline constexpr int kFpuErrorFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Throws the error matching the raised FPU flags among `flags` (invalid first, then division by
// zero, then overflow) and clears them; does nothing when none is raised.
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

// Runs fn(args...) with the error flags cleared and raises the matching error for any flag it
// sets. The flags the caller had raised before are restored when fn raises none.
template <class F, class... A> auto FpuChecked(F&& fn, A... args) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, kFpuErrorFlags);
    std::feclearexcept(kFpuErrorFlags);
    (FpuFenceIn(args), ...);
    auto result = fn(args...);
    FpuFenceOut(result);
    RaiseFpuFlags(std::fetestexcept(kFpuErrorFlags));
    std::fesetexceptflag(&saved, kFpuErrorFlags);
    return result;
}

} // namespace nelvora::host
