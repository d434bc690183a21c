// The round trip of one MainThreadQueue::Synchronize call, as the audio output thread makes it
// after every step (OnProgress): the calling thread queues a small call and waits, a serving
// thread runs it and releases the caller. Reports calls per second and the heap allocations per
// call on both sides (operator new is counted program-wide; the round trip must make none).

#include "MainThread.h"
#include "alloc_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using nelvora::MainThreadQueue;

// Serves a queue of its own on a thread of its own, as the window's message loop does.
class Server {
public:
    Server() : thread_([this] { Serve(); }) {
        while (!bound_.load())
            std::this_thread::yield();
    }
    ~Server() {
        stop_.store(true);
        queue_.Post([] {}); // wakes WaitForWork
        thread_.join();
    }
    MainThreadQueue& Queue() { return queue_; }

private:
    void Serve() {
        queue_.BindToCurrentThread();
        bound_.store(true);
        while (!stop_.load()) {
            queue_.WaitForWork(10);
            queue_.RunPending();
        }
    }

    MainThreadQueue queue_;
    std::atomic<bool> bound_{false}, stop_{false};
    std::thread thread_;
};

void BM_Synchronize(benchmark::State& state) {
    Server server;
    auto& queue = server.Queue();
    int progress = 0;
    // Shaped like the output thread's OnProgress call: a pointer-sized capture.
    const std::function<void()> onProgress = [&progress] { ++progress; };
    queue.Synchronize(onProgress); // first call: this thread's one-time setup
    const std::size_t before = gAllocations.load();
    for (auto _ : state)
        queue.Synchronize(onProgress);
    const std::size_t allocations = gAllocations.load() - before;
    if (progress != static_cast<int>(state.iterations()) + 1)
        state.SkipWithError("a call did not run");
    const auto calls = static_cast<double>(state.iterations());
    state.counters["calls/s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
    state.counters["allocs/call"] = static_cast<double>(allocations) / calls;
}
BENCHMARK(BM_Synchronize)->UseRealTime();

} // namespace
