#pragma once
// The headless runner's window: a run view and a host window that write the message pane to a
// stream, one line per message, and a pipeline (stream, output, view history, host part) like
// the main window's. nelvora-run and its tests use it.

#include "acs_audio.h"
#include "uAcsSynthInput.h"
#include "uHostOutput.h"
#include "uPSComponent.h"
#include "uRunController.h"
#include "uScriptRun.h"
#include "uWavDispMath.h"

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace nelvora::run {

struct TRunOptions {
    bool play = false; // the default sound device instead of the silent one
    std::string wav;   // record every sample handed to the output here
    bool autoStop = true;
    double vr1 = 1.0, vr2 = 1.0; // slider positions, 0 to 1
    std::optional<double> maxSeconds;
    bool preprocess = false;
    std::vector<std::string> defines;
    std::string fileName; // for include resolution and messages; empty for standard input
};

enum class TRunResult : int { Ok = 0, Refused = 1, RuntimeError = 2 };

class THeadlessRunner : public host::TRunView, public host::THostWindow {
public:
    THeadlessRunner(const TRunOptions& options, std::ostream& out);
    ~THeadlessRunner() override;

    // Runs the lesson text as F9 would, then waits until the output has played out.
    TRunResult Run(const std::string& lessonText);

    // --- TRunView ---
    std::vector<std::string> EditorLines() const override { return lines_; }
    std::string EditorText() const override;
    void SetBookmark(int, int, int) override {}
    void ClearBookmark(int) override {}
    void Msg(const std::string& text) override;
    void AppendReport(const std::string& text) override { Msg(text); }
    void ClearMessages() override {}
    void SetRunCaption(std::string_view) override {}

    // --- THostWindow ---
    bool AutoStopChecked() const override { return options_.autoStop; }
    int TrackBarPosition(int slider) const override { return position_[slider == 2 ? 1 : 0]; }
    int TrackBarMax(int) const override { return 100; }
    void SetTrackBarPosition(int slider, int position) override;
    void ProcessMessages() override;
    void WaitForMessages(int ms) override;

    ps::TPSScript& Script() { return script_; }
    host::TScriptRun& Engine() { return engine_; }
    // The take as the waveform view holds it (its first ten seconds), and the host part with
    // the filters the run set up.
    const TWavDispHistory& Take() const { return view_; }
    const host::THostOutput& Host() const { return host_; }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    void CheckMaxSeconds();

    TRunOptions options_;
    std::ostream& out_;
    std::vector<std::string> lines_;
    int position_[2] = {100, 100};

    host::TRunController run_{*this};
    TSynthInputMono stream_;
    TAcsAudioOut output_;
    TWavDispHistory view_;
    host::THostOutput host_{stream_, output_, view_, *this, run_};
    ps::TPSScript script_;
    host::TScriptRun engine_;
};

// Splits a text into lines at CR LF, CR or LF (a last line without a break counts).
std::vector<std::string> SplitLines(const std::string& text);

} // namespace nelvora::run
