#pragma once
// Calls that other threads hand to the main thread. The main thread runs them whenever it
// processes messages (ProcessMessages, or the Qt event loop once the Qt layer serves the queue),
// so a worker that calls Synchronize advances only while the main thread processes messages.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nelvora {

class MainThreadQueue {
public:
    MainThreadQueue();
    ~MainThreadQueue(); // shuts the queue down, so no caller is left waiting
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // The process-wide queue; its main thread is the first thread that asked for it, until
    // BindToCurrentThread names another.
    static MainThreadQueue& Instance();

    void BindToCurrentThread();
    bool OnMainThread() const;

    // Runs fn on the main thread and blocks until it has run; true then. On the main thread it
    // runs at once. An exception thrown by fn is rethrown to the caller. Once the queue is shut
    // down nobody is left to run fn: the call is dropped and returns false, and so does a call
    // still waiting when the queue shuts down. The round trip allocates nothing, because the
    // output thread makes it after every step.
    bool Synchronize(const std::function<void()>& fn);

    // Queues fn for the main thread without waiting; dropped once the queue is shut down.
    void Post(std::function<void()> fn);

    // Runs every call queued so far, in order. Main thread only. Returns how many ran.
    std::size_t RunPending();

    // Blocks the main thread until a call is queued or timeoutMs passes; true when one is there.
    // Returns false at once when the queue is shut down.
    bool WaitForWork(int timeoutMs);

    // Called from the queuing thread whenever a call is queued, so an event loop can wake up.
    // Once SetWakeup returns, the previous function is no longer called.
    void SetWakeup(std::function<void()> wake);

    // Drops every queued call, releases every caller waiting in Synchronize, and drops the calls
    // queued later. For the end of the program, when the main thread no longer serves the queue.
    void Shutdown();

private:
    struct Call {
        std::function<void()> posted;      // a posted call, owned by the queue
        struct WaitSlot* waiter = nullptr; // a synchronized call: its waiting caller's slot
        std::uint64_t seq = 0;
    };
    // The queued calls, a ring that keeps its storage, so queuing allocates only to grow.
    void PushLocked(Call call);
    Call PopLocked();
    void Wake();

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<Call> ring_;
    std::size_t head_ = 0, count_ = 0;
    std::uint64_t nextSeq_ = 0;
    bool shutDown_ = false;
    std::thread::id mainId_ = std::this_thread::get_id();
    std::mutex wakeMutex_; // held while wake_ runs, so SetWakeup can retire it safely
    std::function<void()> wake_;
};

// Processes pending window messages and runs queued calls. Without a window toolkit it only runs
// the queued calls; the Qt layer installs a processor that also runs Qt's pending events.
void ProcessMessages();
void SetMessageProcessor(std::function<void()> processor);

} // namespace nelvora
