#pragma once
// Floating-point errors of the host routines. The host promises what the FPU traps would give on
// the original platform (invalid operation, division by zero, overflow raise an exception instead
// of yielding NaN or infinity), but without traps: each routine tests the FPU status flags after
// its arithmetic and throws one of these. The host call bridge turns EZeroDivide into the runtime
// error "divide by Zero" and any other EMathError into "Math error".

#include <cfenv>
#include <stdexcept>
#include <string>

namespace nelvora::host {

class EMathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EZeroDivide : public EMathError { // floating division by zero (also log(0))
public:
    using EMathError::EMathError;
};
class EInvalidOp : public EMathError { // invalid operation (log(-1), sqrt(-1), inf - inf ...)
public:
    using EMathError::EMathError;
};
class EOverflow : public EMathError { // a result too large for a double
public:
    using EMathError::EMathError;
};

inline constexpr int kFpuErrorFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Throws the error matching the raised FPU flags among `flags` (invalid first, then division by
// zero, then overflow) and clears them; does nothing when none is raised. `what` names the
// operation in the message.
void RaiseFpuFlags(int flags, const char* what);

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
template <class F, class... A> auto FpuChecked(const char* what, F&& fn, A... args) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, kFpuErrorFlags);
    std::feclearexcept(kFpuErrorFlags);
    (FpuFenceIn(args), ...);
    auto result = fn(args...);
    FpuFenceOut(result);
    RaiseFpuFlags(std::fetestexcept(kFpuErrorFlags), what);
    std::fesetexceptflag(&saved, kFpuErrorFlags);
    return result;
}

} // namespace nelvora::host
