#include "uHostErrors.h"

namespace nelvora::host {

void RaiseFpuFlags(int flags, const char* what) {
    flags &= kFpuErrorFlags;
    if (flags == 0) return;
    std::feclearexcept(kFpuErrorFlags);
    const std::string name = what ? what : "";
    if (flags & FE_INVALID) throw EInvalidOp("Invalid floating point operation in " + name);
    if (flags & FE_DIVBYZERO) throw EZeroDivide("Floating point division by zero in " + name);
    throw EOverflow("Floating point overflow in " + name);
}

} // namespace nelvora::host
