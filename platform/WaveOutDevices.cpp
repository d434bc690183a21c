// The ALSA playback devices offered in the device menu: what the device-name hints list, with
// the default device first.

#include "WaveOut.h"

#include "AlsaLib.h"

#include <algorithm>
#include <cstdlib>

namespace nelvora::waveout {

namespace {

constexpr const char* kDefault = "default";

std::string HintField(const platform::AlsaApi* alsa, const void* hint, const char* id) {
    char* value = alsa->snd_device_name_get_hint(hint, id);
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
    // Without the library there are no ALSA devices, as without a sound card.
    const platform::AlsaApi* alsa = platform::Alsa();
    if (!alsa) return {};
    snd_pcm_t* pcm = nullptr;
    // Without a default device that opens there is no usable ALSA set-up at all.
    if (alsa->snd_pcm_open(&pcm, kDefault, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return {};
    alsa->snd_pcm_close(pcm);
    std::vector<AlsaHint> hints;
    void** raw = nullptr;
    if (alsa->snd_device_name_hint(-1, "pcm", &raw) >= 0) {
        for (void** h = raw; *h; ++h)
            hints.push_back({HintField(alsa, *h, "NAME"), HintField(alsa, *h, "DESC"),
                             HintField(alsa, *h, "IOID")});
        alsa->snd_device_name_free_hint(raw);
    }
    return AlsaPlaybackDevices(hints);
}

} // namespace nelvora::waveout
