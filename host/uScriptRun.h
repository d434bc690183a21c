#pragma once
// The run engine the window and the headless runner share: compiles a lesson with the script
// component (registering the host routines in its OnCompile), runs it, and turns a runtime error
// into the message-pane line the learner sees.
//
// While a script runs, the executor's instruction counter gives the window a chance every
// 50 ms or so to process its messages, so a script that never calls a host routine cannot
// freeze the window; once a stop has been requested and the script has not returned within a
// second, the executor is stopped. A well-behaved script still stops the cooperative way, at
// its next OutData, IIROut or isStop.

#include "uPSComponent.h"
#include "uRunController.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nelvora::host {

class THostOutput;
struct TCallSite;

class TScriptRun : public TRunEngine {
public:
    // What the OnCompile handler registers (the host library's registry and the standard
    // classes); called with the component while its registration gate is open.
    using TRegisterProc = std::function<void(ps::TPSScript& script)>;

    // None of the objects is owned. host may be nil (no audio path): PrepareRun and the
    // hand-over then do nothing and the report counts 0 samples.
    TScriptRun(ps::TPSScript& script, TRunController& run, THostOutput* host,
               TRegisterProc registerProc);
    ~TScriptRun() override;
    TScriptRun(const TScriptRun&) = delete;
    TScriptRun& operator=(const TScriptRun&) = delete;

    bool Compile(const std::string& scriptText) override;
    std::vector<std::string> CompilerMessages() const override;
    void PrepareRun() override;
    void Execute() override;
    void HandOverRest() override;
    void AbandonRun() override;
    std::int64_t SamplesHandedOver() const override;
    double SecondsHandedOver() const override;
    std::optional<std::string> RuntimeError() const override;

    // How pending window messages are processed during a run (nelvora::ProcessMessages unless
    // replaced, e.g. by a test).
    std::function<void()> ProcessMessages;

    // The counter's period in instructions, the message period and the grace a stop request
    // gives the script before the executor is stopped.
    static constexpr std::uint32_t kCounterInterval = 4096;
    static constexpr std::chrono::milliseconds kMessagePeriod{50};
    static constexpr std::chrono::milliseconds kStopGrace{1000};

    // Whether the last Compile succeeded (compiled and loaded).
    bool Compiled() const { return compiled_; }
    // True when the last run was ended by the executor stop after the grace ran out.
    bool ForcedStop() const { return forcedStop_; }

private:
    std::int32_t RowOfCallSite(TCallSite site) const;
    static void Counter(ps::TPSExec& exec, void* data);
    void Tick();

    ps::TPSScript& script_;
    TRunController& run_;
    THostOutput* host_;
    TRegisterProc register_;

    using Clock = std::chrono::steady_clock;
    Clock::time_point lastMessages_{};
    std::optional<Clock::time_point> stopSeen_;
    bool forcedStop_ = false;
    bool compiled_ = false;
    std::optional<std::string> runtimeError_;
};

// The OnCompile handler of a run: the host library's routines bound to host, then the standard
// class declarations.
void RegisterHostRoutines(ps::TPSScript& script, THostOutput& host);

// The text of the runtime-error line: "[Error] (row:col): Runtime error: " and the error text.
std::string RuntimeErrorLine(std::uint32_t row, std::uint32_t col, const std::string& errorText);

} // namespace nelvora::host
