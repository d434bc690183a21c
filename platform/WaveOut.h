#pragma once
// The wave-out service: what an audio output driver needs of the sound system, in the shape of
// the classic block-queue interface (device count and capabilities, a can-play query, opening a
// device with a completion callback, preparing and writing blocks, a done flag per block,
// unpreparing, reset and close). Two back ends implement it: ALSA for real sound cards, and a
// software device paced by the clock that plays nothing (for tests, headless rendering and
// machines without a sound card).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nelvora::waveout {

// Result codes, numbered like the classic wave-out service so that one table of texts serves.
enum class Result : std::uint32_t {
    Ok = 0,
    Error = 1,         // unspecified failure
    BadDeviceId = 2,   // device index out of range
    InvalidHandle = 5, // the device failed or was closed
    NoDriver = 6,      // the device could not be opened
    NoMemory = 7,
    BadFormat = 32,    // the device cannot play the format
    StillPlaying = 33, // the block is still queued
    Unprepared = 34,   // the block was not prepared
};

// PCM format record: the fields of the classic WAVEFORMATEX.
struct PcmFormat {
    std::uint16_t formatTag = 1; // PCM
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 8000;
    std::uint32_t avgBytesPerSec = 16000;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t cbSize = 0;

    static PcmFormat Make(int channels, int sampleRate, int bitsPerSample);
    bool operator==(const PcmFormat&) const = default;
};

// Capability bits of DeviceCaps::formats, in the service's own order per rate:
// mono 8-bit, stereo 8-bit, mono 16-bit, stereo 16-bit; for 11025, 22050 and 44100 Hz.
enum FormatBits : std::uint32_t {
    kFormat1M08 = 1u << 0,
    kFormat1S08 = 1u << 1,
    kFormat1M16 = 1u << 2,
    kFormat1S16 = 1u << 3,
    kFormat2M08 = 1u << 4,
    kFormat2S08 = 1u << 5,
    kFormat2M16 = 1u << 6,
    kFormat2S16 = 1u << 7,
    kFormat4M08 = 1u << 8,
    kFormat4S08 = 1u << 9,
    kFormat4M16 = 1u << 10,
    kFormat4S16 = 1u << 11,
};

struct DeviceCaps {
    std::string name; // UTF-8 product name
    std::uint32_t formats = 0;
    std::uint32_t driverVersion = 0;
    int channels = 2;
};

// Flags of a block header.
enum HeaderFlags : std::uint32_t {
    kHeaderDone = 1u << 0,     // played, or dropped by Reset
    kHeaderPrepared = 1u << 1, // between Prepare and Unprepare
    kHeaderInQueue = 1u << 4,  // handed to the device and not yet done
};

// One block handed to a device. The caller owns the header and its data; both must stay valid
// until the done flag is set (or Reset returned).
struct WaveHeader {
    std::byte* data = nullptr;
    std::uint32_t length = 0; // bytes
    std::atomic<std::uint32_t> flags{0};
    std::uint32_t loops = 0;
    WaveHeader* next = nullptr;        // free for the caller (the driver links its queue here)
    WaveHeader* serviceNext = nullptr; // reserved for the service's own queue
    std::uint64_t serviceMark = 0;     // reserved for the service

    bool Done() const { return (flags.load(std::memory_order_acquire) & kHeaderDone) != 0; }
};

// Called on the service's thread once per block that finished playing (not for blocks dropped
// by Reset). It runs while the device is locked: it must be short and must not call the device.
using DoneCallback = void (*)(void* instance, WaveHeader* header);

// An open device. Destroying it resets and closes it.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual Result Prepare(WaveHeader& header) = 0;
    // Queues the block; blocks play in the order they were written.
    virtual Result Write(WaveHeader& header) = 0;
    virtual Result Unprepare(WaveHeader& header) = 0;
    // Stops at once and marks every queued block done; returns after the service lets go of them.
    virtual Result Reset() = 0;
    // Fails with StillPlaying while blocks are queued; the object is destroyed afterwards anyway.
    virtual Result Close() = 0;
    // Whether blocks complete at the pace of playback, as on a sound card. An unpaced device
    // (offline rendering) completes them as fast as they come, so a gap in the data tells the
    // driver nothing about the end of it.
    virtual bool Paced() const { return true; }
    // Underruns since the device was opened: the card ran dry while data was still to come, and
    // the device repaired it (the listener heard a dropout).
    virtual std::uint64_t Underruns() const { return 0; }
    // Empty while the device works; once it has failed beyond repair (unplugged, a fault
    // recovery could not mend), the text of the failure. A failed device has marked its queued
    // blocks done and refuses new ones with InvalidHandle.
    virtual std::string Failure() const { return {}; }
};

class Service {
public:
    virtual ~Service() = default;
    virtual int DeviceCount() = 0;
    virtual Result Capabilities(int device, DeviceCaps& caps) = 0;
    // Ok when the device can play the format.
    virtual Result Query(int device, const PcmFormat& format) = 0;
    virtual Result Open(int device, const PcmFormat& format, DoneCallback callback, void* instance,
                        std::unique_ptr<OutputDevice>& opened) = 0;
    // Text of the last failure of this service (with the ALSA call that failed), for diagnostics.
    virtual std::string LastError() = 0;
};

// The process's wave-out service, chosen at the first call: NELVORA_AUDIO=software makes the
// software device the only one; NELVORA_AUDIO=alsa uses ALSA alone; otherwise ALSA when it has
// a working device, else the software device.
Service& SystemService();
// Whether SystemService() is the software device.
bool SystemServiceIsSoftware();

// Puts a service in the place of SystemService() for as long as the object lives, for tests that
// drive the real drivers against a fake device. Create and destroy it while no device of the
// service it replaces is open.
class ScopedServiceOverride {
public:
    explicit ScopedServiceOverride(Service& service);
    ~ScopedServiceOverride();
    ScopedServiceOverride(const ScopedServiceOverride&) = delete;
    ScopedServiceOverride& operator=(const ScopedServiceOverride&) = delete;

private:
    Service* previous_;
};
// Makes the software device the process's only wave-out device, as NELVORA_AUDIO=software does
// (for headless rendering). Must come before the first SystemService(); false when the service
// was already chosen, since it never changes afterwards.
bool UseSoftwareServiceOnly();

// Settings of the software device, read whenever a software device is opened.
struct SoftwareOptions {
    bool paced = true;      // blocks complete in real time; false renders as fast as possible
    std::string recordPath; // non-empty: append what is played to this WAV file
};
void SetSoftwareOptions(const SoftwareOptions& options);
SoftwareOptions GetSoftwareOptions();
// Closes the recording file, so that the next opening starts a new one. Answers why the
// recording failed (it could not be opened or written), or nothing when it did not.
std::string FinishRecording();
// Called on the service thread with each block the software device plays (for diagnostics).
void SetSoftwareWriteObserver(std::function<void(const WaveHeader&)> observer);

std::unique_ptr<Service> MakeSoftwareService();

struct AlsaDeviceName {
    std::string pcm;         // ALSA name to open, e.g. "default" or "hw:CARD=PCH,DEV=0"
    std::string description; // what the device menu shows
};
// Lists the ALSA playback devices: the default device first, then the devices of the name
// hints. Empty when the default device cannot be opened (no sound card or no ALSA set-up).
std::vector<AlsaDeviceName> ListAlsaDevices();
// One entry of ALSA's device-name hints for PCMs: its NAME, DESC and IOID (empty when absent,
// which means the device plays and records).
struct AlsaHint {
    std::string name, description, ioid;
};
// The playback devices of a hint list, as ListAlsaDevices gives them: "default" first (named as
// its hint describes it, when there is one), then every other device that can play, in hint
// order, each once; devices ALSA marks as input only, and "null", are left out. Line breaks of
// a description become spaces.
std::vector<AlsaDeviceName> AlsaPlaybackDevices(std::span<const AlsaHint> hints);
// An ALSA service over the given devices (ListAlsaDevices() for the real list).
std::unique_ptr<Service> MakeAlsaService(std::vector<AlsaDeviceName> devices);

} // namespace nelvora::waveout
