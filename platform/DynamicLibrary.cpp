/*
 * Wraps dlopen and dlsym, turning a failure into stored text and a null pointer.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>

namespace nelvora::platform {

DynamicLibrary::DynamicLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : "cannot load " + soname_;
    }
}

void* DynamicLibrary::Symbol(const char* name) {
    if (!handle_) return nullptr;
    void* sym = dlsym(handle_, name);
    // Only the first missing routine is recorded; later ones leave the text as it is.
    if (!sym && error_.empty()) error_ = soname_ + " has no " + name;
    return sym;
}

} // namespace nelvora::platform
