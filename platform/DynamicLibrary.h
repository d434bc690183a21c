#pragma once
// Shared libraries opened with dlopen the first time the program needs them, rather than linked.
// Linking loads a library and everything it depends on into every run at start, and most runs of
// the tools never write a WAV file, compute a spectrum or open a sound card.

#include <string>

namespace nelvora::platform {

class DynamicLibrary {
public:
    // Opens the library by its soname. It is never closed: the routines found in it may be
    // called until the process ends.
    explicit DynamicLibrary(const char* soname);

    // Points fn at the routine called name; one that is missing leaves fn nil and is reported
    // by Error().
    template <class F> void Find(const char* name, F& fn) {
        fn = reinterpret_cast<F>(Symbol(name));
    }
    // Why the library or one of the routines asked for could not be found; empty when all were.
    const std::string& Error() const { return error_; }

private:
    void* Symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_;
    std::string error_;
};

// A table of a library's routines: one member per routine, named and typed as the routine
// itself (api->sf_open(...)), and FindIn, which looks each one up. ROUTINES(X) lists them.
#define NELVORA_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define NELVORA_LIBRARY_FIND(name) library.Find(#name, name);
#define NELVORA_LIBRARY_TABLE(Table, ROUTINES)                                                     \
    struct Table {                                                                                 \
        ROUTINES(NELVORA_LIBRARY_MEMBER)                                                           \
        void FindIn(::nelvora::platform::DynamicLibrary& library) {                                \
            ROUTINES(NELVORA_LIBRARY_FIND)                                                         \
        }                                                                                          \
    }

// The table Api of the library soname (one library per table), loaded on the first call from
// any thread. Nil when the library or one of its routines is missing; *error (when given) then
// says why.
template <class Api> const Api* LoadOnce(const char* soname, std::string* error = nullptr) {
    struct Loaded {
        Api api{};
        std::string error;
    };
    static const Loaded loaded = [soname] {
        Loaded l;
        DynamicLibrary library(soname);
        if (library.Error().empty()) l.api.FindIn(library);
        l.error = library.Error();
        return l;
    }();
    if (loaded.error.empty()) return &loaded.api;
    if (error) *error = loaded.error;
    return nullptr;
}

} // namespace nelvora::platform
