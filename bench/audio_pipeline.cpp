// Throughput of the sample path: (a) the stream's block hand-over alone (write a block, drain it
// in driver-sized reads), (b) the whole pipeline to the unpaced software device, fed host-style
// from the main thread, which serves the output thread's per-step calls.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "MainThread.h"
#include "WaveOut.h"
#include "acs_audio.h"
#include "uAcsSynthInput.h"

using namespace nelvora;

static void BM_StreamHandOver(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    TSynthInputMono stream;
    stream.BeginStream();
    std::vector<std::int16_t> samples(block, 1234);
    std::vector<std::byte> sink(8192);
    for (auto _ : state) {
        stream.WriteSamples16(samples);
        while (stream.ReadData(sink.data(), static_cast<int>(sink.size())) > 0) {
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_StreamHandOver)->Arg(8192)->Arg(16384);

static void BM_PipelineUnpaced(benchmark::State& state) {
    setenv("NELVORA_AUDIO", "software", 1);
    waveout::SetSoftwareOptions({.paced = false, .recordPath = {}});
    auto& queue = MainThreadQueue::Instance();
    queue.BindToCurrentThread();
    const std::size_t block = 8192;
    const int blocks = 64;
    std::vector<std::int16_t> samples(block, 1234);
    for (auto _ : state) {
        TSynthInputMono stream;
        TAcsAudioOut out;
        bool done = false;
        out.OnDone = [&](TAcsComponent*) { done = true; };
        out.SetInput(&stream);
        out.SetDelay(-1);
        stream.BeginStream();
        stream.WriteSamples16(samples);
        out.Run();
        for (int b = 1; b < blocks; ++b) {
            while (!stream.IsWriteBlockEmpty() && out.Active()) {
                queue.RunPending();
                queue.WaitForWork(1);
            }
            stream.WriteSamples16(samples);
        }
        while (!done) {
            queue.RunPending();
            queue.WaitForWork(1);
        }
    }
    state.SetItemsProcessed(state.iterations() * blocks * static_cast<std::int64_t>(block));
    waveout::SetSoftwareOptions({});
}
BENCHMARK(BM_PipelineUnpaced)->Unit(benchmark::kMillisecond)->UseRealTime();
