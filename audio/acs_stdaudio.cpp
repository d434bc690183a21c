/*
 * Plays PCM through a wave-out service, the system's or a software one, by queueing pieces of the
 * sink's ring on the device. PrepareOutput opens the device and divides the ring into chunks; a
 * step then takes back finished headers, reads at most one chunk from the source and queues the
 * bytes it got. Headers move between a free list and a queue linked in playing order. OutputLock
 * guards the headers and the device handle, BufferLock the source and the ring; a step that needs
 * both takes BufferLock first, and other code has to keep that order.
 */
#include "acs_stdaudio.h"

#include <algorithm>
#include <mutex>

namespace nelvora {

namespace {

int gOutDevices = 0;
int gInDevices = 0;

// The output lock shared by all wave-out drivers: guards the header queues and device release,
// so that a CloseOutput from the main thread never interleaves with a step.
std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

// The software device of the "Software" driver, one for the process like the system service.
waveout::Service& SoftwareService() {
    static const std::unique_ptr<waveout::Service> service = waveout::MakeSoftwareService();
    return *service;
}

} // namespace

// The body runs once per process. The counts are 0 until then, so the count functions call this
// first, and a device that appears later does not change them.
void InitStdAudio() {
    static std::once_flag once;
    std::call_once(once, [] {
        gOutDevices = waveout::SystemService().DeviceCount();
        gInDevices = 0; // this platform offers no wave-in service
        if (gOutDevices > 0) detail::AppendAudioOut("Wavemapper", &TStdAudioOut::Create, 110);
        // Skipped when the system service is itself the software one, which would otherwise be
        // offered twice.
        if (!waveout::SystemServiceIsSoftware())
            detail::AppendAudioOut("Software", &TStdAudioOut::CreateSoftware, 0);
    });
}

int StdAudioOutDeviceCount() {
    InitStdAudio();
    return gOutDevices;
}

int StdAudioInDeviceCount() {
    InitStdAudio();
    return gInDevices;
}

// Results without a text of their own, Ok among them, give an empty string, which OutputStep takes
// as nothing to report.
std::string WaveOutErrorText(waveout::Result result) {
    switch (result) {
    case waveout::Result::InvalidHandle: return "Specified device handle is invalid";
    case waveout::Result::NoDriver: return "No device driver is present";
    case waveout::Result::NoMemory: return "Unable to allocate or lock memory";
    case waveout::Result::StillPlaying:
        return "The data block pointed to by the pwh parameter is still in the queue";
    case waveout::Result::Unprepared:
        return "The data block pointed to by the pwh parameter hasn't been prepared";
    default: return {};
    }
}

// A null service stands for the system service, which is looked up at each use. The pool has 4
// headers and PrepareOutput fills it by chunkCount_, so that count must not exceed 4.
TStdAudioOut::TStdAudioOut(TAcsComponent* owner, waveout::Service* service)
    : TAcsAudioOutDriver(owner), service_(service),
      pool_(std::make_unique<waveout::WaveHeader[]>(4)) {
    device_ = 0;
    Volume = 255;
    SetDelay(6);
    // Only recorded here; the ring gets this size when PrepareOutput runs.
    SetConfiguredBufferSize(32768);
}

TStdAudioOut::~TStdAudioOut() {
    // The thread closes its run through this class's CloseOutput, so it must be gone before the
    // members are destroyed.
    StopAndWait();
    std::lock_guard lock(OutputLock());
    ReleaseDevice();
}

std::unique_ptr<TAcsAudioOutDriver> TStdAudioOut::Create() {
    return std::make_unique<TStdAudioOut>();
}

std::unique_ptr<TAcsAudioOutDriver> TStdAudioOut::CreateSoftware() {
    return std::make_unique<TStdAudioOut>(nullptr, &SoftwareService());
}

waveout::Service& TStdAudioOut::Service() const {
    return service_ ? *service_ : waveout::SystemService();
}

bool TStdAudioOut::DeviceOpen() {
    std::lock_guard lock(OutputLock());
    return handle_ != nullptr;
}

waveout::PcmFormat TStdAudioOut::WaveFormat() {
    std::lock_guard lock(OutputLock());
    return format_;
}

// Adds the length of a finished block in seconds: 8192 bytes with a frame of 4 are 2048 frames,
// about 0.046 s at 44100 Hz. It takes no lock and relies on the atomic addition.
void TStdAudioOut::Completed(void* instance, waveout::WaveHeader* header) {
    auto* self = static_cast<TStdAudioOut*>(instance);
    if (self->playFrame_ <= 0 || self->playRate_ <= 0) return;
    self->timePlayed_.fetch_add(static_cast<double>(header->length / self->playFrame_) /
                                self->playRate_);
}

void TStdAudioOut::PrepareOutput() {
    TAcsCustomOutput::PrepareOutput();
    TAcsCustomInput* in = Input();
    const int channels = in->Channels(), bits = in->BitsPerSample(), rate = in->SampleRate();
    const int frame = channels * (bits / 8);
    frameSize_.store(frame);
    timePlayed_.store(0.0);
    const int device = Device();
    if (device < 0) throw EAcsException(ChannelNotAvailableText(device));
    {
        std::lock_guard lock(OutputLock());
        format_ = waveout::PcmFormat::Make(channels, rate, bits);
    }
    // Set before the device is opened, because Completed divides by them.
    playFrame_ = frame;
    playRate_ = rate;

    auto& service = Service();
    std::unique_ptr<waveout::OutputDevice> opened;
    // A format the device cannot play, or a device that will not open, ends the run silently.
    if (frame <= 0 || rate <= 0 || service.Query(device, format_) != waveout::Result::Ok ||
        service.Open(device, format_, &TStdAudioOut::Completed, this, opened) !=
            waveout::Result::Ok) {
        // This gives the source back. handle_ is still null, so the first OutputStep returns false
        // and the run ends the normal way.
        CloseOutput();
        return;
    }
    std::lock_guard lock(OutputLock());
    devicePaced_.store(opened->Paced());
    handle_ = std::move(opened);
    queuedCount_.store(0);
    int chunk = static_cast<int>(buffer_.Size() / chunkCount_);
    // Cut down to whole frames so that no block splits a sample: 8192 bytes with a frame of 6
    // become 8190.
    chunkSize_.store(chunk - chunk % frame);
    head_ = tail_ = nullptr;
    free_ = nullptr;
    // Counting down leaves pool_[0] at the front of the free list.
    for (int i = chunkCount_ - 1; i >= 0; --i) {
        pool_[i].next = free_;
        free_ = &pool_[i];
    }
    // Resizing the ring leaves the positions alone, so those of the last run could lie beyond a
    // smaller block.
    buffer_.Reset();
}

// The caller holds OutputLock. Headers are taken from the front until one is still playing, which
// keeps the queue in order. The result is the number of bytes still queued: two blocks of 8192
// give 16384.
int TStdAudioOut::ReclaimHeaders() {
    while (head_ && head_->Done()) {
        waveout::WaveHeader* h = head_;
        head_ = h->next;
        if (handle_) handle_->Unprepare(*h);
        h->next = free_;
        free_ = h;
        queuedCount_.fetch_sub(1);
    }
    // Otherwise the next QueueBlock would link its header behind one that is already on the free
    // list.
    if (!head_) tail_ = nullptr;
    int queued = 0;
    for (auto* h = head_; h; h = h->next)
        queued += static_cast<int>(h->length);
    return queued;
}

// The caller holds OutputLock. The header points straight into the ring, so those bytes must stay
// untouched until the block is done.
std::string TStdAudioOut::QueueBlock(std::byte* address, int length) {
    if (!handle_) return {}; // closed from the main thread meanwhile: nothing plays any more
    waveout::WaveHeader* h = free_;
    if (!h) throw EAcsException("wave header queue overflow");
    free_ = h->next;
    queuedCount_.fetch_add(1);
    h->data = address;
    h->length = static_cast<std::uint32_t>(length);
    h->flags.store(0);
    h->loops = 0;
    h->next = nullptr;
    waveout::Result result = handle_->Prepare(*h);
    // Linked even if Prepare failed, so that ReclaimHeaders finds the header and returns it to the
    // free list.
    if (tail_)
        tail_->next = h;
    else
        head_ = h;
    tail_ = h;
    if (result == waveout::Result::Ok) result = handle_->Write(*h);
    // A refused block counts as done, so it is reclaimed and the run can still end.
    if (result != waveout::Result::Ok) h->flags.fetch_or(waveout::kHeaderDone);
    return WaveOutErrorText(result);
}

bool TStdAudioOut::OutputStep(bool abort) {
    if (!Input() || abort || !ThreadRunning() || !active_.load()) return false;
    const int chunk = chunkSize_.load();
    int free;
    {
        std::lock_guard lock(OutputLock());
        if (!handle_) return false;
        // With 4 chunks of 8192 and 16384 bytes queued, 16384 are free.
        free = chunk * chunkCount_ - ReclaimHeaders();
        // True means try again after the delay. A prefetch amount of 24576 in a ring of 32768
        // holds back the next read until three quarters are free; the second test keeps a header
        // available when the blocks are short.
        if (PrefetchAmount() > free || queuedCount_.load() >= chunkCount_) return true;
    }
    std::string error;
    {
        BufferLockGuard guard(*this);
        TAcsCustomInput* in = Input();
        if (!in) return false;
        const std::int64_t size = buffer_.Size();
        const std::int64_t wp = buffer_.WritePosition, rp = buffer_.ReadPosition;
        // Limited by the distance from both positions to the end of the ring, so a block never
        // wraps: at position 28672 of 32768 at most 4096 bytes are read.
        const std::int64_t n = std::min<std::int64_t>({free, size - wp, size - rp, chunk});
        if (wp < 0 || wp + n > size)
            throw EAcsException("WP=" + std::to_string(wp) + "  Len=" + std::to_string(n) +
                                "  Size=" + std::to_string(size));
        if (rp < 0 || rp + n > size)
            throw EAcsException("RP=" + std::to_string(rp) + "  Len=" + std::to_string(n) +
                                "  Size=" + std::to_string(size));
        const int r = n > 0 ? in->ReadData(buffer_.Memory() + wp, static_cast<int>(n)) : 0;
        if (r <= 0) {
            if (queuedCount_.load() > 0) return true; // drain what plays, then end
            // Offline, the queue empties as soon as it is filled, so an empty source means only
            // that the producer has not caught up. The wait is short and ends with the next
            // block; it holds BufferLock, so the source cannot be swapped or freed meanwhile.
            if (n <= 0 || devicePaced_.load() || !in->MoreDataExpected()) return false;
            in->WaitForData(kDataWaitMs);
            return true;
        }
        // Both positions start at 0 and advance by the same r, so the block queued below is the
        // one just read. Reaching the end exactly leads back to 0.
        buffer_.WritePosition = wp + r >= size ? 0 : wp + r;
        {
            std::lock_guard lock(OutputLock());
            error = QueueBlock(buffer_.Memory() + rp, r);
        }
        buffer_.ReadPosition = rp + r >= size ? 0 : rp + r;
    }
    // Handled after both locks are released, so a handler may call methods that take them. With a
    // handler the run goes on after a refused block; without one the exception ends it.
    if (!error.empty()) {
        if (!OnThreadException) throw EAcsException(error);
        OnThreadException(this, EAcsException(error));
    }
    return true;
}

// The caller holds OutputLock. The headers are reclaimed while handle_ is still set, because
// ReclaimHeaders needs it to unprepare them. With no open device this does nothing.
void TStdAudioOut::ReleaseDevice() {
    if (!handle_) return;
    handle_->Reset();
    ReclaimHeaders(); // every header is done after the reset
    handle_->Close();
    handle_.reset();
}

void TStdAudioOut::CloseOutput() {
    {
        // The device lets go of its blocks before the source is ended, and the lock is dropped
        // before the base class calls into the source.
        std::lock_guard lock(OutputLock());
        ReleaseDevice();
    }
    TAcsCustomOutput::CloseOutput();
}

void TStdAudioOut::SetDevice(int index) {
    if (Active()) throw EAcsException(acs_strings::strbusy);
    const int count = DeviceCount();
    // With no device present any index is accepted and stored as 0.
    if (count < 1) {
        device_ = 0;
        return;
    }
    // Valid indexes end at count - 1: with 2 devices, index 2 is refused.
    if (index >= count) throw EAcsException(ChannelNotAvailableText(index));
    device_ = index; // a negative index is refused when the next run opens the device
}

// An explicit service is asked anew each time, while the system's count is the one taken at
// initialisation.
int TStdAudioOut::DeviceCount() {
    return service_ ? service_->DeviceCount() : StdAudioOutDeviceCount();
}

// An index out of range throws from DeviceInfo instead of giving an empty name.
std::string TStdAudioOut::DeviceName(int index) {
    TAcsDeviceInfo info;
    DeviceInfo(index, info);
    return info.DeviceName;
}

void TStdAudioOut::DeviceInfo(int index, TAcsDeviceInfo& info) {
    waveout::DeviceCaps caps;
    if (index < 0 || index >= DeviceCount() ||
        Service().Capabilities(index, caps) != waveout::Result::Ok)
        throw EAcsException(ChannelNotAvailableText(index));
    // The service counts mono 8, stereo 8, mono 16, stereo 16 per rate; the set puts mono 16
    // before stereo 8.
    static constexpr std::uint32_t kServiceOrder[3][4] = {
        {waveout::kFormat1M08, waveout::kFormat1M16, waveout::kFormat1S08, waveout::kFormat1S16},
        {waveout::kFormat2M08, waveout::kFormat2M16, waveout::kFormat2S08, waveout::kFormat2S16},
        {waveout::kFormat4M08, waveout::kFormat4M16, waveout::kFormat4S08, waveout::kFormat4S16},
    };
    std::uint16_t formats = 0;
    for (int rate = 0; rate < 3; ++rate)
        for (int kind = 0; kind < 4; ++kind)
            if (caps.formats & kServiceOrder[rate][kind])
                formats |= static_cast<std::uint16_t>(1u << (rate * 4 + kind));
    info.DeviceName = caps.name;
    info.Formats = formats;
    info.DriverVersion = static_cast<std::int32_t>(caps.driverVersion);
    // Any channel count other than 1 is reported as stereo.
    info.Stereo = caps.channels != 1;
}

} // namespace nelvora
