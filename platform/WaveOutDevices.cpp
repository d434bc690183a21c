// The ALSA playback devices offered in the device menu: what the device-name hints list, with
// the default device first.

#include "WaveOut.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <alsa/asoundlib.h>

namespace nelvora::waveout {

namespace {

constexpr const char* kDefault = "default";

void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

std::string HintField(const void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    std::string s = value ? value : "";
    std::free(value);
    return s;
}

std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

} // namespace

std::vector<AlsaDeviceName> AlsaPlaybackDevices(std::span<const AlsaHint> hints) {
    std::vector<AlsaDeviceName> list{{kDefault, "Default output"}};
    for (const AlsaHint& h : hints) {
        if (h.name.empty() || h.name == "null" || h.ioid == "Input") continue;
        const std::string description = OneLine(h.description.empty() ? h.name : h.description);
        if (h.name == kDefault) {
            list.front().description = description;
            continue;
        }
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const AlsaDeviceName& d) { return d.pcm == h.name; });
        if (!listed) list.push_back({h.name, description});
    }
    return list;
}

std::vector<AlsaDeviceName> ListAlsaDevices() {
    static std::once_flag once;
    // alsa-lib prints its own diagnostics to stderr; failures are reported by the callers.
    std::call_once(once, [] { snd_lib_error_set_handler(QuietErrorHandler); });
    snd_pcm_t* pcm = nullptr;
    // Without a default device that opens there is no usable ALSA set-up at all.
    if (snd_pcm_open(&pcm, kDefault, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return {};
    snd_pcm_close(pcm);
    std::vector<AlsaHint> hints;
    void** raw = nullptr;
    if (snd_device_name_hint(-1, "pcm", &raw) >= 0) {
        for (void** h = raw; *h; ++h)
            hints.push_back({HintField(*h, "NAME"), HintField(*h, "DESC"), HintField(*h, "IOID")});
        snd_device_name_free_hint(raw);
    }
    return AlsaPlaybackDevices(hints);
}

} // namespace nelvora::waveout
