// The host library's share of rendering a lesson: one IIR step, and the whole sample path of
// the default lesson (IIROut -> OutData -> blocks to the stream and the view -> the audio output
// on the unpaced software device), reported as samples per second and as a multiple of real time.

#include "MainThread.h"
#include "WaveOut.h"
#include "acs_audio.h"
#include "uAcsSynthInput.h"
#include "uHostOutput.h"
#include "uIIR.h"
#include "uPSValues.h"
#include "uRunController.h"
#include "uRunView.h"
#include "uWavDispMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

using namespace nelvora;
using namespace nelvora::host;

namespace {

using NullView = host::TNullRunView;

struct NullWindow : THostWindow {
    void Msg(const std::string&) override {}
    bool AutoStopChecked() const override { return false; }
    int TrackBarPosition(int) const override { return 100; }
    int TrackBarMax(int) const override { return 100; }
    void SetTrackBarPosition(int, int) override {}
};

// The default lesson's filter record: f = 880 Hz, T = 0.3 s.
struct Lesson {
    alignas(8) std::byte rec[40] = {};
    explicit Lesson(double fs) {
        const double w = 2 * std::numbers::pi * 880.0 / fs;
        const double r = std::exp(-1.0 / fs / 0.3);
        const double yi[2] = {0, -std::sin(w) * 0x7f00};
        IIRinit(v(), 0, 2, yi, 1);
        auto* b = static_cast<double*>(ps::ld<void*>(rec + 16));
        b[0] = 2 * std::cos(w) * r;
        b[1] = -r * r;
    }
    ~Lesson() {
        for (std::size_t off : {8, 16, 24, 32})
            ps::RawArray::release(ps::ld<void*>(rec + off), nullptr);
    }
    std::int32_t* v() { return reinterpret_cast<std::int32_t*>(rec); }
};

void BM_IIRStep(benchmark::State& state) {
    Lesson d(8000);
    for (auto _ : state)
        benchmark::DoNotOptimize(IIR(d.v(), 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IIRStep);

// One second of the default lesson per iteration, through the real pipeline.
void BM_RenderDefaultLesson(benchmark::State& state) {
    setenv("NELVORA_AUDIO", "software", 1);
    waveout::SetSoftwareOptions({.paced = false, .recordPath = {}});
    MainThreadQueue::Instance().BindToCurrentThread();
    const auto rate = static_cast<std::int32_t>(state.range(0));
    NullView view;
    TRunController run(view);
    NullWindow window;
    TSynthInputMono stream;
    TAcsAudioOut out;
    out.SetDriver("Wavemapper");
    out.SetInput(&stream);
    out.SetDelay(-1); // as the main window's output: no pause between output steps
    TWavDispHistory history;
    THostOutput host(stream, out, history, window, run);
    SetActiveHost(&host);
    stream.InSampleRate = rate;
    for (auto _ : state) {
        Lesson d(rate);
        host.PrepareRun();
        run.StopFlag = false;
        for (std::int32_t i = 0; i < rate; ++i)
            IIROut(d.v(), 0);
        host.FinishRun();
    }
    out.Stop();
    SetActiveHost(nullptr);
    out.SetInput(nullptr);
    waveout::SetSoftwareOptions({});
    state.SetItemsProcessed(state.iterations() * rate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDefaultLesson)
    ->Arg(8000)
    ->Arg(44100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
