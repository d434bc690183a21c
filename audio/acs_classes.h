#pragma once
// The audio pipeline's base: a pull chain of a source (TAcsCustomInput) that hands out raw PCM
// bytes on request and a sink (TAcsCustomOutput) whose own output thread (TAcsOutThread) pulls
// them from its Input step by step, with the sink's ring buffer (TAcsAudioBuffer) and the
// pipeline's exception class.
//
// Threads: the main thread calls Run, Stop, Pause, Resume, SetInput and the property writes; the
// output thread runs PrepareOutput, OutputStep, EndOutput/CloseOutput and the source's ReadData,
// and has the main thread run OnProgress, OnRunIncidents and OnDone (MainThreadQueue::Synchronize).
// Assign the events while the sink is idle.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nelvora {

// Message texts of the pipeline.
namespace acs_strings {
inline constexpr std::string_view strbusy = "The component is busy";
inline constexpr std::string_view strinputnotassigned = "Input not Assigned";
inline constexpr std::string_view strchannelnotavailable = "Channel %d is not available";
inline constexpr std::string_view strcoudntloadlib = "Library %s could not be loaded.";
inline constexpr std::string_view strstreamnotopen = "The Stream is not opened";
inline constexpr std::string_view strfilenamenotassigned = "Filename not Assigned";
} // namespace acs_strings

class EAcsException : public std::runtime_error {
public:
    explicit EAcsException(std::string_view message) : std::runtime_error(std::string(message)) {}
};

// "Channel %d is not available" for the given index.
std::string ChannelNotAvailableText(int index);

// The component model the pipeline needs: a name and an owner (for messages and event senders).
// Lifetimes are the holder's business.
class TAcsComponent {
public:
    explicit TAcsComponent(TAcsComponent* owner = nullptr) : owner_(owner) {}
    virtual ~TAcsComponent() = default;
    TAcsComponent(const TAcsComponent&) = delete;
    TAcsComponent& operator=(const TAcsComponent&) = delete;

    TAcsComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    TAcsComponent* owner_;
    std::string name_;
};

using TNotifyEvent = std::function<void(TAcsComponent* sender)>;
using TAcsOutputDoneEvent = std::function<void(TAcsComponent* sender)>;
using TAcsOutputProgressEvent = std::function<void(TAcsComponent* sender)>;
using TAcsThreadExceptionEvent =
    std::function<void(TAcsComponent* sender, const std::exception& e)>;

// What the device did wrong during a run, for the learner: the dropouts it repaired (underruns)
// and the failure that ended the run early, if one did.
struct TAcsRunIncidents {
    std::uint64_t underruns = 0;
    std::string failure; // empty: the device did not fail
    bool Any() const { return underruns > 0 || !failure.empty(); }
    bool operator==(const TAcsRunIncidents&) const = default;
};
using TAcsRunIncidentsEvent =
    std::function<void(TAcsComponent* sender, const TAcsRunIncidents& incidents)>;

enum class TAcsPrefetchMode : std::uint8_t {
    pmAuto,
    pmNone,
    pmFetch3_4,
    pmFetch1_2,
    pmFetch1_4,
    pmFetch1_8
};

enum class TThreadPriority : std::uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

// One contiguous block of Size bytes used as a ring by the sinks: data goes from the source to
// WritePosition and from ReadPosition to the destination.
class TAcsAudioBuffer {
public:
    std::byte* Memory() { return data_.data(); }
    std::int64_t Size() const { return size_.load(std::memory_order_acquire); }
    // Reallocates the block (contents are not kept); the positions are left as they are.
    void SetSize(std::int64_t size);
    void Reset();

    std::int64_t ReadPosition = 0;
    std::int64_t WritePosition = 0;

private:
    std::vector<std::byte> data_;
    std::atomic<std::int64_t> size_{0};
    std::int64_t fillCount_ = 0;
};

class TAcsCustomOutput;

class TAcsCustomInput : public TAcsComponent {
public:
    explicit TAcsCustomInput(TAcsComponent* owner = nullptr);
    ~TAcsCustomInput() override;

    virtual int BitsPerSample() { return -1; }
    virtual int Channels() { return -1; }
    virtual int SampleRate() { return -1; }
    virtual std::int32_t Position() { return position_.load(); }
    // Seconds of audio in Position; 0 while the format is unknown.
    virtual double PositionTime();
    virtual void SetStagingSize(int n);
    // Copies at most bufferSize bytes of whole samples to buffer and returns how many; 0 means
    // that nothing is available at this moment. Called on the sink's output thread; never blocks.
    virtual int ReadData(void* buffer, int bufferSize);
    // Whether a source that has nothing at this moment still expects more, because its producer
    // is still at work. A sink whose destination does not keep real time (offline rendering)
    // asks this on an empty read and waits for the data instead of taking the gap for the end.
    // The base has no producer.
    virtual bool MoreDataExpected() { return false; }
    // Output thread: waits at most timeoutMs until data may have arrived or no more is expected.
    virtual void WaitForData(int /*timeoutMs*/) {}
    virtual void Reset();
    virtual void BeginStream();
    virtual void EndStream();

    bool Busy() const { return busy_.load(); }

protected:
    // Tells the sinks that use this source that it is going away; concrete sources call it first
    // thing in their destructor, while their own parts are still whole.
    void DetachFromSinks();

    std::atomic<std::int32_t> position_{0};
    std::atomic<bool> busy_{false};
    std::vector<std::byte> staging_;
    int stagingSize_ = 0;
    std::unique_ptr<TAcsAudioBuffer> stagingRing_;

private:
    friend class TAcsCustomOutput;
    void AddSink(TAcsCustomOutput* sink);
    void RemoveSink(TAcsCustomOutput* sink);

    std::mutex sinksMutex_;
    std::vector<TAcsCustomOutput*> sinks_;
};

// The output thread of one playback run.
class TAcsOutThread {
public:
    using ExceptionCallback = std::function<void(const std::exception& e)>;

    TAcsOutThread(TAcsCustomOutput* parent, int delay, ExceptionCallback onException);
    ~TAcsOutThread(); // joins

    void Start();
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // The thread body has returned (its last synchronized call has run).
    bool Finished() const { return finished_.load(); }
    void Join();
    void Suspend();
    void Resume();
    bool Suspended() const { return suspended_.load(); }

    TAcsCustomOutput* Parent() const { return parent_; }
    std::atomic<int> Delay;
    std::atomic<TThreadPriority> Priority{TThreadPriority::tpNormal};

private:
    void Execute();
    void Pause(int ms);

    ExceptionCallback onException_;
    TAcsCustomOutput* parent_;
    std::atomic<bool> terminated_{false}, finished_{false}, suspended_{false};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::thread thread_;
};

class TAcsCustomOutput : public TAcsComponent {
public:
    explicit TAcsCustomOutput(TAcsComponent* owner = nullptr);
    ~TAcsCustomOutput() override;

    // Fills the whole ring from Input; eof is set when the source had nothing more.
    virtual int FillBuffer(bool& eof);
    virtual int FillBufferOnce();
    virtual TThreadPriority Priority();
    virtual void SetPriority(TThreadPriority priority);
    virtual void SetInput(TAcsCustomInput* input);
    virtual void EndOutput();
    virtual bool Active() { return active_.load(); }
    virtual double TimeElapsed();
    // 1 playing, 2 paused, 3 idle.
    virtual int Status();
    virtual int Delay();
    // Milliseconds to sleep before each step; values above 1000 are ignored.
    virtual void SetDelay(int ms);
    virtual void HandleException(const std::exception& e);
    virtual int BufferSize();
    // Resizes the ring; values below 1 are ignored. ConfiguredBufferSize is not changed.
    virtual void SetBufferSize(int size);
    virtual void PrepareOutput();
    // One step of the output; false ends the run.
    virtual bool OutputStep(bool abort) = 0;
    virtual void CloseOutput();
    virtual void Run();
    virtual void Stop();
    virtual void Pause();
    virtual void Resume();
    // The incidents of the current run (or of the last one, once it has ended); a sink without
    // a device has none. Any thread.
    virtual TAcsRunIncidents RunIncidents() { return {}; }

    TAcsCustomInput* Input() const { return input_.load(); }
    TAcsPrefetchMode PrefetchMode() const { return prefetchMode_.load(); }
    void SetPrefetchMode(TAcsPrefetchMode mode) { prefetchMode_.store(mode); }
    int PrefetchAmount() const { return prefetchAmount_.load(); }
    int ConfiguredBufferSize() const { return configuredBufferSize_.load(); }
    bool ThreadRunning() const { return threadRunning_.load(); }
    TAcsOutThread* Thread() const { return thread_.get(); }

    TAcsOutputDoneEvent OnDone;
    TAcsOutputProgressEvent OnProgress;
    TAcsThreadExceptionEvent OnThreadException;
    // Called on the main thread at the end of a run that had incidents, before OnDone.
    TAcsRunIncidentsEvent OnRunIncidents;

protected:
    friend class TAcsCustomInput;
    friend class TAcsOutThread;

    // Called by a source that is going away.
    virtual void InputRemoved(TAcsCustomInput* input);
    // Ends a run in progress and waits for its thread; every concrete sink calls it first thing
    // in its destructor, so the thread never steps on a half-destroyed sink.
    void StopAndWait();

    // BufferLock: serialises reading from Input against replacing Input or resizing the ring.
    bool TryBufferLock() { return !bufferLock_.exchange(true, std::memory_order_acquire); }
    void AcquireBufferLock(); // sleeps 1 ms between attempts
    void ReleaseBufferLock() { bufferLock_.store(false, std::memory_order_release); }
    class BufferLockGuard {
    public:
        explicit BufferLockGuard(TAcsCustomOutput& out) : out_(out) { out_.AcquireBufferLock(); }
        ~BufferLockGuard() { out_.ReleaseBufferLock(); }
        BufferLockGuard(const BufferLockGuard&) = delete;
        BufferLockGuard& operator=(const BufferLockGuard&) = delete;

    private:
        TAcsCustomOutput& out_;
    };

    void SetConfiguredBufferSize(int size) { configuredBufferSize_.store(size); }
    // Runs fn on the main thread and waits, noting that the main thread is inside this sink's
    // event (Stop and Run must not wait for the thread from there).
    void SynchronizeEvent(const std::function<void()>& fn);

    std::atomic<bool> active_{false};
    std::atomic<bool> threadRunning_{false};
    std::atomic<int> delay_{0};
    std::atomic<TAcsCustomInput*> input_{nullptr};
    std::atomic<bool> bufferLock_{false};
    std::atomic<int> frameSize_{0};
    std::atomic<int> configuredBufferSize_{16384};
    TAcsAudioBuffer buffer_;
    std::atomic<TAcsPrefetchMode> prefetchMode_{TAcsPrefetchMode::pmAuto};
    std::atomic<int> prefetchAmount_{0};
    TThreadPriority priority_ = TThreadPriority::tpNormal;

    // Records the source (and registers for its removal) without any exchange.
    void AttachInput(TAcsCustomInput* input);

private:
    // Waits for the thread of the last run to finish while serving the main-thread queue.
    void WaitForThread(TAcsOutThread& thread);
    // Releases the thread of a run that ended by itself (or keeps it for later when the main
    // thread is inside this sink's event).
    void ReapThread();

    std::unique_ptr<TAcsOutThread> thread_;
    std::vector<std::unique_ptr<TAcsOutThread>> retired_;
    bool inEvent_ = false; // main thread only
};

} // namespace nelvora
