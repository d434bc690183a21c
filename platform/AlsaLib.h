#pragma once
// The ALSA library, loaded when a sound card is first used instead of linked into the program:
// the tools render on the software device, and most of their runs never touch a sound card.

#include "DynamicLibrary.h"

#include <alsa/asoundlib.h>

#include <string>

namespace nelvora::platform {

// Every ALSA routine the wave-out service calls.
// clang-format off
#define NELVORA_ALSA_ROUTINES(X) \
    X(snd_strerror) X(snd_lib_error_set_handler) \
    X(snd_device_name_hint) X(snd_device_name_get_hint) X(snd_device_name_free_hint) \
    X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_state) X(snd_pcm_prepare) X(snd_pcm_start) \
    X(snd_pcm_drop) X(snd_pcm_recover) X(snd_pcm_wait) X(snd_pcm_delay) \
    X(snd_pcm_avail_update) X(snd_pcm_writei) \
    X(snd_pcm_hw_params_malloc) X(snd_pcm_hw_params_free) X(snd_pcm_hw_params_any) \
    X(snd_pcm_hw_params_set_rate_resample) X(snd_pcm_hw_params_set_access) \
    X(snd_pcm_hw_params_set_format) X(snd_pcm_hw_params_set_channels) \
    X(snd_pcm_hw_params_set_rate) X(snd_pcm_hw_params_set_buffer_time_near) \
    X(snd_pcm_hw_params_set_period_time_near) X(snd_pcm_hw_params) \
    X(snd_pcm_hw_params_get_period_size) X(snd_pcm_hw_params_get_buffer_size) \
    X(snd_pcm_sw_params_malloc) X(snd_pcm_sw_params_free) X(snd_pcm_sw_params_current) \
    X(snd_pcm_sw_params_set_start_threshold) X(snd_pcm_sw_params_set_avail_min) \
    X(snd_pcm_sw_params_set_stop_threshold) X(snd_pcm_sw_params)
// clang-format on

NELVORA_LIBRARY_TABLE(AlsaApi, NELVORA_ALSA_ROUTINES);

inline void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Loaded on the first call (from any thread); nil when the library cannot be loaded, and then
// error (when given) says why. alsa-lib prints its own diagnostics to stderr, which is silenced
// once it is loaded: the wave-out service reports every failure itself.
inline const AlsaApi* Alsa(std::string* error = nullptr) {
    const AlsaApi* alsa = LoadOnce<AlsaApi>("libasound.so.2", error);
    [[maybe_unused]] static const bool quiet =
        alsa && (alsa->snd_lib_error_set_handler(QuietAlsaErrors), true);
    return alsa;
}

} // namespace nelvora::platform
