#include "SndFile.h"

#include "DynamicLibrary.h"

namespace nelvora::platform {

const SndFileApi* SndFile(std::string* error) {
    // The library's name for the interface this program is built against (unchanged since
    // libsndfile 1.0).
    return LoadOnce<SndFileApi>(
        "libsndfile.so.1",
        [](DynamicLibrary& lib, SndFileApi& api) {
            lib.Find("sf_open", api.open);
            lib.Find("sf_command", api.command);
            lib.Find("sf_write_raw", api.writeRaw);
            lib.Find("sf_close", api.close);
            lib.Find("sf_strerror", api.strerror);
        },
        error);
}

} // namespace nelvora::platform
