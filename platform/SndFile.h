#pragma once
// libsndfile, loaded when the first WAV file is opened instead of linked into the program. It
// brings its codec libraries (FLAC, Vorbis, Opus, MPEG) along, and loading them all at start
// cost every run a few milliseconds, though most runs write no file.

#include <sndfile.h>

#include <string>

namespace nelvora::platform {

struct SndFileApi {
    decltype(&sf_open) open;
    decltype(&sf_command) command;
    decltype(&sf_write_raw) writeRaw;
    decltype(&sf_close) close;
    decltype(&sf_strerror) strerror;
};

// The library's routines, loaded on the first call (from any thread); nil when the library
// cannot be loaded, and then error (when given) says why.
const SndFileApi* SndFile(std::string* error = nullptr);

} // namespace nelvora::platform
