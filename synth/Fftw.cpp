#include "Fftw.h"

#include "DynamicLibrary.h"

namespace nelvora {

const FftwApi* Fftw(std::string* error) {
    // FFTW 3's double-precision library, by the name it gives itself.
    return platform::LoadOnce<FftwApi>(
        "libfftw3.so.3",
        [](platform::DynamicLibrary& lib, FftwApi& api) {
            lib.Find("fftw_malloc", api.malloc);
            lib.Find("fftw_free", api.free);
            lib.Find("fftw_plan_dft_r2c_1d", api.planR2c);
            lib.Find("fftw_execute_dft_r2c", api.executeR2c);
            lib.Find("fftw_destroy_plan", api.destroyPlan);
        },
        error);
}

} // namespace nelvora
