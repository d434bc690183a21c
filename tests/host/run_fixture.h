#pragma once
// The Run path as F9 takes it, with the real script component and host library: an editor view
// whose message pane is also the window's Msg, a fake output without a thread, and the run
// engine registering the host routines at every compile.

#include "host_fakes.h"
#include "uPSComponent.h"
#include "uScriptRun.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nelvora::host::testing {

struct EditorView : FakeRunView {
    std::vector<std::string> lines;
    std::map<int, TMessageMark> bookmarks;
    std::vector<std::string> EditorLines() const override { return lines; }
    std::string EditorText() const override {
        std::string t;
        for (const auto& l : lines)
            t += l + "\n";
        return t;
    }
    void SetBookmark(int n, int column, int row) override {
        // The editor ignores a row outside its text.
        if (row >= 1 && row <= static_cast<int>(lines.size())) bookmarks[n] = {n, column, row};
    }
    void ClearBookmark(int n) override { bookmarks.erase(n); }
};

// The window's Msg and the run view's pane are one message pane.
struct PaneWindow : FakeWindow {
    explicit PaneWindow(EditorView& view) : view(view) {}
    EditorView& view;
    void Msg(const std::string& text) override { view.Msg(text); }
};

struct RunPath : ::testing::Test {
    EditorView view;
    TRunController run{view};
    PaneWindow window{view};
    TSynthInputMono stream;
    FakeOutput output;
    TWavDispHistory history;
    THostOutput host{stream, output, history, window, run};
    ps::TPSScript script;
    TScriptRun engine{script, run, &host,
                      [this](ps::TPSScript& s) { RegisterHostRoutines(s, host); }};

    RunPath() {
        output.SetInput(&stream);
        run.SetEngine(&engine);
        SetActiveHost(&host);
    }
    ~RunPath() override {
        SetActiveHost(nullptr);
        output.SetInput(nullptr);
    }
    void Press(std::vector<std::string> lines) {
        view.lines = std::move(lines);
        run.Button1Click();
    }
};

} // namespace nelvora::host::testing
