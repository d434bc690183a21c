// The ALSA wave-out back end. Each open device has one service thread that makes every ALSA call
// on the PCM and checks its result: it copies queued blocks into the card's buffer as room
// appears, recovers from underruns (and counts those the listener heard), and completes a block
// (callback, done flag) once the card has played its last frame, so that closing after the last
// block never cuts off its tail. Reset is a request that the service thread carries out (drop,
// prepare) before Reset returns. An error that recovery cannot mend (the card was unplugged)
// ends the device: its text is kept for Failure, every queued block is given back, and later
// writes are refused, so the driver can end its run and say why.

#include "WaveOut.h"

#include "AlsaLib.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace nelvora::waveout {

namespace {

class AlsaError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The ALSA library, loaded when a sound card is first opened; a machine without it has no
// sound card to offer, and opening one fails with the reason.
const platform::AlsaApi& Lib() {
    if (const platform::AlsaApi* alsa = platform::Alsa()) [[likely]]
        return *alsa;
    std::string why;
    platform::Alsa(&why);
    throw AlsaError("cannot load the ALSA library: " + why);
}

// Every ALSA call goes through here, so a failure names the call that failed.
long Check(long rc, const char* call) {
    if (rc < 0)
        throw AlsaError(std::string(call) + ": " + Lib().snd_strerror(static_cast<int>(rc)));
    return rc;
}
#define ALSA_CHECK(call) Check((Lib().call), #call)

struct PcmCloser {
    // A failing close has nobody left to tell and nothing left to undo.
    void operator()(snd_pcm_t* pcm) const { (void)Lib().snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

PcmHandle OpenPcm(const std::string& name, int mode) {
    snd_pcm_t* pcm = nullptr;
    ALSA_CHECK(snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode));
    return PcmHandle(pcm);
}

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { Lib().snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* p) const { Lib().snd_pcm_sw_params_free(p); }
};

// Sets the PCM to the format, with a buffer of about 200 ms in periods of about 40 ms, and sets
// the software parameters explicitly rather than trusting the configuration's defaults: playback
// starts once half the buffer is filled (a final stretch shorter than that is started by hand),
// the service thread is woken when a period is free, and an underrun stops the PCM so that it is
// seen and counted instead of playing stale data.
void Configure(snd_pcm_t* pcm, const PcmFormat& f) {
    snd_pcm_hw_params_t* raw = nullptr;
    ALSA_CHECK(snd_pcm_hw_params_malloc(&raw));
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw);
    ALSA_CHECK(snd_pcm_hw_params_any(pcm, raw));
    ALSA_CHECK(snd_pcm_hw_params_set_rate_resample(pcm, raw, 1));
    ALSA_CHECK(snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED));
    ALSA_CHECK(snd_pcm_hw_params_set_format(
        pcm, raw, f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE));
    ALSA_CHECK(snd_pcm_hw_params_set_channels(pcm, raw, f.channels));
    unsigned rate = f.samplesPerSec;
    ALSA_CHECK(snd_pcm_hw_params_set_rate(pcm, raw, rate, 0));
    unsigned bufferUs = 200000, periodUs = 40000;
    ALSA_CHECK(snd_pcm_hw_params_set_buffer_time_near(pcm, raw, &bufferUs, nullptr));
    ALSA_CHECK(snd_pcm_hw_params_set_period_time_near(pcm, raw, &periodUs, nullptr));
    ALSA_CHECK(snd_pcm_hw_params(pcm, raw));
    snd_pcm_uframes_t period = 0, buffer = 0;
    ALSA_CHECK(snd_pcm_hw_params_get_period_size(raw, &period, nullptr));
    ALSA_CHECK(snd_pcm_hw_params_get_buffer_size(raw, &buffer));

    snd_pcm_sw_params_t* swRaw = nullptr;
    ALSA_CHECK(snd_pcm_sw_params_malloc(&swRaw));
    std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(swRaw);
    ALSA_CHECK(snd_pcm_sw_params_current(pcm, swRaw));
    ALSA_CHECK(snd_pcm_sw_params_set_start_threshold(pcm, swRaw,
                                                     std::max<snd_pcm_uframes_t>(buffer / 2, 1)));
    ALSA_CHECK(snd_pcm_sw_params_set_avail_min(pcm, swRaw, std::max<snd_pcm_uframes_t>(period, 1)));
    ALSA_CHECK(snd_pcm_sw_params_set_stop_threshold(pcm, swRaw, buffer));
    ALSA_CHECK(snd_pcm_sw_params(pcm, swRaw));
}

bool IsXrun(long rc) {
    return rc == -EPIPE || rc == -ESTRPIPE || rc == -EINTR;
}

class AlsaDevice final : public OutputDevice {
public:
    AlsaDevice(PcmHandle pcm, const PcmFormat& format, DoneCallback callback, void* instance)
        : pcm_(std::move(pcm)), format_(format), callback_(callback), instance_(instance) {
        thread_ = std::thread([this] { Serve(); });
    }

    ~AlsaDevice() override {
        Reset();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    Result Prepare(WaveHeader& h) override {
        h.flags.fetch_or(kHeaderPrepared);
        return Result::Ok;
    }

    Result Write(WaveHeader& h) override {
        std::lock_guard lock(mutex_);
        if (!failure_.empty()) return Result::InvalidHandle;
        std::uint32_t f = h.flags.load();
        if (!(f & kHeaderPrepared)) return Result::Unprepared;
        if (f & kHeaderInQueue) return Result::StillPlaying;
        h.flags.store((f & ~kHeaderDone) | kHeaderInQueue);
        h.serviceNext = nullptr;
        h.serviceMark = 0;
        if (tail_)
            tail_->serviceNext = &h;
        else
            head_ = &h;
        tail_ = &h;
        if (!writing_) writing_ = &h;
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
        std::unique_lock lock(mutex_);
        if (!head_) return Result::Ok;
        std::uint64_t want = ++resetRequests_;
        wake_.notify_all();
        resetDone_.wait(lock, [&] { return resetsDone_ >= want || stopped_; });
        return Result::Ok;
    }

    Result Close() override {
        std::lock_guard lock(mutex_);
        return head_ ? Result::StillPlaying : Result::Ok;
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
    // Marks every queued block done without playing it (reset, or a failed device).
    void DropAll() {
        for (WaveHeader* h = head_; h; h = h->serviceNext)
            h->flags.store((h->flags.load() & ~kHeaderInQueue) | kHeaderDone,
                           std::memory_order_release);
        head_ = tail_ = writing_ = nullptr;
        offset_ = 0;
    }

    void Complete(WaveHeader* h) {
        head_ = h->serviceNext;
        if (!head_) tail_ = nullptr;
        if (callback_) callback_(instance_, h);
        h->flags.store((h->flags.load() & ~kHeaderInQueue) | kHeaderDone,
                       std::memory_order_release);
    }

    // Repairs an underrun (or a suspend) that call reported; any other error, or a repair that
    // fails, is the end of the device. The card running dry while data is still waiting to be
    // written is a dropout the listener heard. Running dry after the last queued frame is only
    // the end of the data, unless more data follows (WriteSome counts it then).
    void Recover(long rc, const char* call) {
        if (!IsXrun(rc)) Check(rc, call);
        if (rc == -EPIPE || rc == -ESTRPIPE) {
            if (writing_)
                ++underruns_;
            else
                ranDry_ = true;
        }
        Check(Lib().snd_pcm_recover(pcm_.get(), static_cast<int>(rc), 1), call);
    }

    // Completes the blocks whose last frame the card has played.
    void CompletePlayed() {
        snd_pcm_sframes_t delay = 0;
        const int rc = Lib().snd_pcm_delay(pcm_.get(), &delay);
        std::uint64_t played = framesWritten_;
        if (rc < 0) {
            // Ran dry: every written frame was played.
            Recover(rc, "snd_pcm_delay");
        } else if (delay > 0 && static_cast<std::uint64_t>(delay) < framesWritten_) {
            played = framesWritten_ - static_cast<std::uint64_t>(delay);
        } else if (delay > 0) {
            played = 0;
        }
        while (head_ && head_ != writing_ && head_->serviceMark <= played)
            Complete(head_);
    }

    // Copies as much of the queued data as the card has room for; false when it had no room.
    bool WriteSome() {
        const snd_pcm_sframes_t avail = Lib().snd_pcm_avail_update(pcm_.get());
        if (avail < 0) {
            Recover(avail, "snd_pcm_avail_update");
            return true;
        }
        if (avail == 0) return false;
        const std::uint32_t frameBytes = format_.blockAlign;
        const std::uint32_t left = (writing_->length - offset_) / frameBytes;
        const auto frames =
            std::min<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(avail), left);
        if (frames > 0) {
            const snd_pcm_sframes_t n =
                Lib().snd_pcm_writei(pcm_.get(), writing_->data + offset_, frames);
            if (n < 0) {
                Recover(n, "snd_pcm_writei");
                return true;
            }
            if (n > 0 && ranDry_) {
                // The card had played out everything and now gets more: there was a gap.
                ++underruns_;
                ranDry_ = false;
            }
            offset_ += static_cast<std::uint32_t>(n) * frameBytes;
            framesWritten_ += static_cast<std::uint64_t>(n);
        }
        if (writing_->length - offset_ < frameBytes) { // whole block is in the card's buffer
            writing_->serviceMark = framesWritten_;
            writing_ = writing_->serviceNext;
            offset_ = 0;
        }
        return true;
    }

    // Every queued frame is in the card's buffer, but fewer than the start threshold: the PCM
    // would wait for ever, so the tail is started by hand.
    void StartTail() {
        if (writing_ || !head_ || framesWritten_ == 0) return;
        if (Lib().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED)
            ALSA_CHECK(snd_pcm_start(pcm_.get()));
    }

    void CheckConnected() {
        if (Lib().snd_pcm_state(pcm_.get()) == SND_PCM_STATE_DISCONNECTED)
            throw AlsaError("the sound device was disconnected");
    }

    // Waits until the card has room for a period (or 20 ms); the wait's own errors are handled
    // like those of any other call.
    void WaitForRoom(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        const int rc = Lib().snd_pcm_wait(pcm_.get(), 20);
        lock.lock();
        if (rc < 0) Recover(rc, "snd_pcm_wait");
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        try {
            while (!stop_) {
                if (resetsDone_ < resetRequests_) {
                    ALSA_CHECK(snd_pcm_drop(pcm_.get()));
                    ALSA_CHECK(snd_pcm_prepare(pcm_.get()));
                    DropAll();
                    framesWritten_ = 0;
                    ranDry_ = false;
                    resetsDone_ = resetRequests_;
                    resetDone_.notify_all();
                    continue;
                }
                if (!head_) {
                    wake_.wait(lock,
                               [&] { return stop_ || head_ || resetsDone_ < resetRequests_; });
                    continue;
                }
                CheckConnected();
                CompletePlayed();
                const bool wrote = writing_ && WriteSome();
                if (wrote) continue;
                StartTail();
                if (writing_) {
                    WaitForRoom(lock); // card full
                } else {
                    // Only blocks that are still sounding: look again shortly.
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    lock.lock();
                }
            }
        } catch (const AlsaError& e) {
            // The device failed (unplugged, or an error recovery could not mend): give every
            // block back so the driver can end its run; later writes are refused.
            failure_ = e.what();
            DropAll();
        }
        stopped_ = true;
        resetDone_.notify_all();
        if (!stop_) wake_.wait(lock, [&] { return stop_; });
    }

    PcmHandle pcm_;
    PcmFormat format_;
    DoneCallback callback_;
    void* instance_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, resetDone_;
    WaveHeader* head_ = nullptr; // oldest block not yet completed
    WaveHeader* tail_ = nullptr;
    WaveHeader* writing_ = nullptr; // first block not yet wholly in the card's buffer
    std::uint32_t offset_ = 0;      // bytes of writing_ already in the card's buffer
    std::uint64_t framesWritten_ = 0;
    std::uint64_t resetRequests_ = 0, resetsDone_ = 0;
    std::uint64_t underruns_ = 0;
    bool ranDry_ = false; // the card played out all it had; more data now means a gap
    bool stop_ = false, stopped_ = false;
    std::string failure_; // non-empty once the device has failed
    std::thread thread_;
};

class AlsaService final : public Service {
public:
    explicit AlsaService(std::vector<AlsaDeviceName> devices) : devices_(std::move(devices)) {}

    int DeviceCount() override { return static_cast<int>(devices_.size()); }

    Result Capabilities(int device, DeviceCaps& caps) override {
        if (device < 0 || device >= DeviceCount()) return Result::BadDeviceId;
        caps.name = devices_[static_cast<std::size_t>(device)].description;
        caps.formats = 0xFFF; // rates and widths are converted by ALSA's plug layer
        caps.driverVersion = SND_LIB_VERSION;
        caps.channels = 2;
        return Result::Ok;
    }

    Result Query(int device, const PcmFormat& format) override {
        if (device < 0 || device >= DeviceCount()) return Result::BadDeviceId;
        if (format.formatTag != 1 || (format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
            format.channels < 1 || format.samplesPerSec < 1)
            return Result::BadFormat;
        return Result::Ok;
    }

    Result Open(int device, const PcmFormat& format, DoneCallback callback, void* instance,
                std::unique_ptr<OutputDevice>& out) override {
        Result r = Query(device, format);
        if (r != Result::Ok) return r;
        try {
            PcmHandle pcm = OpenPcm(devices_[static_cast<std::size_t>(device)].pcm, 0);
            Configure(pcm.get(), format);
            out = std::make_unique<AlsaDevice>(std::move(pcm), format, callback, instance);
            return Result::Ok;
        } catch (const AlsaError& e) {
            std::lock_guard lock(mutex_);
            lastError_ = e.what();
            return Result::NoDriver;
        }
    }

    std::string LastError() override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    std::vector<AlsaDeviceName> devices_;
    std::mutex mutex_;
    std::string lastError_;
};

} // namespace

std::unique_ptr<Service> MakeAlsaService(std::vector<AlsaDeviceName> devices) {
    return std::make_unique<AlsaService>(std::move(devices));
}

} // namespace nelvora::waveout
