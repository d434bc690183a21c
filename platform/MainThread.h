#pragma once
// Calls that other threads hand to the main thread. The main thread runs them whenever it
// processes messages (ProcessMessages, or the Qt event loop once the Qt layer serves the queue),
// so a worker that calls Synchronize advances only while the main thread processes messages.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nelvora {

class MainThreadQueue {
public:
    // The process-wide queue; its main thread is the first thread that asked for it, until
    // BindToCurrentThread names another.
    static MainThreadQueue& Instance();

    void BindToCurrentThread();
    bool OnMainThread() const;

    // Runs fn on the main thread and blocks until it has run. On the main thread it runs at
    // once. An exception thrown by fn is rethrown to the caller.
    void Synchronize(const std::function<void()>& fn);

    // Queues fn for the main thread without waiting.
    void Post(std::function<void()> fn);

    // Runs every call queued so far, in order. Main thread only. Returns how many ran.
    std::size_t RunPending();

    // Blocks the main thread until a call is queued or timeoutMs passes; true when one is there.
    bool WaitForWork(int timeoutMs);

    // Called from the queuing thread whenever a call is queued, so an event loop can wake up.
    void SetWakeup(std::function<void()> wake);

private:
    struct Call {
        std::function<void()> fn;
        std::shared_ptr<struct CallState> state; // null for posted calls
    };
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Call> calls_;
    std::function<void()> wake_;
    std::thread::id mainId_ = std::this_thread::get_id();
};

// Processes pending window messages and runs queued calls. Without a window toolkit it only runs
// the queued calls; the Qt layer installs a processor that also runs Qt's pending events.
void ProcessMessages();
void SetMessageProcessor(std::function<void()> processor);

} // namespace nelvora
