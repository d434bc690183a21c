#include "Fftw.h"

#include <dlfcn.h>

namespace nelvora {

namespace {

// The library's name for the interface this program is built against (FFTW 3's double
// precision library).
#define NELVORA_FFTW_SONAME "libfftw3.so.3"

struct Loaded {
    FftwApi api{};
    bool ok = false;
    std::string error;

    Loaded() {
        // Kept open for the life of the process: plans made with it live until its end.
        void* lib = dlopen(NELVORA_FFTW_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            error = why ? why : "cannot load " NELVORA_FFTW_SONAME;
            return;
        }
        ok = find(lib, "fftw_malloc", api.malloc) && find(lib, "fftw_free", api.free) &&
             find(lib, "fftw_plan_dft_r2c_1d", api.planR2c) &&
             find(lib, "fftw_execute_dft_r2c", api.executeR2c) &&
             find(lib, "fftw_destroy_plan", api.destroyPlan);
    }

    template <class F> bool find(void* lib, const char* name, F& fn) {
        void* sym = dlsym(lib, name);
        if (!sym) {
            error = std::string(NELVORA_FFTW_SONAME " has no ") + name;
            return false;
        }
        fn = reinterpret_cast<F>(sym);
        return true;
    }
};

} // namespace

const FftwApi* Fftw(std::string* error) {
    static const Loaded loaded; // initialised once, safely across threads
    if (!loaded.ok && error) *error = loaded.error;
    return loaded.ok ? &loaded.api : nullptr;
}

} // namespace nelvora
