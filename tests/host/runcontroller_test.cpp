/*
 * Tests the run controller alone, between a fake view that logs what is shown and a fake engine
 * that logs the calls it gets. Static helpers are checked with tables of texts; the run tests
 * press Button1Click and then compare the two logs, the stop flag and the caption. The fake engine
 * calls back into the controller while it executes, so it needs its controller pointer set before
 * a press that gets as far as running.
 */
#include "uRunController.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace nelvora::host;

namespace {

// Records what the controller asks of the window.
struct FakeView : TRunView {
    std::vector<std::string> lines;
    std::vector<std::string> pane{"エラーメッセージなどが表示されます", ""};
    std::vector<std::string> log; // "msg:", "report:", "clear", "caption:" in order
    // Maps the bookmark number to column and row, in that order, both counted from 1.
    std::map<int, std::pair<int, int>> bookmarks;
    bool msgTabShown = false;
    std::string caption = std::string(kRunCaption);

    std::vector<std::string> EditorLines() const override { return lines; }
    std::string EditorText() const override {
        std::string t;
        for (const auto& l : lines)
            t += l + "\n";
        return t;
    }
    void SetBookmark(int n, int column, int row) override {
        // Rows outside the text are dropped, so a message about the appended line leaves no
        // bookmark.
        if (row >= 1 && row <= static_cast<int>(lines.size())) bookmarks[n] = {column, row};
    }
    void ClearBookmark(int n) override { bookmarks.erase(n); }
    void Msg(const std::string& text) override {
        // Msg brings the message tab to the front; AppendReport adds its line without doing so.
        msgTabShown = true;
        pane.push_back(text);
        log.push_back("msg:" + text);
    }
    void AppendReport(const std::string& text) override {
        pane.push_back(text);
        log.push_back("report:" + text);
    }
    void ClearMessages() override {
        pane.clear();
        log.push_back("clear");
    }
    void SetRunCaption(std::string_view c) override {
        caption = std::string(c);
        log.push_back("caption:" + caption);
    }
};

struct FakeEngine : TRunEngine {
    bool compiles = true;
    std::vector<std::string> messages;
    std::string compiledText;
    std::int64_t samples = 0;
    double seconds = 0;
    int overRange = 0;
    TRunController* controller = nullptr;
    std::vector<std::string> calls;
    // Starts as true so that a false value after the run proves Execute ran and saw the flag
    // cleared.
    bool stopFlagDuringExecute = true;
    bool executeThrows = false;

    bool Compile(const std::string& text) override {
        calls.push_back("compile");
        compiledText = text;
        return compiles;
    }
    std::vector<std::string> CompilerMessages() const override { return messages; }
    void PrepareRun() override { calls.push_back("prepare"); }
    void Execute() override {
        calls.push_back("execute");
        stopFlagDuringExecute = controller->StopFlag;
        // Set during the run, as a script's output would do it, so that a reset made before the
        // run cannot wipe it.
        controller->OverRangeCount = overRange;
        if (executeThrows) throw std::runtime_error("host failure");
        // Neither press may start a nested run: that would add a second "compile" to the calls the
        // tests compare.
        controller->Button1Click(); // a second F9 reaching the window during the run
        controller->Button1Click(); // and a third while the stopped script has not returned
    }
    void HandOverRest() override { calls.push_back("handover"); }
    void AbandonRun() override { calls.push_back("abandon"); }
    std::int64_t SamplesHandedOver() const override { return samples; }
    double SecondsHandedOver() const override { return seconds; }
};

TEST(EndLineCheck, FindsTheFirstLineEndingTheProgram) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<int> row;
    };
    // A match is a line that begins with "end." in either case after leading blanks, whatever
    // follows it. Rows count from 1, so the second case gives 2 although row 3 matches too. A
    // blank before the dot or a comment sign before the word prevents a match.
    for (const Case& c : std::vector<Case>{{{"begin", "end."}, 2},
                                           {{"x", "  \tEnD.  ", "end."}, 2},
                                           {{"END.x"}, 1},
                                           {{"end;", "end", " end .", "// end."}, std::nullopt},
                                           {{}, std::nullopt}})
        EXPECT_EQ(TRunController::FindEndLine(c.lines), c.row);
}

TEST(EndLineCheck, RefusesTheRunWithMessageAndBookmark) {
    FakeView view;
    view.lines = {"procedure Main();", "begin", "end;", "  END.  ", "end."};
    // A mark left by an earlier run, which must be gone after the press.
    view.bookmarks[3] = {1, 1};
    FakeEngine engine;
    TRunController rc(view);
    engine.controller = &rc;
    rc.SetEngine(&engine);
    rc.Button1Click();
    EXPECT_TRUE(engine.calls.empty());
    // The column is reported as 1 although the text of row 4 is indented. Row 5 would match as
    // well, but only the first is named.
    EXPECT_EQ(view.log,
              (std::vector<std::string>{"clear", "msg:[Error] (4:1):end.は消去して下さい"}));
    EXPECT_EQ(view.bookmarks, (std::map<int, std::pair<int, int>>{{0, {1, 4}}}));
    EXPECT_TRUE(rc.StopFlag);
    EXPECT_EQ(view.caption, kRunCaption);
}

TEST(MarkMessage, TableOfTexts) {
    struct Case {
        const char* text;
        std::optional<TMessageMark> mark;
    };
    for (const Case& c : {
             // The text gives row before column while the mark holds number, column, row, so
             // (12:5) becomes {0, 5, 12}. Errors use bookmark 0, hints and warnings share bookmark
             // 3. A missing column counts as 1, but without a row or a colon there is no mark.
             Case{"[Error] (12:5): Unknown identifier 'x'", TMessageMark{0, 5, 12}},
             Case{"[Hint] (3:7): Variable 'a' never used", TMessageMark{3, 7, 3}},
             Case{"[Warning] (1:1): x", TMessageMark{3, 1, 1}},
             Case{"[Error] ( \t9:2): spaces before the row", TMessageMark{0, 2, 9}},
             Case{"[Error] (4:1):end.は消去して下さい", TMessageMark{0, 1, 4}},
             Case{"[Error] (7:): no column", TMessageMark{0, 1, 7}},
             Case{"[Error] (x:1): no row", std::nullopt},
             Case{"[Error] (7) no colon", std::nullopt},
             Case{"no separator at all 3:4", std::nullopt},
             Case{"[Error]File (2:3)", std::nullopt},
         })
        EXPECT_EQ(TRunController::ParseMessageMark(c.text), c.mark) << c.text;
}

TEST(ShowCompilerMessages, MarksAndListsEachMessage) {
    FakeView view;
    view.lines.assign(20, "x");
    TRunController rc(view);
    const std::vector<std::string> msgs{"[Hint] (2:3): h", "[Error] (5:6): e1", "[Error] (7:8): e2",
                                        "[Error] (99:1): beyond the text"};
    rc.ShowCompilerMessages(msgs);
    // Each bookmark number exists once, so the later error at (7:8) replaces the one at (5:6). Row
    // 99 lies outside the 20 lines and leaves that mark in place.
    EXPECT_EQ(view.bookmarks, (std::map<int, std::pair<int, int>>{{0, {8, 7}}, {3, {3, 2}}}));
    // The two initial pane lines are still there: listing messages does not clear the pane, the
    // press of the button does.
    EXPECT_EQ(view.pane.size(), 2u + msgs.size());
    EXPECT_TRUE(view.msgTabShown);
}

TEST(Report, FormatsKeepTheirTrailingSpaces) {
    // Times are rounded to three decimals, 0.0123 to 0.012. The normal report ends in two spaces,
    // the correction report in one.
    EXPECT_EQ(TRunController::NormalReport(0.0123, 8000, 1.0),
              "処理時間0.012秒で8000サンプル分(1.000秒)処理  ");
    EXPECT_EQ(TRunController::CorrectionReport(12.3456, 2),
              "処理時間12.346秒-途中2回出力過大を補正 ");
}

TEST(Run, CompilesWithMainAppendedRunsAndReports) {
    FakeView view;
    view.lines = {"procedure Main();", "begin", "end;"};
    FakeEngine engine;
    engine.samples = 8000;
    engine.seconds = 1.0;
    engine.overRange = 1; // one clamped sample still gets the normal report
    engine.messages = {"[Hint] (1:11): h"};
    TRunController rc(view);
    engine.controller = &rc;
    rc.SetEngine(&engine);
    rc.Button1Click();
    // The call of Main goes after the editor's text, on a line of its own, so the rows of the
    // user's lines stay as the editor shows them.
    EXPECT_EQ(engine.compiledText, "procedure Main();\nbegin\nend;\n\rbegin Main();end.");
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"compile", "prepare", "execute", "handover"}));
    EXPECT_FALSE(engine.stopFlagDuringExecute);
    EXPECT_TRUE(rc.StopFlag);
    EXPECT_FALSE(rc.InRun());
    // The first entry is the clearing of the pane. Compiler messages come before the caption
    // changes to Stop, and the caption is restored before the report is added.
    ASSERT_EQ(view.log.size(), 5u);
    EXPECT_EQ(view.log[1], "msg:[Hint] (1:11): h");
    EXPECT_EQ(view.log[2], "caption:Stop(F9)");
    EXPECT_EQ(view.log[3], "caption:実行(F9)");
    // The processing time is measured and differs from run to run, so only the text around it is
    // compared.
    EXPECT_TRUE(view.log[4].starts_with("report:処理時間"));
    EXPECT_TRUE(view.log[4].ends_with("秒で8000サンプル分(1.000秒)処理  "));
    EXPECT_EQ(view.bookmarks.count(3), 1u);

    // The same controller must accept a new run after the first. With three clamped samples the
    // correction report takes the place of the normal one.
    engine.overRange = 3;
    rc.Button1Click();
    EXPECT_TRUE(view.pane.back().ends_with("-途中3回出力過大を補正 "));
}

TEST(Run, FailedCompileListsMessagesAndStaysIdle) {
    FakeView view;
    view.lines = {"x"};
    FakeEngine engine;
    engine.compiles = false;
    engine.messages = {"[Error] (1:1): e", "[Error] (2:1): beyond the last line"};
    TRunController rc(view);
    engine.controller = &rc;
    rc.SetEngine(&engine);
    rc.Button1Click();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"compile"}));
    // The initial pane lines are gone because the press clears the pane before compiling, and no
    // report follows since nothing ran.
    EXPECT_EQ(view.pane, (std::vector<std::string>{engine.messages[0], engine.messages[1]}));
    // The second message names row 2 of a one-line text; its bookmark is dropped and the one from
    // row 1 stays.
    EXPECT_EQ(view.bookmarks, (std::map<int, std::pair<int, int>>{{0, {1, 1}}}));
    EXPECT_TRUE(rc.StopFlag);
    EXPECT_EQ(view.caption, kRunCaption);
}

TEST(Run, AFailureOutsideTheScriptEndsTheRunAndTellsTheOutput) {
    FakeView view;
    view.lines = {"procedure Main();", "begin", "end;"};
    FakeEngine engine;
    engine.executeThrows = true;
    TRunController rc(view);
    engine.controller = &rc;
    rc.SetEngine(&engine);
    // The exception reaches the caller, yet the stop flag, run state and caption must already be
    // back to idle.
    EXPECT_THROW(rc.Button1Click(), std::runtime_error);
    // No HandOverRest: the output learns from AbandonRun that nothing more will come.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"compile", "prepare", "execute", "abandon"}));
    EXPECT_TRUE(rc.StopFlag);
    EXPECT_FALSE(rc.InRun());
    EXPECT_EQ(view.caption, kRunCaption);
}

TEST(Run, WithoutEngineOnlyChecks) {
    FakeView view;
    view.lines = {"procedure Main();"};
    TRunController rc(view);
    rc.Button1Click();
    // The line check passes without a message, and with no engine to compile the caption never
    // changes.
    EXPECT_EQ(view.log, (std::vector<std::string>{"clear"}));
    EXPECT_TRUE(rc.StopFlag);
}

} // namespace
