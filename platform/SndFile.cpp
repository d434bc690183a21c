#include "SndFile.h"

#include <dlfcn.h>

namespace nelvora::platform {

namespace {

// The library's name for the interface this program is built against (unchanged since
// libsndfile 1.0).
#define NELVORA_SNDFILE_SONAME "libsndfile.so.1"

struct Loaded {
    SndFileApi api{};
    bool ok = false;
    std::string error;

    Loaded() {
        // Kept open for the life of the process: the routines may be called until its end.
        void* lib = dlopen(NELVORA_SNDFILE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            error = why ? why : "cannot load " NELVORA_SNDFILE_SONAME;
            return;
        }
        ok = find(lib, "sf_open", api.open) && find(lib, "sf_command", api.command) &&
             find(lib, "sf_write_raw", api.writeRaw) && find(lib, "sf_close", api.close) &&
             find(lib, "sf_strerror", api.strerror);
    }

    template <class F> bool find(void* lib, const char* name, F& fn) {
        void* sym = dlsym(lib, name);
        if (!sym) {
            error = std::string(NELVORA_SNDFILE_SONAME " has no ") + name;
            return false;
        }
        fn = reinterpret_cast<F>(sym);
        return true;
    }
};

} // namespace

const SndFileApi* SndFile(std::string* error) {
    static const Loaded loaded; // initialised once, safely across threads
    if (!loaded.ok && error) *error = loaded.error;
    return loaded.ok ? &loaded.api : nullptr;
}

} // namespace nelvora::platform
