#pragma once
// The library routines a lesson author knows from Object Pascal (Max, Min, Floor, Ceil, Sign,
// Odd, Sinh, Cosh, Tanh, Log2, IntToHex, FloatToStrF, FormatFloat, TrimLeft, TrimRight,
// SameText, CompareStr, CompareText, StringReplace, BoolToStr, StrToFloatDef, UpCase) and the
// random numbers. The compiler declares them so that a script's own declaration of the same
// name wins; the executor registers them with the built-in routines.
//
// Random numbers come from the generator of Object Pascal: a 32-bit seed that every draw
// advances as seed := seed * $08088405 + 1 (modulo 2^32); Random(N) is (seed * N) shr 32 (for
// N < 0 a value in N+1..0) and Random is seed / 2^32. The seed (RandSeed) starts at 0 whenever
// the executor's registrations are made, that is for every compile, so a run without Randomize
// draws the same numbers every time, and setting RandSeed repeats a sequence. Randomize seeds
// from the clock.

#include "uPSRuntime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace nelvora::ps {

void RegisterLibraryRoutines(TPSExec& exec);

// The formatting routines, also for tests. `format` of FloatToStrF: 0 general, 1 exponent,
// 2 fixed, 3 number, 4 currency.
std::string FloatToStrF(double value, int format, int precision, int digits);
std::string FormatFloat(std::string_view format, double value);

} // namespace nelvora::ps
