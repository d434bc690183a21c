#pragma once
// The built-in runtime routines (IntToStr, Copy, Length, Round, RaiseException, the variant
// routines, ...). The executor registers them at creation and whenever its registrations are
// cleared, so a compiled script can always bind them by name.

#include "uPSRuntime.h"

namespace nelvora::ps {

// Registers every built-in routine on exec, in the fixed order and with the fixed numbers the
// shared handler dispatches on.
void RegisterBuiltinRoutines(TPSExec& exec);

} // namespace nelvora::ps
