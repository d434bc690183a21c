#pragma once
// TSynthInputMono: the audio source that carries the samples a script computes from the main
// thread to the output thread, in whole blocks. The producer (main thread) appends a block to the
// write block with WriteSamples16/WriteSamples8 once IsWriteBlockEmpty says the previous one was
// taken; the output thread's ReadData drains the read block and, when it is used up, takes the
// whole write block over as the new read block. The stream never waits on its own; the waits
// below serve a producer and a sink that ask for them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "acs_classes.h"

namespace nelvora {

class TSynthInputMono : public TAcsCustomInput {
public:
    explicit TSynthInputMono(TAcsComponent* owner = nullptr);
    ~TSynthInputMono() override;

    int BitsPerSample() override { return InBitsPerSample.load(); }
    int Channels() override { return 1; }
    int SampleRate() override { return InSampleRate.load(); }
    int ReadData(void* buffer, int bufferSize) override;
    // Does nothing on a busy stream, so a block written before the sink starts survives the
    // sink's own BeginStream.
    void BeginStream() override;
    // Clears Busy only; blocks and counters stay until the next BeginStream.
    void EndStream() override;

    bool IsWriteBlockEmpty() const { return writeCount_.load(std::memory_order_acquire) == 0; }
    // Samples of the read block not yet delivered (output thread).
    int ReadRemaining() const;

    // Main thread: appends a block to the write block, converting it to the stream's width.
    void WriteSamples16(std::span<const std::int16_t> samples);
    void WriteSamples8(std::span<const std::uint8_t> samples);

    // Producer (main thread): whether it is still at work, from the preparation of a run until
    // its last block is handed over. While it is, a busy stream expects more data even when both
    // blocks are empty, so an offline sink waits for the next block instead of ending.
    void SetProducerRunning(bool running);
    bool MoreDataExpected() override;
    // Output thread: returns once a block is written, the producer has finished or the stream
    // ended, or after timeoutMs.
    void WaitForData(int timeoutMs) override;
    // Producer (main thread): while on, each take-over that empties a non-empty write block
    // wakes the main thread's message wait (MainThreadQueue::WaitForWork), so a producer waiting
    // for room goes on at once instead of at its next poll.
    void SetWakeOnTakeOver(bool on) { wakeOnTakeOver_.store(on); }

    int WriteCount() const { return writeCount_.load(); }
    // Length of the write storage of the current width (its capacity in samples).
    std::size_t WriteCapacity();

    // Sample width (8 or 16) and rate; change them only while the stream is idle.
    std::atomic<std::int32_t> InBitsPerSample{16};
    std::atomic<std::int32_t> InSampleRate{8000};
    // Fired on the output thread at each take-over; may write a block. Must not touch the UI.
    TNotifyEvent OnBufferDone;

private:
    [[noreturn]] void ThrowWidthError(int bits) const;
    template <typename T> static void Grow(std::vector<T>& storage, std::size_t needed);

    void NotifyData();

    std::mutex blockLock_; // guards the write block and its count against the take-over
    std::condition_variable dataArrived_; // with blockLock_: a write, the producer's end, EndStream
    std::atomic<bool> producerRunning_{false};
    std::atomic<bool> wakeOnTakeOver_{false};
    std::vector<std::uint8_t> writeBuffer8_;
    std::vector<std::int16_t> writeBuffer16_;
    std::atomic<std::int32_t> writeCount_{0};
    std::vector<std::uint8_t> readBuffer8_;  // output thread only during a run
    std::vector<std::int16_t> readBuffer16_; // output thread only during a run
    std::int32_t readPos_ = 0;
};

} // namespace nelvora
