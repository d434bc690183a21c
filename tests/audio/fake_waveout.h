#pragma once
// A wave-out service with one fake device, for the drivers' fault tests: it completes blocks on
// its own service thread as a sound card would (each after blockMs), and on request reports
// repaired underruns, fails as an unplugged card does (gives every block back, refuses new ones),
// runs a hook on its service thread while a Reset waits for that thread, or refuses to open.

#include "WaveOut.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nelvora::test {

struct FakeDeviceScript {
    int blockMs = 2;              // time each block takes to "play"
    int underrunsAfterBlock = -1; // after this many completed blocks, report `underruns`
    std::uint64_t underruns = 0;  //
    int failAfterBlock = -1;      // after this many completed blocks, fail with `failure`
    std::string failure = "snd_pcm_writei: No such device";
    std::function<void()> onReset; // service thread, while Reset waits (no fake lock held)
};

class FakeWaveDevice final : public waveout::OutputDevice {
public:
    FakeWaveDevice(FakeDeviceScript script, waveout::DoneCallback callback, void* instance)
        : script_(std::move(script)), callback_(callback), instance_(instance),
          thread_([this] { Serve(); }) {}
    ~FakeWaveDevice() override {
        Reset();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    waveout::Result Prepare(waveout::WaveHeader& h) override {
        h.flags.fetch_or(waveout::kHeaderPrepared);
        return waveout::Result::Ok;
    }
    waveout::Result Write(waveout::WaveHeader& h) override {
        std::lock_guard lock(mutex_);
        if (!failure_.empty()) return waveout::Result::InvalidHandle;
        h.flags.store((h.flags.load() & ~waveout::kHeaderDone) | waveout::kHeaderInQueue);
        queue_.push_back(&h);
        wake_.notify_all();
        return waveout::Result::Ok;
    }
    waveout::Result Unprepare(waveout::WaveHeader& h) override {
        if (h.flags.load() & waveout::kHeaderInQueue) return waveout::Result::StillPlaying;
        h.flags.fetch_and(~waveout::kHeaderPrepared);
        return waveout::Result::Ok;
    }
    waveout::Result Reset() override {
        std::unique_lock lock(mutex_);
        const std::uint64_t want = ++resetRequests_;
        wake_.notify_all();
        resetDone_.wait(lock, [&] { return resetsDone_ >= want; });
        return waveout::Result::Ok;
    }
    waveout::Result Close() override {
        std::lock_guard lock(mutex_);
        return queue_.empty() ? waveout::Result::Ok : waveout::Result::StillPlaying;
    }
    std::uint64_t Underruns() const override {
        std::lock_guard lock(mutex_);
        return underruns_;
    }
    std::string Failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    void DropAll() {
        for (auto* h : queue_)
            h->flags.store((h->flags.load() & ~waveout::kHeaderInQueue) | waveout::kHeaderDone);
        queue_.clear();
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (resetsDone_ < resetRequests_) {
                if (script_.onReset) {
                    lock.unlock();
                    script_.onReset();
                    lock.lock();
                }
                DropAll();
                resetsDone_ = resetRequests_;
                resetDone_.notify_all();
                continue;
            }
            if (queue_.empty() || !failure_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // "Play" the front block, waking early for a reset.
            wake_.wait_for(lock, std::chrono::milliseconds(script_.blockMs),
                           [&] { return stop_ || resetsDone_ < resetRequests_; });
            if (stop_ || resetsDone_ < resetRequests_ || queue_.empty()) continue;
            waveout::WaveHeader* h = queue_.front();
            queue_.pop_front();
            if (callback_) callback_(instance_, h);
            h->flags.store((h->flags.load() & ~waveout::kHeaderInQueue) | waveout::kHeaderDone);
            ++completed_;
            if (completed_ == script_.underrunsAfterBlock) underruns_ += script_.underruns;
            if (completed_ == script_.failAfterBlock) {
                failure_ = script_.failure;
                DropAll();
            }
        }
    }

    FakeDeviceScript script_;
    waveout::DoneCallback callback_;
    void* instance_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, resetDone_;
    std::deque<waveout::WaveHeader*> queue_;
    std::uint64_t resetRequests_ = 0, resetsDone_ = 0;
    int completed_ = 0;
    std::uint64_t underruns_ = 0;
    std::string failure_;
    bool stop_ = false;
    std::thread thread_;
};

// The service, put in place of the system's for as long as it lives. Each Open makes a device
// that follows `script` as it is at that moment.
class FakeWaveService final : public waveout::Service {
public:
    FakeWaveService() : override_(*this) {}

    FakeDeviceScript script;
    bool refuseOpen = false; // as a card that was unplugged between runs
    std::atomic<int> opens{0};

    int DeviceCount() override { return 1; }
    waveout::Result Capabilities(int device, waveout::DeviceCaps& caps) override {
        if (device != 0) return waveout::Result::BadDeviceId;
        caps.name = "Fake device";
        caps.formats = 0xFFF;
        caps.channels = 2;
        return waveout::Result::Ok;
    }
    waveout::Result Query(int device, const waveout::PcmFormat&) override {
        return device == 0 ? waveout::Result::Ok : waveout::Result::BadDeviceId;
    }
    waveout::Result Open(int device, const waveout::PcmFormat&, waveout::DoneCallback callback,
                         void* instance, std::unique_ptr<waveout::OutputDevice>& opened) override {
        if (device != 0) return waveout::Result::BadDeviceId;
        if (refuseOpen) return waveout::Result::NoDriver;
        ++opens;
        opened = std::make_unique<FakeWaveDevice>(script, callback, instance);
        return waveout::Result::Ok;
    }
    std::string LastError() override {
        return refuseOpen ? "snd_pcm_open: No such file or directory" : "";
    }

private:
    waveout::ScopedServiceOverride override_;
};

} // namespace nelvora::test
