#pragma once
// The built-in runtime routines (IntToStr, Copy, Length, Round, RaiseException, the variant
// routines, ...). The executor registers them at creation and whenever its registrations are
// cleared, so a compiled script can always bind them by name.

#include "uPSRuntime.h"

namespace nelvora::ps {

// Registers every built-in routine on exec, in the fixed order and with the fixed numbers the
// shared handler dispatches on.
void RegisterBuiltinRoutines(TPSExec& exec);

// The built-ins that compute a number from one floating-point argument and touch nothing else.
// The run loop computes these in place when the argument is an ordinary finite number, and
// calls the routine for everything else (uPSExecFast.cpp).
// Pi takes no argument; the others take one floating-point argument.
enum class TPSMathRoutine : std::uint8_t { None, Sin, Cos, Sqrt, Round, Trunc, Int, Abs, Pi };

// Which one the routine is bound to; None for every other routine, including one a host
// registered under the same name.
TPSMathRoutine MathRoutineOf(const TPSExternalProcRec& p);

} // namespace nelvora::ps
