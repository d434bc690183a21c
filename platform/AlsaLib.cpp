/*
 * Looks up each routine in the ALSA list by its own name in libasound.so.2, filling the table
 * through LoadOnce.
 */
#include "AlsaLib.h"

#include "DynamicLibrary.h"

namespace nelvora::platform {

const AlsaApi* Alsa(std::string* error) {
    return LoadOnce<AlsaApi>(
        "libasound.so.2",
        [](DynamicLibrary& lib, AlsaApi& api) {
#define NELVORA_ALSA_FIND(name) lib.Find(#name, api.name);
            NELVORA_ALSA_ROUTINES(NELVORA_ALSA_FIND)
#undef NELVORA_ALSA_FIND
        },
        error);
}

} // namespace nelvora::platform
