// The Run path with the real script component and host library: compile, register, run and
// report as F9 does it, the runtime-error line, and the stop of a script that never returns.

#include "run_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace nelvora::host::testing {
namespace {

TEST_F(RunPath, MsgLinesThenTheReport) {
    Press({"procedure Main();", "begin", "  Msg('hello');", "end;"});
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0], "hello");
    EXPECT_NE(view.messages[1].find("秒で0サンプル分(0.000秒)処理  "), std::string::npos);
    EXPECT_TRUE(run.StopFlag);
    EXPECT_EQ(view.caption, kRunCaption);
}

TEST_F(RunPath, RuntimeErrorGetsItsLineAndBookmarkBeforeTheReport) {
    Press({"procedure Main();", "var a, b: Integer;", "begin", "  b := 0;", "  a := 1 div b;",
           "  Msg('never');", "end;"});
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0], "[Error] (5:3): Runtime error: divide by Zero");
    EXPECT_EQ(view.messages[1].rfind("処理時間", 0), 0u);
    ASSERT_TRUE(view.bookmarks.count(0));
    EXPECT_EQ(view.bookmarks[0], (TMessageMark{0, 3, 5}));
}

TEST_F(RunPath, MissingMainIsAnErrorBeyondTheLastLineWithoutBookmark) {
    Press({"procedure Helper();", "begin", "end;"});
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0], "[Error] (5:7): Unknown identifier 'Main'");
    EXPECT_TRUE(view.bookmarks.empty());
}

TEST_F(RunPath, StandardClassMethodEndsAfterTheCompileWithItsReasonAndNoBookmark) {
    Press({"procedure Main();", "var o: TObject;", "begin", "  o := TObject.Create;", "end;"});
    EXPECT_EQ(view.messages, (std::vector<std::string>{"[Error] Cannot import TOBJECT.CREATE: "
                                                       "the class is not available to scripts"}));
    EXPECT_TRUE(view.bookmarks.empty());
    EXPECT_EQ(script.Exec().exceptionCode(), ps::TIFException::erCannotImport);
    EXPECT_EQ(output.runs, 0);
}

TEST_F(RunPath, SecondF9StopsTheRunAtItsNextHostCall) {
    output.bufferSize = 64; // 32 samples a block
    int waits = 0;
    window.onWait = [&] {
        std::int16_t buf[64];
        while (stream.ReadData(buf, sizeof buf) > 0) {
        }
        if (++waits == 3) run.Button1Click(); // F9 reaches the window while the host waits
    };
    Press(
        {"procedure Main();", "begin", "  while OutData(1000) do ;", "  Msg('stopped');", "end;"});
    ASSERT_GE(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0], "stopped");
    EXPECT_EQ(view.messages.back().rfind("処理時間", 0), 0u);
    EXPECT_FALSE(engine.ForcedStop());
    EXPECT_TRUE(run.StopFlag);
}

TEST_F(RunPath, EndlessLoopStopsAboutASecondAfterTheStopRequest) {
    using Clock = std::chrono::steady_clock;
    int processed = 0;
    Clock::time_point requested{};
    engine.ProcessMessages = [&] {
        // The window stays responsive: F9 arrives on the second round of messages.
        if (++processed == 2) {
            requested = Clock::now();
            run.Button1Click();
        }
    };
    Press({"procedure Main();", "begin", "  while True do ;", "end;"});
    const auto stoppedAfter = Clock::now() - requested;
    EXPECT_TRUE(engine.ForcedStop());
    EXPECT_GE(processed, 2);
    EXPECT_GE(stoppedAfter, TScriptRun::kStopGrace);
    EXPECT_LT(stoppedAfter, TScriptRun::kStopGrace + std::chrono::milliseconds(900));
    // The run ends normally: report, idle state, and no runtime-error line.
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].rfind("処理時間", 0), 0u);
    EXPECT_TRUE(run.StopFlag);
    EXPECT_FALSE(run.InRun());
}

} // namespace
} // namespace nelvora::host::testing
