/*
 * Runs playback as a pull chain in which a sink's own thread reads PCM bytes from a source. Run
 * starts the thread, whose body calls PrepareOutput, repeats OutputStep until it returns false or
 * the thread is terminated, then calls EndOutput and has the main thread run the closing events.
 * The buffer lock keeps reads of the source apart from its replacement and from a resize of the
 * ring. The output thread may itself be waiting for the main thread, so the main thread serves its
 * queue while it waits for the thread to finish. Run and Stop put that wait off when they are
 * called inside one of the sink's own events.
 */
#include "acs_classes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "MainThread.h"

namespace nelvora {

// The message constant must keep its "%d": the two characters found there are replaced, so index 3
// gives "Channel 3 is not available".
std::string ChannelNotAvailableText(int index) {
    std::string text(acs_strings::strchannelnotavailable);
    text.replace(text.find("%d"), 2, std::to_string(index));
    return text;
}

// ---------------------------------------------------------------------------- TAcsAudioBuffer

void TAcsAudioBuffer::SetSize(std::int64_t size) {
    // Without this clamp the cast below would turn a negative size into a huge unsigned one.
    if (size < 0) size = 0;
    data_.assign(static_cast<std::size_t>(size), std::byte{0});
    data_.shrink_to_fit();
    // Stored last, with release, so a thread that loads this size through Size also sees the block
    // it belongs to.
    size_.store(size, std::memory_order_release);
}

// Moves both positions back to the start; the block and its size stay as they are.
void TAcsAudioBuffer::Reset() {
    ReadPosition = 0;
    WritePosition = 0;
    fillCount_ = 0;
}

// ---------------------------------------------------------------------------- TAcsCustomInput

TAcsCustomInput::TAcsCustomInput(TAcsComponent* owner) : TAcsComponent(owner) {}

// If a concrete source has detached already, the sink list is empty and this second call does
// nothing.
TAcsCustomInput::~TAcsCustomInput() {
    DetachFromSinks();
}

// Position counts bytes here: 176400 bytes at 44100 Hz, 16 bits and 2 channels give 176400 / 44100
// / 2 / 2 = 1 second.
double TAcsCustomInput::PositionTime() {
    int rate = SampleRate(), bits = BitsPerSample(), channels = Channels();
    if (rate <= 0 || bits <= 0 || channels <= 0) return 0.0;
    int bytes = bits / 8;
    // A depth below 8 bits comes out as 0 whole bytes, which must not reach the division.
    if (bytes <= 0) return 0.0;
    return static_cast<double>(Position()) / rate / bytes / channels;
}

// A negative size is ignored. The staging ring follows at the next BeginStream, which creates it
// with the size recorded here.
void TAcsCustomInput::SetStagingSize(int n) {
    if (n >= 0) {
        stagingSize_ = n;
        staging_.resize(static_cast<std::size_t>(n));
    }
}

int TAcsCustomInput::ReadData(void*, int) {
    return 0;
}

void TAcsCustomInput::Reset() {
    EndStream();
    busy_.store(false);
}

// Throws before it changes anything, so a source that is already streaming keeps its position and
// ring. EndStream has to come before the next BeginStream.
void TAcsCustomInput::BeginStream() {
    if (busy_.load()) throw EAcsException(acs_strings::strbusy);
    busy_.store(true);
    position_.store(0);
    stagingRing_ = std::make_unique<TAcsAudioBuffer>();
    stagingRing_->SetSize(stagingSize_);
}

// A repeated call changes nothing, which matters because a run whose device did not open closes
// its output twice.
void TAcsCustomInput::EndStream() {
    stagingRing_.reset();
    busy_.store(false);
}

void TAcsCustomInput::AddSink(TAcsCustomOutput* sink) {
    std::lock_guard lock(sinksMutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void TAcsCustomInput::RemoveSink(TAcsCustomOutput* sink) {
    std::lock_guard lock(sinksMutex_);
    std::erase(sinks_, sink);
}

void TAcsCustomInput::DetachFromSinks() {
    // The list is taken out under the lock and walked without it: InputRemoved leads through
    // SetInput and AttachInput back to RemoveSink, which takes the same non-recursive mutex and
    // would deadlock.
    std::vector<TAcsCustomOutput*> sinks;
    {
        std::lock_guard lock(sinksMutex_);
        sinks.swap(sinks_);
    }
    for (auto* sink : sinks)
        sink->InputRemoved(this);
}

// ---------------------------------------------------------------------------- TAcsOutThread

TAcsOutThread::TAcsOutThread(TAcsCustomOutput* parent, int delay, ExceptionCallback onException)
    : Delay(delay), onException_(std::move(onException)), parent_(parent) {}

TAcsOutThread::~TAcsOutThread() {
    Terminate();
    Join();
}

void TAcsOutThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TAcsOutThread::Terminate() {
    {
        // The flag changes under the mutex so that it cannot fall between a waiter's test of its
        // condition and its going to sleep; the notification would then be lost and a suspended
        // thread would sleep on.
        std::lock_guard lock(mutex_);
        terminated_.store(true);
    }
    wake_.notify_all();
}

void TAcsOutThread::Join() {
    if (thread_.joinable()) thread_.join();
}

// Needs no notification: Execute looks at the flag at the top of its loop, so a step in progress
// is still completed.
void TAcsOutThread::Suspend() {
    suspended_.store(true);
}

void TAcsOutThread::Resume() {
    {
        std::lock_guard lock(mutex_);
        suspended_.store(false);
    }
    wake_.notify_all();
}

// Ends early on Terminate, so stopping does not have to sit out the delay. A wake-up from Resume
// finds the condition false and the wait goes on.
void TAcsOutThread::Pause(int ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return terminated_.load(); });
}

void TAcsOutThread::Execute() {
    TAcsCustomOutput* p = parent_;
    // Reports first, then sets the flag that ends the loop; the closing part of Execute still runs
    // after a failure.
    auto fail = [&](const std::exception& e) {
        onException_(e);
        Terminate();
    };
    auto guarded = [&](auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            fail(e);
        } catch (...) {
            fail(EAcsException("unknown failure on the output thread"));
        }
    };
    // If this throws, the thread is already terminated when the loop tests it, so no step runs
    // without a prepared output.
    guarded([&] { p->PrepareOutput(); });
    while (!Terminated()) {
        if (suspended_.load()) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !suspended_.load() || terminated_.load(); });
            // Goes back to the loop test, since the wait also ends on termination.
            continue;
        }
        guarded([&] {
            int delay = Delay.load();
            if (delay > 0) Pause(delay);
            if (!p->OutputStep(false))
                Terminate();
            else if (p->OnProgress)
                p->SynchronizeEvent([p] {
                    if (p->OnProgress) p->OnProgress(p);
                });
        });
    }
    // After a failure HandleException has already closed the output and cleared active_, so
    // EndOutput finds nothing to do.
    guarded([&] { p->EndOutput(); });
    // Dropouts and a failed device are told before the end, so the learner reads them with it.
    if (p->OnRunIncidents) {
        try {
            const TAcsRunIncidents incidents = p->RunIncidents();
            if (incidents.Any())
                p->SynchronizeEvent([p, &incidents] {
                    if (p->OnRunIncidents) p->OnRunIncidents(p, incidents);
                });
        } catch (...) {
            // As for OnDone below: nobody is left to report to.
        }
    }
    if (p->OnDone) {
        try {
            p->SynchronizeEvent([p] {
                if (p->OnDone) p->OnDone(p);
            });
        } catch (...) {
            // A failing OnDone handler has nobody left to report to: the run is over.
        }
    }
    // Set after the last event has been delivered. WaitForThread polls this flag and joins only
    // then, because a plain join on the main thread would block the very events the thread is
    // waiting for.
    finished_.store(true);
}

// ---------------------------------------------------------------------------- TAcsCustomOutput

TAcsCustomOutput::TAcsCustomOutput(TAcsComponent* owner) : TAcsComponent(owner) {
    buffer_.SetSize(configuredBufferSize_.load());
}

TAcsCustomOutput::~TAcsCustomOutput() {
    StopAndWait();
    // Without this the source would keep a pointer to the destroyed sink and call InputRemoved on
    // it later.
    if (auto* in = input_.load()) in->RemoveSink(this);
}

void TAcsCustomOutput::StopAndWait() {
    if (thread_) {
        // Terminate comes before Resume, so a paused thread wakes with the end already marked and
        // does not play another step.
        thread_->Terminate();
        thread_->Resume();
        // Ownership moves to a local first, because handlers served during the wait may call Run
        // or Stop, which work on thread_.
        auto t = std::move(thread_);
        WaitForThread(*t);
    }
    for (auto& t : retired_) {
        t->Terminate();
        t->Resume();
        WaitForThread(*t);
    }
    retired_.clear();
}

void TAcsCustomOutput::WaitForThread(TAcsOutThread& thread) {
    auto& queue = MainThreadQueue::Instance();
    bool onMain = queue.OnMainThread();
    std::exception_ptr error;
    // The thread may be waiting for the main thread to run its OnProgress or OnDone, so the
    // main thread keeps serving the queue while it waits.
    while (!thread.Finished()) {
        if (onMain) {
            try {
                queue.RunPending();
            } catch (...) {
                // The first exception from the queued work is kept and rethrown after the join, so
                // a failing callback cannot leave the thread running unattended.
                if (!error) error = std::current_exception();
            }
            queue.WaitForWork(1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    thread.Join();
    if (error) std::rethrow_exception(error);
}

void TAcsCustomOutput::ReapThread() {
    // Threads set aside during an event are joined once they have finished; the others stay for a
    // later call.
    std::erase_if(retired_, [](const std::unique_ptr<TAcsOutThread>& t) {
        if (!t->Finished()) return false;
        t->Join();
        return true;
    });
    if (!thread_) return;
    if (inEvent_) { // the thread waits for the event we are in: release it later
        retired_.push_back(std::move(thread_));
        return;
    }
    auto t = std::move(thread_);
    WaitForThread(*t);
}

void TAcsCustomOutput::SynchronizeEvent(const std::function<void()>& fn) {
    MainThreadQueue::Instance().Synchronize([this, &fn] {
        // The previous value is restored, not simply false: when a handler serves the queue and a
        // second event runs inside the first, the outer one is still in progress afterwards.
        bool outer = inEvent_;
        inEvent_ = true;
        try {
            fn();
        } catch (...) {
            inEvent_ = outer;
            throw;
        }
        inEvent_ = outer;
    });
}

void TAcsCustomOutput::AcquireBufferLock() {
    while (!TryBufferLock())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads until less than one frame of room is left: with 10 bytes and a frame of 4, reads of 4 and
// 4 leave 2 and the loop ends. An empty read sets eof; otherwise the caller's value is left alone.
int TAcsCustomOutput::FillBuffer(bool& eof) {
    TAcsCustomInput* in = Input();
    if (!in) return 0;
    while (!TryBufferLock()) {
    }
    std::int64_t size = buffer_.Size();
    std::int64_t sum = 0;
    // An unknown format gives -1 * (-1 / 8) = 0, so the frame is raised to 1 byte.
    int frame = std::max(1, in->Channels() * (in->BitsPerSample() / 8));
    do {
        if (sum >= size) break;
        int r = in->ReadData(buffer_.Memory() + sum, static_cast<int>(size - sum));
        if (r <= 0) {
            eof = true;
            break;
        }
        sum += r;
    } while (size - sum >= frame);
    ReleaseBufferLock();
    return static_cast<int>(sum);
}

int TAcsCustomOutput::FillBufferOnce() {
    TAcsCustomInput* in = Input();
    if (!in) return 0;
    BufferLockGuard guard(*this);
    buffer_.Reset();
    int r = in->ReadData(buffer_.Memory(), static_cast<int>(buffer_.Size()));
    // A negative result goes back to the caller unchanged, but must not become a position.
    buffer_.WritePosition = std::max(r, 0);
    return r;
}

TThreadPriority TAcsCustomOutput::Priority() {
    return thread_ ? thread_->Priority.load() : TThreadPriority::tpNormal;
}

void TAcsCustomOutput::SetPriority(TThreadPriority priority) {
    // Only recorded: a desktop process may not raise its threads' scheduling class.
    if (thread_) thread_->Priority.store(priority);
}

// Keeps input_ and the source's sink list in step, so a source that goes away reaches the sinks
// that still use it.
void TAcsCustomOutput::AttachInput(TAcsCustomInput* input) {
    TAcsCustomInput* old = input_.load();
    if (old == input) return;
    if (old) old->RemoveSink(this);
    input_.store(input);
    if (input) input->AddSink(this);
}

void TAcsCustomOutput::SetInput(TAcsCustomInput* input) {
    if (!Active()) {
        AttachInput(input);
        return;
    }
    // Exchange during a run: the new source is started before the thread can see it.
    if (input) input->BeginStream();
    TAcsCustomInput* old;
    {
        BufferLockGuard guard(*this);
        old = input_.load();
        AttachInput(input);
    }
    // Ended after the exchange, when a step that fetches Input under the lock can no longer reach
    // the old source.
    if (old && old != input) old->EndStream();
}

void TAcsCustomOutput::InputRemoved(TAcsCustomInput* input) {
    // A source that has already been replaced must not take the current one away.
    if (input_.load() == input) SetInput(nullptr);
}

void TAcsCustomOutput::EndOutput() {
    if (active_.load()) {
        threadRunning_.store(false);
        CloseOutput();
        // Cleared last, so Run does not start a new run while CloseOutput is still at work.
        active_.store(false);
    }
}

double TAcsCustomOutput::TimeElapsed() {
    TAcsCustomInput* in = Input();
    if (!in) return 0.0;
    double bytesPerSecond =
        static_cast<double>(in->BitsPerSample() / 8) * in->Channels() * in->SampleRate();
    if (bytesPerSecond <= 0) return 0.0;
    // Rounded to whole seconds: 264600 bytes at 176400 bytes per second are 1.5 and give 2.
    return std::round(in->Position() / bytesPerSecond);
}

int TAcsCustomOutput::Status() {
    // Tested first, so a suspended flag left on the thread of an ended run is not reported as
    // paused.
    if (!Active()) return 3;
    if (thread_ && thread_->Suspended()) return 2;
    return 1;
}

int TAcsCustomOutput::Delay() {
    return thread_ ? thread_->Delay.load() : delay_.load();
}

void TAcsCustomOutput::SetDelay(int ms) {
    if (ms > 1000) return;
    // Kept for later runs as well as passed to the current thread, which reads it before its next
    // step. Zero or less means no pause.
    delay_.store(ms);
    if (thread_) thread_->Delay.store(ms);
}

// Reached from the output thread when a step fails and from Run when the thread cannot be started;
// OnThreadException is called on that same thread. An error while closing is dropped, so the
// handler gets the original one.
void TAcsCustomOutput::HandleException(const std::exception& e) {
    // BufferLock needs no clearing here: its guard released it when the failing step unwound.
    if (Status() != 3) {
        try {
            CloseOutput();
        } catch (...) {
        }
    }
    threadRunning_.store(false);
    active_.store(false);
    if (OnThreadException) OnThreadException(this, e);
}

int TAcsCustomOutput::BufferSize() {
    return static_cast<int>(buffer_.Size());
}

void TAcsCustomOutput::SetBufferSize(int size) {
    if (size < 1) return;
    // The lock is not recursive: a caller that already holds it would wait here forever.
    BufferLockGuard guard(*this);
    buffer_.SetSize(size);
}

void TAcsCustomOutput::PrepareOutput() {
    TAcsCustomInput* in = Input();
    if (!in) throw EAcsException(acs_strings::strinputnotassigned);
    SetBufferSize(ConfiguredBufferSize());
    in->BeginStream();
    TAcsPrefetchMode mode = PrefetchMode();
    // Auto means a quarter: a ring of 16384 bytes gives an amount of 4096, while pmFetch3_4 would
    // give 12288.
    if (mode == TAcsPrefetchMode::pmAuto) mode = TAcsPrefetchMode::pmFetch1_4;
    std::int64_t s = buffer_.Size();
    std::int64_t amount = 0;
    switch (mode) {
    case TAcsPrefetchMode::pmFetch3_4: amount = (s / 4) * 3; break;
    case TAcsPrefetchMode::pmFetch1_2: amount = s / 2; break;
    case TAcsPrefetchMode::pmFetch1_4: amount = s / 4; break;
    case TAcsPrefetchMode::pmFetch1_8: amount = s / 8; break;
    case TAcsPrefetchMode::pmNone:
    case TAcsPrefetchMode::pmAuto: break;
    }
    prefetchAmount_.store(static_cast<int>(amount));
}

void TAcsCustomOutput::CloseOutput() {
    if (TAcsCustomInput* in = Input()) in->EndStream();
}

void TAcsCustomOutput::Run() {
    if (Active()) return;
    if (!Input()) throw EAcsException(acs_strings::strinputnotassigned);
    ReapThread();
    if (Active()) return; // an OnDone handler served while reaping started a new run
    ReleaseBufferLock();
    // Both flags must be set before Start, since a step that finds either one cleared may end the
    // run at once.
    active_.store(true);
    try {
        thread_ = std::make_unique<TAcsOutThread>(
            this, delay_.load(), [this](const std::exception& e) { HandleException(e); });
        thread_->Priority.store(priority_);
        threadRunning_.store(true);
        thread_->Start();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TAcsCustomOutput::Stop() {
    if (!thread_) return;
    thread_->Terminate();
    thread_->Resume();
    // Inside this sink's own event the thread is waiting for us; it ends once the event
    // returns, and is released at the next Run, Stop or destruction.
    if (inEvent_) return;
    auto t = std::move(thread_);
    WaitForThread(*t);
}

void TAcsCustomOutput::Pause() {
    if (thread_) thread_->Suspend();
}

void TAcsCustomOutput::Resume() {
    if (thread_) thread_->Resume();
}

} // namespace nelvora
