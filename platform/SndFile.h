#pragma once
// libsndfile, loaded when the first WAV file is opened instead of linked into the program. It
// brings its codec libraries (FLAC, Vorbis, Opus, MPEG) along, and loading them all at start
// cost every run a few milliseconds, though most runs write no file.

#include "DynamicLibrary.h"

#include <sndfile.h>

#include <string>

namespace nelvora::platform {

// Every libsndfile routine the program calls.
#define NELVORA_SNDFILE_ROUTINES(X)                                                                \
    X(sf_open) X(sf_command) X(sf_write_raw) X(sf_close) X(sf_strerror)
NELVORA_LIBRARY_TABLE(SndFileApi, NELVORA_SNDFILE_ROUTINES);

// Loaded on the first call (from any thread); nil when the library cannot be loaded, and then
// error (when given) says why. By the name the interface has had since libsndfile 1.0.
inline const SndFileApi* SndFile(std::string* error = nullptr) {
    return LoadOnce<SndFileApi>("libsndfile.so.1", error);
}

} // namespace nelvora::platform
