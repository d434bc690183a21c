#include "uRunController.h"

#include "Format.h"
#include "StrUtils.h"
#include "SysTime.h"

namespace nelvora::host {

void TRunController::Button1Click() {
    if (!StopFlag) {
        // The script sees the request at its next OutData, IIROut or isStop.
        StopFlag = true;
        return;
    }
    // A stopped script that has not yet returned from Main: starting a second run inside it
    // would run a script within a script, so the command waits until the first has returned.
    if (inRun_) return;
    Run();
}

void TRunController::Run() {
    view_.ClearBookmark(0);
    view_.ClearBookmark(3);
    view_.ClearMessages();

    const std::vector<std::string> lines = view_.EditorLines();
    if (auto row = FindEndLine(lines)) {
        const std::string message = EndLineMessage(*row);
        MarkMessage(message);
        view_.Msg(message);
        return;
    }
    if (!engine_) return;

    const bool compiled = engine_->Compile(ScriptText(view_.EditorText()));
    const std::vector<std::string> messages = engine_->CompilerMessages();
    ShowCompilerMessages(messages);
    if (!compiled) return;

    inRun_ = true;
    try {
        engine_->PrepareRun();
        StopFlag = false;
        OverRangeCount = 0;
        view_.SetRunCaption(kStopCaption);
        const double t0 = Now();
        engine_->Execute();
        engine_->HandOverRest();
        EndRun();
        const double elapsed = (Now() - t0) * 24 * 3600;
        // A failed run says so before its report, with a bookmark on the failing statement.
        if (auto error = engine_->RuntimeError()) {
            MarkMessage(*error);
            view_.Msg(*error);
        }
        if (OverRangeCount >= 2)
            view_.AppendReport(CorrectionReport(elapsed, OverRangeCount));
        else
            view_.AppendReport(
                NormalReport(elapsed, engine_->SamplesHandedOver(), engine_->SecondsHandedOver()));
    } catch (...) {
        // Whatever failed outside the script (the engine reports the script's own errors as
        // values), the window must not stay in the running state.
        engine_->AbandonRun();
        EndRun();
        inRun_ = false;
        throw;
    }
    inRun_ = false;
}

void TRunController::EndRun() {
    StopFlag = true;
    view_.SetRunCaption(kRunCaption);
}

std::optional<int> TRunController::FindEndLine(std::span<const std::string> lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = Trim(lines[i]);
        if (LowerCase(t.substr(0, 4)) == "end.") return static_cast<int>(i + 1);
    }
    return std::nullopt;
}

std::string TRunController::EndLineMessage(int row) {
    return "[Error] (" + std::to_string(row) + ":1):end.は消去して下さい";
}

std::optional<TMessageMark> TRunController::ParseMessageMark(std::string_view text) {
    std::string_view head = text, rest;
    if (std::size_t sep = text.find("] ("); sep != std::string_view::npos) {
        head = text.substr(0, sep);
        rest = text.substr(sep + 3);
    }
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
        ++i;
    auto readNumber = [&](int& value) {
        std::size_t start = i;
        long long v = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
            if (v < 1000000000) v = v * 10 + (rest[i] - '0');
            ++i;
        }
        value = static_cast<int>(v);
        return i > start;
    };
    int row = 0;
    if (!readNumber(row)) return std::nullopt;
    if (i >= rest.size() || rest[i] != ':') return std::nullopt;
    ++i;
    int column = 0;
    // A colon without a column number marks the start of the line.
    if (!readNumber(column)) column = 1;
    return TMessageMark{head == "[Error" ? 0 : 3, column, row};
}

void TRunController::MarkMessage(std::string_view text) {
    if (auto mark = ParseMessageMark(text))
        view_.SetBookmark(mark->bookmark, mark->column, mark->row);
}

void TRunController::ShowCompilerMessages(std::span<const std::string> messages) {
    for (const std::string& m : messages) {
        MarkMessage(m);
        view_.Msg(m);
    }
}

std::string TRunController::ScriptText(std::string_view editorText) {
    return std::string(editorText) + '\r' + std::string(kMainCall);
}

std::string TRunController::NormalReport(double seconds, std::int64_t samples,
                                         double streamSeconds) {
    return Format("処理時間%5.3f秒で%dサンプル分(%5.3f秒)処理  ",
                  {seconds, static_cast<long long>(samples), streamSeconds});
}

std::string TRunController::CorrectionReport(double seconds, std::int32_t overRangeCount) {
    return Format("処理時間%5.3f秒-途中%d回出力過大を補正 ",
                  {seconds, static_cast<int>(overRangeCount)});
}

} // namespace nelvora::host
