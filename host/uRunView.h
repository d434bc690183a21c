#pragma once
// What the run controller needs of the window it runs in. The main window implements it with
// its widgets; the headless runner implements it with standard output.

#include <string>
#include <string_view>
#include <vector>

namespace nelvora::host {

class TRunView {
public:
    virtual ~TRunView() = default;

    // The editor's lines, and its whole text (every line followed by a line break).
    virtual std::vector<std::string> EditorLines() const = 0;
    virtual std::string EditorText() const = 0;

    // Editor bookmark n (0-9) at a 1-based column and row; a row outside the text is ignored.
    virtual void SetBookmark(int n, int column, int row) = 0;
    virtual void ClearBookmark(int n) = 0;

    // The message pane: Msg shows the pane and appends a line; AppendReport appends a line
    // without changing what is shown; ClearMessages empties it.
    virtual void Msg(const std::string& text) = 0;
    virtual void AppendReport(const std::string& text) = 0;
    virtual void ClearMessages() = 0;

    // The caption of the Run/Stop command.
    virtual void SetRunCaption(std::string_view caption) = 0;
};

// A run view that shows nothing, for runs without a window (benchmarks, fuzzing).
class TNullRunView : public TRunView {
public:
    std::vector<std::string> EditorLines() const override { return {}; }
    std::string EditorText() const override { return {}; }
    void SetBookmark(int, int, int) override {}
    void ClearBookmark(int) override {}
    void Msg(const std::string&) override {}
    void AppendReport(const std::string&) override {}
    void ClearMessages() override {}
    void SetRunCaption(std::string_view) override {}
};

} // namespace nelvora::host
