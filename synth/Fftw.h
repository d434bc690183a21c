#pragma once
// FFTW, loaded when the first spectrum is computed instead of linked into the program: most runs
// draw no spectrum, and loading the library at start cost every one of them a millisecond.

#include <fftw3.h>

#include <string>

namespace nelvora {

struct FftwApi {
    decltype(&fftw_malloc) malloc;
    decltype(&fftw_free) free;
    decltype(&fftw_plan_dft_r2c_1d) planR2c;
    decltype(&fftw_execute_dft_r2c) executeR2c;
    decltype(&fftw_destroy_plan) destroyPlan;
};

// The library's routines, loaded on the first call (from any thread); nil when the library
// cannot be loaded, and then error (when given) says why.
const FftwApi* Fftw(std::string* error = nullptr);

} // namespace nelvora
