#pragma once
// The run controller: one command that runs the editor's script when idle and requests a stop
// while a script runs. It checks the text, compiles, lists the compiler's messages with
// bookmarks, runs, and writes the timing report. It knows the window only through TRunView and
// the script engine and host library only through TRunEngine, so the window and the headless
// runner share it.

#include "uRunView.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::host {

// The compile-and-run steps that the script component and the host library provide.
class TRunEngine {
public:
    virtual ~TRunEngine() = default;

    // Registers the host routines during the compile and compiles scriptText; true when the
    // script compiled and loaded.
    virtual bool Compile(const std::string& scriptText) = 0;
    // The compiler's messages in their rendered form ("[Error] (12:5): ..."), in order.
    virtual std::vector<std::string> CompilerMessages() const = 0;
    virtual void PrepareRun() = 0;
    // Runs the compiled script; its result is not examined.
    virtual void Execute() = 0;
    // Hands over the last partial block.
    virtual void HandOverRest() = 0;
    // The run ended by an exception before HandOverRest: nothing more will be handed over, so
    // an output waiting for the rest of the run must not wait any longer.
    virtual void AbandonRun() {}
    // Samples handed to the stream in this run, and their duration in seconds.
    virtual std::int64_t SamplesHandedOver() const = 0;
    virtual double SecondsHandedOver() const = 0;
    // After Execute: the message-pane line for the runtime error that ended the script
    // ("[Error] (row:col): Runtime error: ..."), if one did.
    virtual std::optional<std::string> RuntimeError() const { return std::nullopt; }
};

inline constexpr std::string_view kRunCaption = "実行(F9)";
inline constexpr std::string_view kStopCaption = "Stop(F9)";
inline constexpr std::string_view kMainCall = "begin Main();end.";

// Where a message places its bookmark.
struct TMessageMark {
    int bookmark; // 0 for errors, 3 for hints and warnings
    int column;
    int row;
    bool operator==(const TMessageMark&) const = default;
};

class TRunController {
public:
    explicit TRunController(TRunView& view) : view_(view) {}

    // The engine is not owned; without one a Run stops after the end-line check.
    void SetEngine(TRunEngine* engine) { engine_ = engine; }
    TRunEngine* Engine() const { return engine_; }

    // True while idle and once a stop has been requested; false while a script runs.
    bool StopFlag = true;
    // Samples clamped by the output in the current run.
    std::int32_t OverRangeCount = 0;

    // Run when idle, stop request while running.
    void Button1Click();
    // True from the start of a run until the script has returned and the report is written.
    bool InRun() const { return inRun_; }

    // FinishRun's own part: idle flag and caption (the host library hands over the rest first).
    void EndRun();

    void MarkMessage(std::string_view text);
    void ShowCompilerMessages(std::span<const std::string> messages);

    // The 1-based number of the first line that would end the program ("end." after trimming,
    // any letter case), if any.
    static std::optional<int> FindEndLine(std::span<const std::string> lines);
    static std::string EndLineMessage(int row);
    static std::optional<TMessageMark> ParseMessageMark(std::string_view text);
    // The editor text with the call of Main appended after a carriage return.
    static std::string ScriptText(std::string_view editorText);
    static std::string NormalReport(double seconds, std::int64_t samples, double streamSeconds);
    static std::string CorrectionReport(double seconds, std::int32_t overRangeCount);

private:
    void Run();

    TRunView& view_;
    TRunEngine* engine_ = nullptr;
    bool inRun_ = false;
};

} // namespace nelvora::host
