#include "MainThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace nelvora {

// Where a thread waits for its synchronized call. A thread waits for one call at a time, so one
// slot per thread serves every call it makes, and the round trip allocates nothing.
struct WaitSlot {
    std::mutex mutex;
    std::condition_variable done;
    const std::function<void()>* fn = nullptr;
    bool finished = false;
    bool ran = false;
    std::exception_ptr error;
};

namespace {

// Slots outlive the threads that use them: the main thread notifies a slot after unlocking it,
// when its thread, already released, may have ended. A thread borrows a slot for its lifetime
// and hands it back; the slot then serves the next thread that needs one.
class WaitSlotPool {
public:
    WaitSlot* Take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return all_.emplace_back(std::make_unique<WaitSlot>()).get();
        WaitSlot* slot = free_.back();
        free_.pop_back();
        return slot;
    }
    void Give(WaitSlot* slot) {
        std::lock_guard lock(mutex_);
        free_.push_back(slot);
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<WaitSlot>> all_;
    std::vector<WaitSlot*> free_;
};

WaitSlotPool& Pool() {
    static WaitSlotPool pool;
    return pool;
}

struct WaitSlotLease {
    WaitSlotLease() : slot(Pool().Take()) {}
    ~WaitSlotLease() { Pool().Give(slot); }
    WaitSlotLease(const WaitSlotLease&) = delete;
    WaitSlotLease& operator=(const WaitSlotLease&) = delete;
    WaitSlot* slot;
};

thread_local WaitSlotLease tlsWaitSlot;

void Release(WaitSlot& slot, bool ran, std::exception_ptr error) {
    {
        std::lock_guard lock(slot.mutex);
        slot.finished = true;
        slot.ran = ran;
        slot.error = std::move(error);
    }
    // Notified after unlocking, so the caller does not wake only to wait for the lock.
    slot.done.notify_one();
}

} // namespace

// The slots are made ready before any queue, so they outlast the process-wide one: its shutdown
// at exit may still release a waiting caller's slot.
MainThreadQueue::MainThreadQueue() {
    Pool();
}

MainThreadQueue::~MainThreadQueue() {
    Shutdown();
}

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

bool MainThreadQueue::Synchronize(const std::function<void()>& fn) {
    if (OnMainThread()) {
        fn();
        return true;
    }
    WaitSlot& slot = *tlsWaitSlot.slot;
    slot.fn = &fn; // fn outlives the call: this thread waits until it has run
    slot.finished = false;
    slot.ran = false;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return false;
        PushLocked(Call{{}, &slot, nextSeq_++});
    }
    queued_.notify_all();
    Wake();
    std::exception_ptr error;
    bool ran;
    {
        std::unique_lock lock(slot.mutex);
        slot.done.wait(lock, [&] { return slot.finished; });
        error = std::exchange(slot.error, nullptr);
        ran = slot.ran;
    }
    if (error) std::rethrow_exception(error);
    return ran;
}

void MainThreadQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return; // fn is destroyed outside the lock
        PushLocked(Call{std::move(fn), nullptr, nextSeq_++});
    }
    queued_.notify_all();
    Wake();
}

std::size_t MainThreadQueue::RunPending() {
    std::uint64_t end;
    {
        std::lock_guard lock(mutex_);
        end = nextSeq_;
    }
    // One call at a time, so a call may queue more (or serve the queue itself) while it runs;
    // calls queued after this point wait for the next round.
    std::size_t ran = 0;
    std::exception_ptr postedError;
    for (;;) {
        Call call;
        {
            std::lock_guard lock(mutex_);
            if (count_ == 0 || ring_[head_].seq >= end) break;
            call = PopLocked();
        }
        ++ran;
        if (call.waiter) {
            std::exception_ptr error;
            try {
                (*call.waiter->fn)();
            } catch (...) {
                error = std::current_exception();
            }
            Release(*call.waiter, true, std::move(error));
        } else {
            try {
                call.posted();
            } catch (...) {
                if (!postedError) postedError = std::current_exception();
            }
        }
    }
    // A posted call has nobody waiting for it, so its failure is the main thread's; it is raised
    // only after the whole round ran, so no waiting caller is left behind.
    if (postedError) std::rethrow_exception(postedError);
    return ran;
}

bool MainThreadQueue::WaitForWork(int timeoutMs) {
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return count_ > 0 || shutDown_; });
    return count_ > 0;
}

void MainThreadQueue::SetWakeup(std::function<void()> wake) {
    std::lock_guard lock(wakeMutex_);
    std::swap(wake_, wake); // the old function is destroyed after the lock is released
}

void MainThreadQueue::Shutdown() {
    std::vector<Call> dropped;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        dropped.reserve(count_);
        while (count_ > 0)
            dropped.push_back(PopLocked());
    }
    queued_.notify_all();
    for (auto& call : dropped)
        if (call.waiter) Release(*call.waiter, false, nullptr);
}

void MainThreadQueue::PushLocked(Call call) {
    if (count_ == ring_.size()) {
        std::vector<Call> bigger(std::max<std::size_t>(16, ring_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i)
            bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
        ring_.swap(bigger);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = std::move(call);
    ++count_;
}

MainThreadQueue::Call MainThreadQueue::PopLocked() {
    Call call = std::exchange(ring_[head_], Call{});
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return call;
}

void MainThreadQueue::Wake() {
    std::lock_guard lock(wakeMutex_);
    if (wake_) wake_();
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
