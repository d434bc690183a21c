#pragma once
// FFTW, loaded when the first spectrum is computed instead of linked into the program: most runs
// draw no spectrum, and loading the library at start cost every one of them a millisecond.

#include "DynamicLibrary.h"

#include <fftw3.h>

#include <string>

namespace nelvora {

// Every FFTW routine the program calls.
#define NELVORA_FFTW_ROUTINES(X)                                                                   \
    X(fftw_malloc) X(fftw_free) X(fftw_plan_dft_r2c_1d) X(fftw_execute_dft_r2c) X(fftw_destroy_plan)
NELVORA_LIBRARY_TABLE(FftwApi, NELVORA_FFTW_ROUTINES);

// Loaded on the first call (from any thread); nil when the library cannot be loaded, and then
// error (when given) says why. FFTW 3's double-precision library, by the name it gives itself.
inline const FftwApi* Fftw(std::string* error = nullptr) {
    return platform::LoadOnce<FftwApi>("libfftw3.so.3", error);
}

} // namespace nelvora
