#include "MainThread.h"

#include <chrono>

namespace nelvora {

struct CallState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr error;
};

MainThreadQueue& MainThreadQueue::Instance() {
    static MainThreadQueue queue;
    return queue;
}

void MainThreadQueue::BindToCurrentThread() {
    std::lock_guard lock(mutex_);
    mainId_ = std::this_thread::get_id();
}

bool MainThreadQueue::OnMainThread() const {
    std::lock_guard lock(mutex_);
    return mainId_ == std::this_thread::get_id();
}

void MainThreadQueue::Synchronize(const std::function<void()>& fn) {
    if (OnMainThread()) {
        fn();
        return;
    }
    auto state = std::make_shared<CallState>();
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{fn, state});
        wake = wake_;
    }
    queued_.notify_all();
    if (wake) wake();
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished; });
    if (state->error) std::rethrow_exception(state->error);
}

void MainThreadQueue::Post(std::function<void()> fn) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{std::move(fn), nullptr});
        wake = wake_;
    }
    queued_.notify_all();
    if (wake) wake();
}

std::size_t MainThreadQueue::RunPending() {
    std::deque<Call> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(calls_);
    }
    std::exception_ptr postedError;
    for (auto& call : batch) {
        std::exception_ptr error;
        try {
            call.fn();
        } catch (...) {
            error = std::current_exception();
        }
        if (call.state) {
            {
                std::lock_guard lock(call.state->mutex);
                call.state->finished = true;
                call.state->error = error;
            }
            call.state->done.notify_all();
        } else if (error && !postedError) {
            postedError = error;
        }
    }
    // A posted call has nobody waiting for it, so its failure is the main thread's; it is raised
    // only after the whole batch ran, so no waiting caller is left behind.
    if (postedError) std::rethrow_exception(postedError);
    return batch.size();
}

bool MainThreadQueue::WaitForWork(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return !calls_.empty(); });
}

void MainThreadQueue::SetWakeup(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

namespace {
std::mutex processorMutex;
std::function<void()>& Processor() {
    static std::function<void()> processor;
    return processor;
}
} // namespace

void ProcessMessages() {
    std::function<void()> processor;
    {
        std::lock_guard lock(processorMutex);
        processor = Processor();
    }
    if (processor)
        processor();
    else
        MainThreadQueue::Instance().RunPending();
}

void SetMessageProcessor(std::function<void()> processor) {
    std::lock_guard lock(processorMutex);
    Processor() = std::move(processor);
}

} // namespace nelvora
