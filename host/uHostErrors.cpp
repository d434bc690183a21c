/*
 * Strips status bits that are not faults before raising an error.
 */
#include "uHostErrors.h"

namespace nelvora::host {

void RaiseFpuFlags(int flags) {
    flags &= kFpuErrorFlags;
    if (flags != 0) ps::fpuRaise(static_cast<unsigned>(flags));
}

} // namespace nelvora::host
