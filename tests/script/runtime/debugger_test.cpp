// The debug executor: reading the compiler's debug text and following the source position
// while a script runs.

#include "loader_script.h"
#include "uPSDebugger.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

// Tests below depend on the row numbers: the first statement is on row 3, the loop body on row 5
// and Print on row 6. The loop adds 1 and 2, so the output is "3".
constexpr const char* kScript = "var i, n: Integer;\n"
                                "begin\n"
                                "  n := 0;\n"
                                "  for i := 1 to 2 do\n"
                                "    n := n + i;\n"
                                "  Print(IntToStr(n));\n"
                                "end.";

// Compiles and loads a script but leaves the debug text unread in c.debug, so that each test
// decides what to pass to loadDebugText. Print is registered before load, because loading is when
// a script's imports are bound.
struct Loaded {
    TPSDebugExec ex;
    Compiled c;
    explicit Loaded(const char* text = kScript) {
        registerHostFunction(ex, &OutHost, "Print");
        c = CompileScript(text);
        EXPECT_TRUE(c.ok) << c.errors;
        EXPECT_TRUE(ex.load(c.bytes)) << ex.exceptionMessage();
    }
};

// Copies the four bytes as they lie in memory, which is little-endian order on a little-endian
// host.
std::string Le32(std::uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
// A tag-4 line entry.
std::string Line(std::uint32_t proc, std::uint32_t offset, std::uint32_t pos, std::uint32_t row,
                 std::uint32_t col, std::string_view file = "") {
    // The layout is the tag byte, the file name ended by byte 1, and five four-byte numbers. With
    // an empty file name an entry is 1 + 1 + 20 = 22 bytes long.
    return std::string("\4") + std::string(file) + "\1" + Le32(proc) + Le32(offset) + Le32(pos) +
           Le32(row) + Le32(col);
}

TEST(Debugger, FollowsTheRowsOfTheRunningScript) {
    Loaded l;
    l.ex.loadDebugText(l.c.debug);
    EXPECT_EQ(l.ex.routineNames().size(), l.ex.procs().size());
    EXPECT_EQ(l.ex.globalNames(), (std::vector<std::string>{"i", "n"}));
    std::vector<std::uint32_t> rows;
    l.ex.sourceLineHook = [&](TPSDebugExec&, const std::string& file, std::uint32_t,
                              std::uint32_t row, std::uint32_t col) {
        EXPECT_EQ(file, "");
        EXPECT_GT(col, 0u);
        // Keeps a row only when it differs from the one before, so several positions on one row
        // count once. A loop may still bring a row back later.
        if (rows.empty() || rows.back() != row) rows.push_back(row);
    };
    // The output list is shared between tests, and calling run directly does not go through a
    // helper that empties it.
    Printed().clear();
    EXPECT_TRUE(l.ex.run()) << l.ex.exceptionMessage();
    EXPECT_EQ(Printed(), std::vector<std::string>{"3"});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 3u);
    EXPECT_EQ(rows.back(), 6u);
    EXPECT_NE(std::find(rows.begin(), rows.end(), 5u), rows.end());
    // The position is kept after the run ends, so it still names the last statement reached.
    EXPECT_EQ(l.ex.currentRow(), 6u);
}

TEST(Debugger, ARuntimeErrorLeavesThePositionOfItsStatement) {
    Loaded l("var i: Integer;\nbegin\n  i := 0;\n  i := 5 div i;\n  i := 1;\nend.");
    l.ex.loadDebugText(l.c.debug);
    EXPECT_FALSE(l.ex.run());
    EXPECT_EQ(l.ex.exceptionCode(), TIFException::ErDivideByZero);
    // The division stands on row 4 and its statement begins at column 3. Had the script gone on
    // after the error, the row would be 5.
    EXPECT_EQ(l.ex.currentRow(), 4u);
    EXPECT_EQ(l.ex.currentColumn(), 3u);
}

TEST(Debugger, WithoutHooksTheErrorPositionIsTheFailingStatement) {
    // No hook is set, so the run does not follow the lines; the position is found afterwards
    // from the failing routine and instruction, also inside a called routine and in a loop
    // condition reached again by its backward jump.
    struct Case {
        const char* text;
        std::uint32_t row, col;
    };
    // In the second script the array has the elements 0 and 1, both 0, so the condition holds
    // twice. The third check reads a[2] and fails, after the backward jump, and must still be
    // placed on row 5.
    const Case cases[] = {
        {"var i: Integer;\nprocedure P;\nbegin\n  i := 1;\n  i := i div 0;\nend;\n"
         "begin\n  P;\n  i := 2;\nend.",
         5, 3},
        {"var a: array of Integer; i: Integer;\nbegin\n  SetLength(a, 2);\n  i := 0;\n"
         "  while a[i] >= 0 do\n    i := i + 1;\nend.",
         5, 3},
        // In a routine declared inside a routine: its own lines.
        {"procedure P;\nvar d: Integer;\n  procedure Q;\n  begin\n    d := 1 div d;\n  end;\n"
         "begin\n  d := 0;\n  Q;\nend;\nbegin\n  P;\nend.",
         5, 5},
    };
    for (const Case& c : cases) {
        Loaded l(c.text);
        l.ex.loadDebugText(l.c.debug);
        EXPECT_FALSE(l.ex.run()) << c.text;
        EXPECT_EQ(l.ex.currentRow(), c.row) << c.text;
        EXPECT_EQ(l.ex.currentColumn(), c.col) << c.text;
    }
}

TEST(Debugger, AHostRoutineAsksForThePositionOfItsCall) {
    // The host routine below has to be a plain function pointer and cannot capture, so the
    // executor and the collected rows are static. The rows are cleared because statics outlive one
    // run of the test.
    static TPSDebugExec* exec = nullptr;
    static std::vector<std::uint32_t> rows;
    rows.clear();
    Loaded l("begin\n  Print('a');\n\n  Print('b');\nend.");
    registerHostFunction(
        l.ex, +[](const PSString&) { rows.push_back(exec->currentRow()); }, "Print");
    // Loading a second time binds the script's Print to the routine just registered, in place of
    // the one bound by Loaded. The debug text has to follow, since a load discards it.
    ASSERT_TRUE(l.ex.load(l.c.bytes)) << l.ex.exceptionMessage();
    l.ex.loadDebugText(l.c.debug);
    exec = &l.ex;
    EXPECT_TRUE(l.ex.run()) << l.ex.exceptionMessage();
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{2, 4}));
}

TEST(Debugger, DebugTextsThatLeaveNothing) {
    {
        Loaded l;
        l.ex.loadDebugText(std::string("\x09") + l.c.debug); // unknown tag first
        EXPECT_TRUE(l.ex.routineNames().empty());
        EXPECT_TRUE(l.ex.routineDebugList().empty());
    }
    {
        Loaded l;
        l.ex.loadDebugText(l.c.debug + "\x09"); // an unknown tag later clears what was read
        EXPECT_TRUE(l.ex.routineDebugList().empty());
        EXPECT_TRUE(l.ex.globalNames().empty());
    }
    {
        TPSDebugExec ex; // nothing loaded: ignored
        ex.loadDebugText(Line(0, 0, 1, 2, 3));
        EXPECT_TRUE(ex.routineDebugList().empty());
    }
    {
        Loaded l; // a routine number outside the table ends reading, keeping what came before
        // The third entry is valid by itself, yet only one is kept, so reading stops at the bad
        // routine number and does not skip over it.
        l.ex.loadDebugText(Line(0, 0, 1, 2, 3) + Line(99, 0, 1, 2, 3) + Line(0, 5, 1, 2, 3));
        ASSERT_EQ(l.ex.routineDebugList().size(), 1u);
        EXPECT_EQ(l.ex.routineDebugList()[0]->lineEntries.size(), 1u);
    }
    {
        Loaded l; // cut inside a record
        const std::string t = Line(0, 0, 1, 2, 3) + Line(0, 7, 1, 2, 3);
        // Two entries of 22 bytes make 44, and 42 remain. The second entry then lacks half of its
        // column number and is dropped whole, while the first stays.
        l.ex.loadDebugText(t.substr(0, t.size() - 2));
        ASSERT_EQ(l.ex.routineDebugList().size(), 1u);
        EXPECT_EQ(l.ex.routineDebugList()[0]->lineEntries.size(), 1u);
    }
}

TEST(Debugger, TheFirstOfTwoEntriesAtOneOffsetWins) {
    Loaded l;
    const std::uint32_t main = l.ex.mainProcNo();
    l.ex.loadDebugText(Line(main, 0, 10, 7, 1, "a.pas") + Line(main, 0, 20, 8, 2, "b.pas"));
    ASSERT_EQ(l.ex.routineDebugList().size(), 1u);
    // Both entries stay in the list, so the choice between them is made when the position is
    // looked up and not while reading.
    EXPECT_EQ(l.ex.routineDebugList()[0]->lineEntries.size(), 2u);
    int reached = 0;
    l.ex.sourceLineHook = [&](TPSDebugExec&, const std::string& f, std::uint32_t pos,
                              std::uint32_t row, std::uint32_t) {
        ++reached;
        EXPECT_EQ(f, "a.pas");
        EXPECT_EQ(pos, 10u);
        EXPECT_EQ(row, 7u);
    };
    EXPECT_TRUE(l.ex.run());
    // Only offset 0 of the main routine has an entry, so the hook fires once however many
    // instructions follow.
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(l.ex.fileName(), "a.pas");
}

TEST(Debugger, LoadingAnotherScriptDropsTheDebugInformation) {
    Loaded l;
    l.ex.loadDebugText(l.c.debug);
    ASSERT_FALSE(l.ex.routineDebugList().empty());
    EXPECT_TRUE(l.ex.load(l.c.bytes));
    EXPECT_TRUE(l.ex.routineDebugList().empty());
    EXPECT_TRUE(l.ex.routineNames().empty());
    // Without line entries the position stays 0, 0, 0.
    EXPECT_TRUE(l.ex.run());
    EXPECT_EQ(l.ex.currentRow(), 0u);
    EXPECT_EQ(l.ex.sourcePosition(), 0u);
}

TEST(Debugger, DisabledItNeitherTracksNorCallsItsHooks) {
    Loaded l;
    l.ex.loadDebugText(l.c.debug);
    l.ex.debugEnabled = false;
    int lines = 0, instructions = 0;
    l.ex.sourceLineHook = [&](TPSDebugExec&, const std::string&, std::uint32_t, std::uint32_t,
                              std::uint32_t) { ++lines; };
    static int* counter = nullptr;
    // Assigned apart from the declaration, because a static's initializer runs only once and would
    // keep pointing to the local of an earlier run. The static also lets the hook below work
    // without a capture.
    counter = &instructions;
    l.ex.onInstruction = [](TPSExec&) { ++*counter; };
    EXPECT_TRUE(l.ex.run());
    EXPECT_EQ(lines, 0);
    // The per-instruction hook still fires with debugging off: the flag silences only the
    // source-line hook and the tracking of the position.
    EXPECT_GT(instructions, 0);
    EXPECT_EQ(l.ex.currentRow(), 0u);
}

TEST(Debugger, APausedRunIsHeldInTheIdleHookUntilStopped) {
    Loaded l;
    l.ex.loadDebugText(l.c.debug);
    int idles = 0;
    l.ex.sourceLineHook = [](TPSDebugExec& e, const std::string&, std::uint32_t, std::uint32_t row,
                             std::uint32_t) {
        // The script reaches row 5 before it prints. A pause only holds the run, so the status
        // seen in the idle hook is still Running.
        if (row == 5) e.pause();
    };
    l.ex.idleHook = [&](TPSDebugExec& e) {
        EXPECT_EQ(e.status(), TPSStatus::Running);
        // Nothing resumes the script, so the idle hook is called again and again until this stop.
        // A run ended by stop still returns true.
        if (++idles == 3) e.stop();
    };
    Printed().clear();
    EXPECT_TRUE(l.ex.run());
    EXPECT_EQ(idles, 3);
    EXPECT_FALSE(l.ex.debugPaused());
    EXPECT_EQ(l.ex.status(), TPSStatus::Loaded);
    EXPECT_TRUE(Printed().empty()); // stopped before the Print statement
    // Without an idle hook a pause goes on at once.
    l.ex.idleHook = nullptr;
    // The line hook is still set and pauses on row 5 again, yet the script completes and prints.
    // The debug text is still in force because nothing was loaded in between.
    EXPECT_TRUE(l.ex.run());
    EXPECT_EQ(Printed(), std::vector<std::string>{"3"});
}

} // namespace
} // namespace nelvora::ps::test
