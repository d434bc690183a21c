#pragma once
// TStdAudioOut: the output driver that plays the pipeline's PCM bytes through the wave-out
// service (platform/WaveOut.h), registered as "Wavemapper". It plays in place: each block read
// from the source into the ring goes to the device as one header without a copy; at most
// ChunkCount headers are queued, and finished ones are reclaimed by polling their done flag at
// the start of every step. The run ends when the source has nothing more and the queue drained;
// on a device that does not keep real time (offline rendering) an empty source whose producer is
// still at work is waited for instead, since there the queue drains at once.

#include <atomic>
#include <memory>
#include <string>

#include "WaveOut.h"
#include "acs_audio.h"

namespace nelvora {

// Start-up registration (once per process, on first use of the registry): counts the wave-out
// devices and registers "Wavemapper" at priority 110 when there is at least one. When that is
// ALSA, the clock-paced software device is offered beside it as "Software" (priority 0, so
// never chosen by default), for a machine whose sound card misbehaves.
void InitStdAudio();
int StdAudioOutDeviceCount();
int StdAudioInDeviceCount();

// Text of a wave-out result code; empty for codes that report no error.
std::string WaveOutErrorText(waveout::Result result);

class TStdAudioOut : public TAcsAudioOutDriver {
public:
    // Plays through service, or through the process's wave-out service when it is null.
    explicit TStdAudioOut(TAcsComponent* owner = nullptr, waveout::Service* service = nullptr);
    ~TStdAudioOut() override;

    static std::unique_ptr<TAcsAudioOutDriver> Create();
    // A driver on the process's one software device (see InitStdAudio).
    static std::unique_ptr<TAcsAudioOutDriver> CreateSoftware();

    double TimeElapsed() override { return TimePlayed(); }
    void PrepareOutput() override;
    bool OutputStep(bool abort) override;
    // Stops the sound at once and releases the device; callable from the main thread mid-run.
    void CloseOutput() override;
    void SetDevice(int index) override;
    int DeviceCount() override;
    std::string DeviceName(int index) override;
    void DeviceInfo(int index, TAcsDeviceInfo& info) override;

    // Seconds of audio whose playback completed in this run.
    double TimePlayed() const { return timePlayed_.load(); }
    int QueuedCount() const { return queuedCount_.load(); }
    int ChunkSize() const { return chunkSize_.load(); }
    int ChunkCount() const { return chunkCount_; }
    int FrameSize() const { return frameSize_.load(); }
    bool DeviceOpen();
    // Whether the device of the current (or last) run keeps real time (see OutputDevice::Paced).
    bool DevicePaced() const { return devicePaced_.load(); }
    // Longest wait of one step for a producer that is still at work, on an unpaced device.
    static constexpr int kDataWaitMs = 10;
    // The format record of the current (or last) run.
    waveout::PcmFormat WaveFormat();

private:
    // Frees the finished headers at the front of the queue; returns the bytes still queued.
    // Caller holds the output lock.
    int ReclaimHeaders();
    // Hands one block to the device; returns the error text of a refused block.
    // Caller holds the output lock.
    std::string QueueBlock(std::byte* address, int length);
    void ReleaseDevice();
    static void Completed(void* instance, waveout::WaveHeader* header);

    waveout::Service& Service() const;

    waveout::Service* service_ = nullptr;           // null: the process's service
    std::unique_ptr<waveout::OutputDevice> handle_; // guarded by the output lock
    std::atomic<double> timePlayed_{0.0};
    waveout::WaveHeader* head_ = nullptr; // queue of headers handed to the device
    waveout::WaveHeader* tail_ = nullptr;
    waveout::WaveHeader* free_ = nullptr; // unused headers of the pool
    std::unique_ptr<waveout::WaveHeader[]> pool_;
    std::atomic<int> queuedCount_{0};
    std::atomic<int> chunkSize_{0};
    std::atomic<bool> devicePaced_{true};
    const int chunkCount_ = 4;
    waveout::PcmFormat format_;
    int playRate_ = 0;  // read by the completion callback
    int playFrame_ = 0; // read by the completion callback
};

} // namespace nelvora
