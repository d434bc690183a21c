/*
 * Carries a script from text to finished run for the run controller, which calls Compile,
 * PrepareRun, Execute and HandOverRest in that order, or AbandonRun when an exception cuts the run
 * short. During Execute the instruction counter leads back into Tick, which lets the window
 * process messages and watches the controller's StopFlag. An error of the script itself is kept as
 * text for RuntimeError, while a C++ exception passes on to the controller.
 */
#include "uScriptRun.h"

#include "MainThread.h"
#include "uHostOutput.h"
#include "uHostRegistry.h"

namespace nelvora::host {

TScriptRun::TScriptRun(ps::TPSScript& script, TRunController& run, THostOutput* host,
                       TRegisterProc registerProc)
    : ProcessMessages([] { nelvora::ProcessMessages(); }), script_(script), run_(run), host_(host),
      register_(std::move(registerProc)) {
    // The host part learns which script line a call came from (the line behind a sample, the
    // line of an IIRinit).
    if (host_) {
        host_->SiteExec = &script_.Exec();
        host_->RowOfSite = [this](TCallSite site) { return RowOfCallSite(site); };
    }
}

std::int32_t TScriptRun::RowOfCallSite(TCallSite site) const {
    // While a host routine runs, the executor stands behind the call instruction's operands, so
    // the statement holding the call is the last one that starts before that offset. Where
    // several start at one offset (a "begin" and its first statement), the learner means the
    // innermost, the last listed; positionAt answers the first, as runtime errors report it.
    const ps::TPositionData* best = nullptr;
    const ps::TPSRoutineDebugInfo* info = script_.Exec().debugInfoOf(site.routine);
    if (!info) return 0;
    // With entries at offsets 10, 10 and 20 and a site at 20, the strict < rejects the 20 and the
    // >= lets the second 10 replace the first.
    for (const auto& e : info->lineEntries)
        if (e.codeOffset < site.offset && (!best || e.codeOffset >= best->codeOffset)) best = &e;
    return best ? static_cast<std::int32_t>(best->row) : 0;
}

TScriptRun::~TScriptRun() {
    // The constructor gave the host a pointer to the executor and a lambda holding this. Both are
    // withdrawn here, so the host must still exist at this point.
    if (!host_) return;
    host_->SiteExec = nullptr;
    host_->RowOfSite = nullptr;
}

bool TScriptRun::Compile(const std::string& scriptText) {
    script_.OnCompile = [this](ps::TPSScript& s) {
        if (register_) register_(s);
    };
    script_.Script = scriptText;
    runtimeError_.reset();
    compiled_ = script_.Compile();
    return compiled_;
}

std::vector<std::string> TScriptRun::CompilerMessages() const {
    return script_.CompilerMessageTexts();
}

void TScriptRun::PrepareRun() {
    if (!host_) return;
    host_->Filters.Clear();
    host_->PrepareRun();
}

void TScriptRun::Execute() {
    runtimeError_.reset();
    // A time left from an earlier run would make the grace look used up at the first stop request
    // of this one.
    stopSeen_.reset();
    forcedStop_ = false;
    lastMessages_ = Clock::now();
    ps::TPSDebugExec& exec = script_.Exec();
    exec.setInstructionCounter(kCounterInterval, &TScriptRun::Counter, this);
    try {
        script_.Execute();
    } catch (...) {
        // The counter holds this as its data, so it is removed on the failing path as well as the
        // normal one.
        exec.setInstructionCounter(0, nullptr, nullptr);
        throw;
    }
    exec.setInstructionCounter(0, nullptr, nullptr);
    // The script's own errors arrive as an exception code after a normal return, not as a C++
    // exception.
    if (exec.exceptionCode() != ps::TIFException::ErNoError) {
        std::uint32_t row = 0, col = 0;
        script_.LastPosition(row, col);
        runtimeError_ = RuntimeErrorLine(row, col, exec.exceptionMessage());
    }
}

void TScriptRun::Counter(ps::TPSExec&, void* data) {
    static_cast<TScriptRun*>(data)->Tick();
}

void TScriptRun::Tick() {
    const Clock::time_point now = Clock::now();
    // Messages come before the StopFlag test because a click on Stop handled here sets that flag,
    // and the same tick then starts the grace period.
    if (now - lastMessages_ >= kMessagePeriod) {
        lastMessages_ = now;
        if (ProcessMessages) ProcessMessages();
    }
    if (!run_.StopFlag) {
        stopSeen_.reset();
        return;
    }
    // The first tick that sees the request only records the time. A tick 999 ms later still leaves
    // the script alone, one at 1000 ms stops the executor.
    if (!stopSeen_) {
        stopSeen_ = now;
    } else if (now - *stopSeen_ >= kStopGrace && script_.Running()) {
        forcedStop_ = true;
        script_.Stop();
    }
}

void TScriptRun::HandOverRest() {
    if (host_) host_->FinishRun();
}

void TScriptRun::AbandonRun() {
    if (host_) host_->ProducerDone();
}

std::int64_t TScriptRun::SamplesHandedOver() const {
    return host_ ? host_->SamplesHandedOver() : 0;
}

double TScriptRun::SecondsHandedOver() const {
    return host_ ? host_->SecondsHandedOver() : 0.0;
}

std::optional<std::string> TScriptRun::RuntimeError() const {
    return runtimeError_;
}

void RegisterHostRoutines(ps::TPSScript& script, THostOutput& host) {
    // The host library reaches the component through these three callbacks: a plain routine, a
    // method with its instance, and a routine with its own call handler.
    THostRegistrar registrar;
    registrar.addHostFunction = [&script](void* code, std::string_view decl) {
        return script.addHostFunction(code, decl);
    };
    registrar.addHostMethod = [&script](void* instance, void* code, std::string_view decl) {
        return script.addHostMethod(instance, code, decl);
    };
    registrar.addHostFunctionWithHandler = [&script](void* code, std::string_view decl,
                                                     ps::TPSProcHandler handler) {
        return script.addHostFunction(code, decl, handler);
    };
    RegisterHostFunctions(registrar, host);
    ps::RegisterStandardClasses(script.Comp());
}

// Row 12 and column 5 give "[Error] (12:5): Runtime error: ...", the form ParseMessageMark needs
// to put bookmark 0 on the statement.
std::string RuntimeErrorLine(std::uint32_t row, std::uint32_t col, const std::string& errorText) {
    return "[Error] (" + std::to_string(row) + ":" + std::to_string(col) +
           "): Runtime error: " + errorText;
}

} // namespace nelvora::host
