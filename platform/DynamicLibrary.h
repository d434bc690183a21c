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

// A library's routines as a table of function pointers (Api), loaded on the first call, from any
// thread, by fill(library, api). Nil when the library or one of its routines is missing; *error
// (when given) then says why. Each call site (each fill) has its own table.
template <class Api, class Fill>
const Api* LoadOnce(const char* soname, Fill fill, std::string* error = nullptr) {
    struct Loaded {
        Api api{};
        std::string error;
    };
    static const Loaded loaded = [&] {
        Loaded l;
        DynamicLibrary library(soname);
        if (library.Error().empty()) fill(library, l.api);
        l.error = library.Error();
        return l;
    }();
    if (loaded.error.empty()) return &loaded.api;
    if (error) *error = loaded.error;
    return nullptr;
}

} // namespace nelvora::platform
