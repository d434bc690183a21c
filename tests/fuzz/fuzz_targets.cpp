#include "fuzz_targets.h"

#include "MainThread.h"
#include "WaveOut.h"
#include "acs_audio.h"
#include "acs_classes.h"
#include "uAcsSynthInput.h"
#include "uBell.h"
#include "uCharStrTools.h"
#include "uHostErrors.h"
#include "uHostOutput.h"
#include "uPSBridge.h"
#include "uPSComponent.h"
#include "uPSDebugger.h"
#include "uPSPreProcessor.h"
#include "uRunController.h"
#include "uScriptRun.h"
#include "uWavDispMath.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace nelvora::fuzz {
namespace {

std::string_view AsText(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// --- loader ---------------------------------------------------------------------------------

// Mutated code loops for ever as easily as not: the executor stops after this many steps, or
// after this much time, whichever comes first. The time bound is for loops whose few steps are
// each a large built-in job (padding a string to hundreds of megabytes, over and over): such a
// script is only slow, and the window's stop button ends it the same way.
constexpr std::uint32_t kLoaderSteps = 20000;
constexpr std::uint32_t kLoaderCheck = 500; // steps between two looks at the budget
constexpr auto kLoaderTime = std::chrono::seconds(2);

struct TLoaderBudget {
    std::uint32_t checksLeft;
    std::chrono::steady_clock::time_point end;
};

void PrintHost(const ps::PSString&) {}

// --- compiler ---------------------------------------------------------------------------------

// A run stops after this many instructions (a script loops for ever as easily as not); the
// samples it computed meanwhile still go through the whole output path.
constexpr std::uint32_t kScriptSteps = 50000;
// The output plays what the run handed over on the silent, unpaced device; it never needs this
// long unless something is wrong (libFuzzer's own -timeout then tells).
constexpr auto kPlayOutLimit = std::chrono::seconds(5);

// The main window as the run sees it (message pane discarded, sliders, AutoStop on), with the
// pipeline, host part, script component and run engine it owns: the set-up of nelvora-run.
class TFuzzWindow : public host::TNullRunView, public host::THostWindow {
public:
    TFuzzWindow() {
        stream_.SetName("SynthInput");
        output_.SetInput(&stream_);
        output_.SetBufferSize(16384);
        output_.SetDriver("Wavemapper");
        output_.SetDelay(-1);
        host::SetActiveHost(&host_);
        run_.SetEngine(&engine_);
        engine_.ProcessMessages = [this] { ProcessMessages(); };
    }
    ~TFuzzWindow() override {
        host::SetActiveHost(nullptr);
        output_.Stop();
        output_.SetInput(nullptr);
    }

    // What a run showed: the script's messages, how it ended and how many samples it handed
    // over. Two runs of one script on the two executors must show the same.
    struct TOutcome {
        std::vector<std::string> messages;
        std::string ending;
        std::int64_t samples = 0;
        bool operator==(const TOutcome&) const = default;
    };

    // Compiles and runs the script as the run controller does, with a step limit; a finding
    // when the compiler's own output does not load. With byteInterpreter the run goes through
    // the byte interpreter, as under a per-instruction hook, instead of the pre-decoded form.
    TFinding Run(std::string_view text, bool byteInterpreter = false, TOutcome* outcome = nullptr) {
        messages_.clear();
        if (!engine_.Compile(host::TRunController::ScriptText(text))) {
            if (!script_.HasCompilerErrors())
                return "the compiler's own output failed to load: " +
                       script_.Exec().exceptionMessage();
            return std::nullopt;
        }
        std::string ending;
        ps::TPSDebugExec& exec = script_.Exec();
        // A line hook, as a debugger sets one, makes the run go instruction by instruction.
        script_.OnLine = byteInterpreter ? [](ps::TPSScript&) {} : ps::TPSEvent{};
        try {
            engine_.PrepareRun();
            run_.StopFlag = false;
            run_.OverRangeCount = 0;
            // Where the step limit stopped the run: both executors count alike, so both stop
            // at the same instruction.
            std::string stoppedAt;
            exec.setInstructionCounter(
                kScriptSteps,
                [](ps::TPSExec& e, void* at) {
                    *static_cast<std::string*>(at) = "stopped in P" +
                                                     std::to_string(e.procIndex(e.currentProc())) +
                                                     " at " + std::to_string(e.currentPosition());
                    e.stop();
                },
                &stoppedAt);
            script_.Execute();
            engine_.HandOverRest();
            ending = stoppedAt;
            if (exec.exceptionCode() != ps::TIFException::ErNoError)
                ending = "error in P" + std::to_string(exec.exceptionProcNo()) + " at " +
                         std::to_string(exec.exceptionPos()) + ": " + exec.exceptionMessage();
        } catch (const std::logic_error& e) {
            // A broken invariant (an index out of range, a length beyond bounds) is a fault.
            engine_.AbandonRun();
            return std::string("a logic error escaped the run: ") + e.what();
        } catch (const std::exception& e) {
            // What escapes the run the window shows in an error dialog, and goes on.
            engine_.AbandonRun();
            run_.EndRun();
            ending = std::string("escaped: ") + e.what();
        }
        if (outcome) *outcome = {messages_, ending, engine_.SamplesHandedOver()};
        const auto end = std::chrono::steady_clock::now() + kPlayOutLimit;
        while (output_.Active() && std::chrono::steady_clock::now() < end) {
            MainThreadQueue::Instance().WaitForWork(5);
            ProcessMessages();
        }
        output_.Stop();
        return std::nullopt;
    }

    // --- THostWindow --- (Msg for both bases: the run's messages are kept for comparison)
    void Msg(const std::string& text) override { messages_.push_back(text); }
    bool AutoStopChecked() const override { return true; }
    int TrackBarPosition(int slider) const override { return position_[slider == 2 ? 1 : 0]; }
    int TrackBarMax(int) const override { return 100; }
    void SetTrackBarPosition(int slider, int position) override {
        position_[slider == 2 ? 1 : 0] = std::clamp(position, 0, 100);
    }
    void WaitForMessages(int ms) override { THostWindow::WaitForMessages(std::min(ms, 5)); }

private:
    int position_[2] = {100, 100};
    std::vector<std::string> messages_;
    host::TRunController run_{*this};
    TSynthInputMono stream_;
    TAcsAudioOut output_;
    TWavDispHistory view_;
    host::THostOutput host_{stream_, output_, view_, *this, run_};
    ps::TPSScript script_;
    host::TScriptRun engine_{script_, run_, &host_,
                             [this](ps::TPSScript& s) { host::RegisterHostRoutines(s, host_); }};
};

// --- preprocessor ----------------------------------------------------------------------------

// The input is the main file, then the included files, separated by bytes 0x01: the first after
// the main file is served as "a.inc", then "b.inc", and so on. Any other name is not found.
constexpr char kFileSeparator = '\x01';

// --- calculator ------------------------------------------------------------------------------

// The window's host part on a sink without a thread, for cmd's names (sliders, fs, bufsize, the
// bell).
struct TCmdWindow : host::THostWindow {
    int position[3] = {0, 50, 100};
    void Msg(const std::string&) override {}
    bool AutoStopChecked() const override { return false; }
    int TrackBarPosition(int s) const override { return position[s == 2 ? 2 : 1]; }
    int TrackBarMax(int) const override { return 100; }
    void SetTrackBarPosition(int s, int p) override {
        position[s == 2 ? 2 : 1] = std::clamp(p, 0, 100);
    }
    void ProcessMessages() override {}
    void WaitForMessages(int) override {}
};

class TCmdSink : public TAcsCustomOutput {
public:
    bool OutputStep(bool) override { return false; }
    void Run() override {}
    void Stop() override {}
    bool Active() override { return false; }
    int BufferSize() override { return bufferSize_; }
    void SetBufferSize(int size) override {
        if (size > 0) bufferSize_ = size;
    }

private:
    int bufferSize_ = 16384;
};

} // namespace

void InitFuzzing() {
    static const bool done = [] {
        setenv("NELVORA_AUDIO", "software", 1);
        waveout::SetSoftwareOptions({.paced = false, .recordPath = {}});
        MainThreadQueue::Instance().BindToCurrentThread();
        return true;
    }();
    (void)done;
}

TFinding FuzzLoader(std::span<const std::uint8_t> data) {
    ps::TPSDebugExec ex;
    ps::registerHostFunction(ex, &PrintHost, "Print");
    ps::registerHostFunction(ex, &PrintHost, "Msg");
    if (!ex.load(AsText(data))) {
        // A refusal must say so; a half-loaded executor must not run.
        if (ex.status() != ps::TPSStatus::NotLoaded)
            return "refused bytes left the executor loaded";
        if (ex.exceptionCode() == ps::TIFException::ErNoError)
            return "the loader refused the bytes without an error";
        return std::nullopt;
    }
    TLoaderBudget budget{kLoaderSteps / kLoaderCheck,
                         std::chrono::steady_clock::now() + kLoaderTime};
    ex.setInstructionCounter(
        kLoaderCheck,
        [](ps::TPSExec& e, void* data) {
            auto& b = *static_cast<TLoaderBudget*>(data);
            if (--b.checksLeft == 0 || std::chrono::steady_clock::now() > b.end) e.stop();
        },
        &budget);
    ex.run();
    return std::nullopt;
}

TFinding FuzzCompiler(std::span<const std::uint8_t> data) {
    InitFuzzing();
    TFuzzWindow window;
    return window.Run(AsText(data));
}

TFinding FuzzPaths(std::span<const std::uint8_t> data) {
    InitFuzzing();
    // Each run starts from the same state: a window of its own (sliders, sample rate, buffer
    // size are the window's) and a silent bell, whose feedback otherwise carries over from one
    // run into the next.
    TFuzzWindow::TOutcome fast, generic;
    for (auto* o : {&fast, &generic}) {
        host::Bell() = host::TBellState{};
        TFuzzWindow window;
        if (TFinding f = window.Run(AsText(data), o == &generic, o)) return f;
    }
    if (fast == generic) return std::nullopt;
    // The silent device plays as fast as it is fed: when a run's output ran dry, isStop says the
    // script is too slow and ends it, at a moment the two runs' speeds decide, not their
    // executors. Such a pair is not compared.
    for (const auto* o : {&fast, &generic})
        if (std::find(o->messages.begin(), o->messages.end(), host::kTooSlowText) !=
            o->messages.end())
            return std::nullopt;
    std::string finding = "the two executors disagree:";
    for (const auto* o : {&fast, &generic}) {
        finding += o == &fast ? "\n  record form: " : "\n  byte interpreter: ";
        finding += std::to_string(o->samples) + " samples, ending '" + o->ending + "', messages";
        for (const std::string& m : o->messages)
            finding += " '" + m + "'";
    }
    return finding;
}

TFinding FuzzPreProcessor(std::span<const std::uint8_t> data) {
    const std::string_view text = AsText(data);
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(kFileSeparator, from);
        parts.emplace_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    TPSPreProcessor pp;
    pp.OnNeedFile = [&parts](TPSPreProcessor&, const std::string&, std::string& name,
                             std::string& out) {
        if (name.size() != 5 || name.compare(1, 4, ".inc") != 0) return false;
        const std::size_t i = static_cast<std::size_t>(name[0] - 'a') + 1;
        if (name[0] < 'a' || i >= parts.size()) return false;
        out = parts[i];
        return true;
    };
    pp.MainFile = parts[0];
    std::string out;
    try {
        pp.PreProcess("main.pas", out);
    } catch (const EPSPreProcessor&) {
        return std::nullopt;
    }
    // Every output position maps back to a place in one of the files.
    if (out.size() < parts[0].size() && parts.size() == 1)
        return "the output is shorter than a main file without includes";
    for (std::uint32_t p = 0; p <= out.size(); p += 1 + static_cast<std::uint32_t>(out.size() / 64))
        if (!pp.TranslatePosition(p)) return "an output position has no place";
    return std::nullopt;
}

TFinding FuzzCalculator(std::span<const std::uint8_t> data) {
    host::TNullRunView view;
    host::TRunController run(view);
    TCmdWindow window;
    TSynthInputMono stream;
    TCmdSink sink;
    TWavDispHistory history;
    host::THostOutput host(stream, sink, history, window, run);
    try {
        host.cmd(AsText(data));
    } catch (const Exception&) {      // the calculator's own failures (and EAbort)
    } catch (const ps::EMathError&) { // floating-point faults of cmd's names
    } catch (const EAcsException&) {
    }
    return std::nullopt;
}

TTargetProc FindTarget(std::string_view name) {
    static const std::map<std::string_view, TTargetProc> kTargets = {
        {"loader", &FuzzLoader},         {"compiler", &FuzzCompiler},
        {"paths", &FuzzPaths},           {"preprocessor", &FuzzPreProcessor},
        {"calculator", &FuzzCalculator},
    };
    const auto it = kTargets.find(name);
    return it == kTargets.end() ? nullptr : it->second;
}

} // namespace nelvora::fuzz
