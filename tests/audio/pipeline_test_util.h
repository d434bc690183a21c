#pragma once
// Helpers shared by the pipeline tests: the main thread serving the call queue while it waits,
// and sources with a known byte sequence.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "MainThread.h"
#include "acs_classes.h"

namespace nelvora::test {

// Tests never touch a real sound card: the software device is made the only one before any test
// asks for the wave-out service (test.sh sets this too, but a bare ctest or test binary may not).
inline const bool kSoftwareAudioOnly = [] { return setenv("NELVORA_AUDIO", "software", 1) == 0; }();

// Serves the main-thread queue until done() holds or the timeout passes; false on timeout.
template <typename Pred>
bool ServeUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto& queue = MainThreadQueue::Instance();
    queue.BindToCurrentThread();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        queue.RunPending();
        queue.WaitForWork(1);
    }
    return true;
}

// A source of `total` bytes (endless when negative); byte i is (i * 7 + i / 251) & 0xFF, so any
// loss, repetition or reordering shows.
class PatternSource : public TAcsCustomInput {
public:
    PatternSource(long total, int bits = 16, int channels = 1, int rate = 8000)
        : total_(total), bits_(bits), channels_(channels), rate_(rate) {}
    ~PatternSource() override { DetachFromSinks(); }

    static std::uint8_t ByteAt(long i) {
        return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }

    int BitsPerSample() override { return bits_; }
    int Channels() override { return channels_; }
    int SampleRate() override { return rate_; }
    void BeginStream() override {
        beginCalls.fetch_add(1);
        busy_.store(true);
    }
    void EndStream() override {
        endCalls.fetch_add(1);
        busy_.store(false);
    }
    int ReadData(void* buffer, int size) override {
        readThread = std::this_thread::get_id();
        long left = total_ < 0 ? size : std::min<long>(size, total_ - delivered_);
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (long k = 0; k < left; ++k)
            out[k] = ByteAt(delivered_ + k);
        delivered_ += left;
        position_.store(static_cast<std::int32_t>(delivered_));
        return static_cast<int>(left);
    }
    long Delivered() const { return delivered_.load(); }

    std::atomic<int> beginCalls{0}, endCalls{0};
    std::thread::id readThread;

private:
    long total_;
    std::atomic<long> delivered_{0}; // polled by the main thread during a run
    int bits_, channels_, rate_;
};

} // namespace nelvora::test
