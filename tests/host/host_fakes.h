#pragma once
// Fakes of the main window for the host library's tests: the run view (message pane, caption),
// the host window (sliders, AutoStop, message loop) and an output sink whose state the test sets.

#include "acs_classes.h"
#include "uAcsSynthInput.h"
#include "uHostOutput.h"
#include "uRunController.h"
#include "uWavDispMath.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace nelvora::host::testing {

struct FakeRunView : TRunView {
    std::vector<std::string> messages;
    std::string caption;
    std::vector<std::string> EditorLines() const override { return {}; }
    std::string EditorText() const override { return {}; }
    void SetBookmark(int, int, int) override {}
    void ClearBookmark(int) override {}
    void Msg(const std::string& text) override { messages.push_back(text); }
    void AppendReport(const std::string& text) override { messages.push_back(text); }
    void ClearMessages() override { messages.clear(); }
    void SetRunCaption(std::string_view c) override { caption = std::string(c); }
};

struct FakeWindow : THostWindow {
    std::vector<std::string> messages;
    bool autoStop = false;
    int position[3] = {0, 100, 100};
    int max[3] = {0, 100, 100};
    int processed = 0;
    int waits = 0;
    std::function<void()> onWait; // what "the other side" does while the host waits
    bool realMessageLoop = false; // use the real queue (for tests with a real output thread)

    void Msg(const std::string& text) override { messages.push_back(text); }
    bool AutoStopChecked() const override { return autoStop; }
    int TrackBarPosition(int s) const override { return position[s]; }
    int TrackBarMax(int s) const override { return max[s]; }
    void SetTrackBarPosition(int s, int p) override { position[s] = std::clamp(p, 0, max[s]); }
    void ProcessMessages() override {
        ++processed;
        if (realMessageLoop) THostWindow::ProcessMessages();
    }
    void WaitForMessages(int ms) override {
        ++waits;
        if (onWait) onWait();
        if (realMessageLoop) THostWindow::WaitForMessages(ms);
    }
};

// A sink without a thread: Run only marks it active, and the test plays the output thread.
class FakeOutput : public TAcsCustomOutput {
public:
    int runs = 0, closes = 0, stops = 0;
    bool active = false;
    int bufferSize = 16384;

    bool OutputStep(bool) override { return false; }
    void Run() override {
        ++runs;
        active = true;
    }
    void Stop() override { ++stops; }
    void CloseOutput() override {
        ++closes;
        active = false;
        TAcsCustomOutput::CloseOutput();
    }
    bool Active() override { return active; }
    int BufferSize() override { return bufferSize; }
    void SetBufferSize(int size) override {
        if (size > 0) bufferSize = size;
    }
};

// The main window's host part wired to fakes: a real stream and view history.
struct HostFixture {
    FakeRunView runView;
    TRunController run{runView};
    FakeWindow window;
    TSynthInputMono stream;
    FakeOutput output;
    TWavDispHistory view;
    THostOutput host{stream, output, view, window, run};

    HostFixture() {
        stream.SetName("SynthInput");
        output.SetInput(&stream);
    }
    ~HostFixture() { output.SetInput(nullptr); }

    // What the run controller does around Execute.
    void Start() {
        host.PrepareRun();
        run.StopFlag = false;
        run.OverRangeCount = 0;
    }
    // Plays the output thread: takes the write block over and drains it.
    std::vector<std::int16_t> Drain() {
        std::vector<std::int16_t> out;
        std::int16_t buf[4096];
        for (;;) {
            const int got = stream.ReadData(buf, sizeof buf);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got / 2);
        }
        return out;
    }
};

} // namespace nelvora::host::testing
