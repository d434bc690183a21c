/*
 * Fills PCM format records and settles, once per process, which wave-out service is used. Choose
 * runs on the first use of System(), and UseSoftwareServiceOnly can sway it only before then. An
 * override is consulted ahead of that choice and leaves it untouched.
 */
#include "WaveOut.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace nelvora::waveout {

PcmFormat PcmFormat::Make(int channels, int sampleRate, int bitsPerSample) {
    PcmFormat f;
    f.formatTag = 1;
    f.channels = static_cast<std::uint16_t>(channels);
    f.samplesPerSec = static_cast<std::uint32_t>(sampleRate);
    // Bytes per frame: 16-bit stereo gives 2 * 2 = 4, so 44100 Hz needs 176400 bytes per second.
    f.blockAlign = static_cast<std::uint16_t>(channels * (bitsPerSample / 8));
    f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
    f.bitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    f.cbSize = 0;
    return f;
}

namespace {

struct Chosen {
    std::unique_ptr<Service> service;
    bool software = false;
};

std::mutex chooseMutex;
bool softwareOnly = false; // guarded by chooseMutex
bool chosen = false;       // guarded by chooseMutex

Chosen Choose() {
    const char* env = std::getenv("NELVORA_AUDIO");
    std::string_view mode = env ? env : "";
    {
        std::lock_guard lock(chooseMutex);
        // Set under the same lock that reads softwareOnly, so a request that returned true is
        // honoured.
        chosen = true;
        if (softwareOnly) mode = "software";
    }
    if (mode == "software") return {MakeSoftwareService(), true};
    auto alsa = ListAlsaDevices();
    // Mode "alsa" keeps ALSA even with an empty device list.
    if (mode == "alsa" || !alsa.empty()) return {MakeAlsaService(std::move(alsa)), false};
    return {MakeSoftwareService(), true};
}

Chosen& System() {
    static Chosen instance = Choose();
    return instance;
}

std::atomic<Service*> overrideService{nullptr};

} // namespace

Service& SystemService() {
    // Returning here skips System(), so an override does not trigger the choice.
    if (Service* s = overrideService.load(std::memory_order_acquire)) return *s;
    return *System().service;
}

ScopedServiceOverride::ScopedServiceOverride(Service& service)
    : previous_(overrideService.exchange(&service, std::memory_order_acq_rel)) {}

// Restores the service found at construction, so nested overrides must end in reverse order.
ScopedServiceOverride::~ScopedServiceOverride() {
    overrideService.store(previous_, std::memory_order_release);
}
bool SystemServiceIsSoftware() {
    return System().software;
}

bool UseSoftwareServiceOnly() {
    std::lock_guard lock(chooseMutex);
    if (chosen) return false;
    softwareOnly = true;
    return true;
}

} // namespace nelvora::waveout
