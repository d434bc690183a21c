#include "uHostErrors.h"

namespace nelvora::host {

void RaiseFpuFlags(int flags) {
    flags &= kFpuErrorFlags;
    if (flags == 0) return;
    std::feclearexcept(kFpuErrorFlags);
    if (flags & FE_INVALID) throw EInvalidOp();
    if (flags & FE_DIVBYZERO) throw EZeroDivide();
    throw EOverflow();
}

} // namespace nelvora::host
