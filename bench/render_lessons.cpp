// Rendering whole lessons headless, as nelvora-run does: the script compiled once, then each
// iteration one F9 run through the shared run engine (TScriptRun: PrepareRun, Execute, the last
// hand-over) into the audio output on the unpaced software device, until the output has played
// everything out. Reported as samples per second and as a multiple of real time at the lesson's
// sample rate the run ended with.
//
//   BM_DefaultLesson    the window's demonstration lesson: IIRinit/IIROut host routines, ended
//                       by AutoStop once the 880 Hz tone has faded (at 8000 and 44100 Hz);
//   BM_PascalResonator  the same kind of two-pole resonator computed in Pascal arithmetic, one
//                       OutData per sample, AutoStop off, a fixed number of samples;
//   BM_Lesson/<title>   every lesson of the collection 教材, in name order, at the sample rate
//                       it sets itself, with AutoStop on as in the window. A lesson plays live
//                       with room to spare when x_realtime is 5 or more.

#include "MainThread.h"
#include "WaveOut.h"
#include "acs_audio.h"
#include "uAcsSynthInput.h"
#include "uHostOutput.h"
#include "uPSComponent.h"
#include "uRunController.h"
#include "uRunView.h"
#include "uScriptRun.h"
#include "uWavDispMath.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace nelvora;
using namespace nelvora::host;

namespace {

constexpr int kResonatorSamples = 100000;

const char* const kResonatorLesson = R"(var y0, y1, y2, b1, b2, w, r: Double;
    i: Integer;
procedure Main();
begin
  w := 2*PI()*880/GetSampleRate();
  r := exp(-1.0/GetSampleRate()/0.3);
  b1 := 2*cos(w)*r;
  b2 := -r*r;
  y1 := 0;
  y2 := -sin(w)*$7f00;
  for i := 1 to 100000 do begin
    y0 := b1*y1 + b2*y2;
    y2 := y1;
    y1 := y0;
    if not OutData(Round(y0)) then Exit;
  end;
end;
)";

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    return f ? text.str() : std::string();
}

std::string DefaultLesson() {
    return ReadText(fs::path(NELVORA_SOURCE_DIR) / "tests" / "tools" / "data" /
                    "default_lesson.pas.txt");
}

// The lessons of the collection in name order (the order of the lesson dialog).
std::vector<fs::path> CollectionLessons() {
    std::vector<fs::path> lessons;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(NELVORA_SOURCE_DIR) / "教材", ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 8 && name.ends_with(".pas.txt")) lessons.push_back(e.path());
    }
    std::sort(lessons.begin(), lessons.end());
    return lessons;
}

// The window's parts that a run touches, none of them drawing anything.
class Renderer : public host::TNullRunView, public THostWindow {
public:
    Renderer(std::int32_t rate, bool autoStop) : autoStop_(autoStop) {
        setenv("NELVORA_AUDIO", "software", 1);
        waveout::SetSoftwareOptions({.paced = false, .recordPath = {}});
        MainThreadQueue::Instance().BindToCurrentThread();
        stream_.SetName("SynthInput");
        stream_.InSampleRate = rate;
        output_.SetInput(&stream_);
        output_.SetBufferSize(16384);
        output_.SetDriver("Wavemapper"); // as nelvora-run sets up the silent device
        output_.SetDelay(-1);
        SetActiveHost(&host_);
        run_.SetEngine(&engine_);
    }
    ~Renderer() override {
        output_.Stop();
        SetActiveHost(nullptr);
        output_.SetInput(nullptr);
        waveout::SetSoftwareOptions({});
    }

    bool Compile(const std::string& lesson) {
        return engine_.Compile(TRunController::ScriptText(lesson));
    }
    // The sample rate of the last run (a lesson may set its own).
    int Rate() { return stream_.SampleRate(); }
    // One run of the compiled lesson, until the output has played it out; the samples rendered.
    std::int64_t Render() {
        engine_.PrepareRun();
        run_.StopFlag = false;
        run_.OverRangeCount = 0;
        engine_.Execute();
        engine_.HandOverRest();
        const std::int64_t samples = engine_.SamplesHandedOver();
        auto& queue = MainThreadQueue::Instance();
        while (output_.Active()) {
            queue.RunPending();
            queue.WaitForWork(1);
        }
        output_.Stop();
        return engine_.RuntimeError() ? -1 : samples;
    }

    // Both the view and the window have Msg; the run's messages are not measured.
    void Msg(const std::string&) override {}
    // --- THostWindow ---
    bool AutoStopChecked() const override { return autoStop_; }
    int TrackBarPosition(int) const override { return 100; }
    int TrackBarMax(int) const override { return 100; }
    void SetTrackBarPosition(int, int) override {}

private:
    bool autoStop_;
    TRunController run_{*this};
    TSynthInputMono stream_;
    TAcsAudioOut output_;
    TWavDispHistory view_;
    THostOutput host_{stream_, output_, view_, *this, run_};
    ps::TPSScript script_;
    TScriptRun engine_{script_, run_, &host_,
                       [this](ps::TPSScript& s) { RegisterHostRoutines(s, host_); }};
};

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RenderLesson(benchmark::State& state, const std::string& lesson, bool autoStop) {
    const auto rate = static_cast<std::int32_t>(state.range(0));
    if (lesson.empty()) {
        state.SkipWithError("lesson file not found");
        return;
    }
    Renderer r(rate, autoStop);
    if (!r.Compile(lesson)) {
        state.SkipWithError("the lesson does not compile");
        return;
    }
    std::int64_t samples = 0, perRun = 0;
    double seconds = 0; // wall time of the runs: the output thread works alongside the script
    double cpu = 0;     // processor time of the whole process (script and output thread)
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ProcessCpuSeconds();
        perRun = r.Render();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += ProcessCpuSeconds() - c0;
        if (perRun <= 0) {
            state.SkipWithError("the run failed or rendered nothing");
            return;
        }
        samples += perRun;
    }
    state.SetItemsProcessed(samples);
    state.counters["samples_per_run"] = static_cast<double>(perRun);
    if (seconds > 0) {
        state.counters["samples_per_s"] = static_cast<double>(samples) / seconds;
        // Seconds of audio rendered per second: the multiple of real time at this rate.
        state.counters["rate"] = r.Rate();
        state.counters["x_realtime"] = static_cast<double>(samples) / r.Rate() / seconds;
        // The same per second of processor time: what the run would reach on an idle core,
        // when the machine is shared and the wall-clock multiple understates it.
        if (cpu > 0)
            state.counters["x_realtime_cpu"] = static_cast<double>(samples) / r.Rate() / cpu;
    }
}

void BM_DefaultLesson(benchmark::State& state) {
    RenderLesson(state, DefaultLesson(), /*autoStop=*/true);
}
BENCHMARK(BM_DefaultLesson)->Arg(8000)->Arg(44100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PascalResonator(benchmark::State& state) {
    RenderLesson(state, kResonatorLesson, /*autoStop=*/false);
    if (!state.error_occurred() && state.counters["samples_per_run"] != kResonatorSamples)
        state.SkipWithError("the resonator stopped early");
}
BENCHMARK(BM_PascalResonator)->Arg(8000)->Arg(44100)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each lesson starts from the stream's default rate, 8000 Hz, as after the window opens.
const bool collectionRegistered = [] {
    for (const fs::path& lesson : CollectionLessons()) {
        const std::string title = lesson.filename().string();
        benchmark::RegisterBenchmark(("BM_Lesson/" + title.substr(0, title.size() - 8)).c_str(),
                                     [lesson](benchmark::State& state) {
                                         RenderLesson(state, ReadText(lesson), /*autoStop=*/true);
                                     })
            ->Arg(8000)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
