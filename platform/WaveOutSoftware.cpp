// The software wave-out device: plays nothing, paced by the clock exactly like a sound card of the
// requested rate (a block of n bytes completes n / (rate × frame size) seconds after the block
// before it), optionally recording what it plays to a WAV file, or unpaced for fast rendering.

#include "WaveOut.h"

#include "SndFile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace nelvora::waveout {

namespace {

// What the software device records, shared by every software device of the process so that
// consecutive runs of the same format land in one file.
class Recorder {
public:
    ~Recorder() { Close(); }

    void Open(const std::string& path, const PcmFormat& format) {
        if (file_ && path == path_ && format == format_) return;
        Close();
        if (path.empty()) return;
        error_.clear();
        std::string why;
        sf_ = platform::SndFile(&why);
        if (!sf_) return Fail(path, why);
        SF_INFO info{};
        info.samplerate = static_cast<int>(format.samplesPerSec);
        info.channels = format.channels;
        info.format =
            SF_FORMAT_WAV | (format.bitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
        file_ = sf_->sf_open(path.c_str(), SFM_WRITE, &info);
        // Playback goes on without the recording; FinishRecording reports it.
        if (!file_) return Fail(path, sf_->sf_strerror(nullptr));
        // Keep the header current after every write, so the file is whole at any moment.
        sf_->sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        path_ = path;
        format_ = format;
    }

    void Write(const std::byte* data, std::uint32_t length) {
        if (!file_ || format_.blockAlign == 0) return;
        std::uint32_t whole = length - length % format_.blockAlign;
        // WAV stores 16-bit samples little-endian and 8-bit samples unsigned, as we hold them.
        if (whole && sf_->sf_write_raw(file_, data, whole) != static_cast<sf_count_t>(whole))
            Fail(path_, sf_->sf_strerror(file_));
    }

    void Close() {
        if (file_) sf_->sf_close(file_);
        file_ = nullptr;
        path_.clear();
    }

    // Why the last recording failed; empty when it did not.
    std::string TakeError() { return std::exchange(error_, {}); }

private:
    // The first failure of a recording is the one reported.
    void Fail(const std::string& path, const std::string& why) {
        if (error_.empty()) error_ = "cannot write " + path + ": " + why;
    }

    const platform::SndFileApi* sf_ = nullptr;
    SNDFILE* file_ = nullptr;
    std::string error_;
    std::string path_;
    PcmFormat format_;
};

struct Shared {
    std::mutex mutex;
    SoftwareOptions options;
    Recorder recorder;
    std::function<void(const WaveHeader&)> observer;
};

Shared& Global() {
    static Shared shared;
    return shared;
}

class SoftwareDevice final : public OutputDevice {
public:
    SoftwareDevice(const PcmFormat& format, DoneCallback callback, void* instance)
        : format_(format), callback_(callback), instance_(instance) {
        {
            std::lock_guard lock(Global().mutex);
            paced_ = Global().options.paced;
            Global().recorder.Open(Global().options.recordPath, format);
        }
        thread_ = std::thread([this] { Serve(); });
    }

    ~SoftwareDevice() override {
        Reset();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    Result Prepare(WaveHeader& h) override {
        std::lock_guard lock(mutex_);
        h.flags.fetch_or(kHeaderPrepared);
        return Result::Ok;
    }

    Result Write(WaveHeader& h) override {
        std::lock_guard lock(mutex_);
        std::uint32_t f = h.flags.load();
        if (!(f & kHeaderPrepared)) return Result::Unprepared;
        if (f & kHeaderInQueue) return Result::StillPlaying;
        h.flags.store((f & ~kHeaderDone) | kHeaderInQueue);
        h.serviceNext = nullptr;
        if (tail_)
            tail_->serviceNext = &h;
        else
            head_ = &h;
        tail_ = &h;
        wake_.notify_all();
        return Result::Ok;
    }

    Result Unprepare(WaveHeader& h) override {
        std::lock_guard lock(mutex_);
        if (h.flags.load() & kHeaderInQueue) return Result::StillPlaying;
        h.flags.fetch_and(~kHeaderPrepared);
        return Result::Ok;
    }

    Result Reset() override {
        std::lock_guard lock(mutex_);
        for (WaveHeader* h = head_; h; h = h->serviceNext)
            h->flags.store((h->flags.load() & ~kHeaderInQueue) | kHeaderDone,
                           std::memory_order_release);
        head_ = tail_ = nullptr;
        ++generation_;
        framesSinceStart_ = 0; // the clock restarts with the next block, like a stopped card
        wake_.notify_all();
        return Result::Ok;
    }

    Result Close() override {
        std::lock_guard lock(mutex_);
        return head_ ? Result::StillPlaying : Result::Ok;
    }

    bool Paced() const override { return paced_; }

private:
    using Clock = std::chrono::steady_clock;

    // The service thread: completes the queued blocks in order, each when the clock says the
    // card would have played its last frame.
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || head_; });
            if (stop_) return;
            WaveHeader* h = head_;
            if (paced_) {
                auto now = Clock::now();
                std::uint64_t frames = h->length / format_.blockAlign;
                if (framesSinceStart_ == 0 || EndOfPlayed() < now) { // idle or ran dry: restart
                    clockStart_ = now;
                    framesSinceStart_ = 0;
                }
                framesSinceStart_ += frames;
                std::uint64_t gen = generation_;
                auto end = EndOfPlayed();
                if (wake_.wait_until(lock, end, [&] { return stop_ || generation_ != gen; }))
                    continue; // reset or closing: the block was dropped
            }
            head_ = h->serviceNext;
            if (!head_) tail_ = nullptr;
            {
                std::lock_guard g(Global().mutex);
                Global().recorder.Write(h->data, h->length);
                if (Global().observer) Global().observer(*h);
            }
            if (callback_) callback_(instance_, h);
            h->flags.store((h->flags.load() & ~kHeaderInQueue) | kHeaderDone,
                           std::memory_order_release);
        }
    }

    Clock::time_point EndOfPlayed() const {
        auto ns = framesSinceStart_ * 1'000'000'000ull / format_.samplesPerSec;
        return clockStart_ + std::chrono::nanoseconds(ns);
    }

    PcmFormat format_;
    DoneCallback callback_;
    void* instance_;
    bool paced_ = true;
    std::mutex mutex_;
    std::condition_variable wake_;
    WaveHeader* head_ = nullptr;
    WaveHeader* tail_ = nullptr;
    bool stop_ = false;
    std::uint64_t generation_ = 0;
    Clock::time_point clockStart_{};
    std::uint64_t framesSinceStart_ = 0;
    std::thread thread_;
};

class SoftwareService final : public Service {
public:
    int DeviceCount() override { return 1; }

    Result Capabilities(int device, DeviceCaps& caps) override {
        if (device != 0) return Result::BadDeviceId;
        caps.name = "Software output (silent)";
        caps.formats = 0xFFF;
        caps.driverVersion = 0x0100;
        caps.channels = 2;
        return Result::Ok;
    }

    Result Query(int device, const PcmFormat& f) override {
        if (device != 0) return Result::BadDeviceId;
        bool ok = f.formatTag == 1 && f.channels >= 1 && f.channels <= 8 &&
                  (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec >= 1 &&
                  f.samplesPerSec <= 768000 && f.blockAlign == f.channels * f.bitsPerSample / 8;
        return ok ? Result::Ok : Result::BadFormat;
    }

    Result Open(int device, const PcmFormat& format, DoneCallback callback, void* instance,
                std::unique_ptr<OutputDevice>& out) override {
        Result r = Query(device, format);
        if (r != Result::Ok) return r;
        out = std::make_unique<SoftwareDevice>(format, callback, instance);
        return Result::Ok;
    }

    std::string LastError() override { return {}; }
};

} // namespace

void SetSoftwareOptions(const SoftwareOptions& options) {
    std::lock_guard lock(Global().mutex);
    if (options.recordPath != Global().options.recordPath) Global().recorder.Close();
    Global().options = options;
}

SoftwareOptions GetSoftwareOptions() {
    std::lock_guard lock(Global().mutex);
    return Global().options;
}

std::string FinishRecording() {
    std::lock_guard lock(Global().mutex);
    Global().recorder.Close();
    return Global().recorder.TakeError();
}

void SetSoftwareWriteObserver(std::function<void(const WaveHeader&)> observer) {
    std::lock_guard lock(Global().mutex);
    Global().observer = std::move(observer);
}

std::unique_ptr<Service> MakeSoftwareService() {
    return std::make_unique<SoftwareService>();
}

} // namespace nelvora::waveout
