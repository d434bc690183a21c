// nelvora-run as a user runs it: what it prints, its exit status, its options.

#include "run_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using nelvora::testing::RunTool;
using nelvora::testing::ToolResult;

ToolResult RunText(const std::string& lesson, std::vector<std::string> args = {}) {
    args.push_back("-");
    return RunTool(NELVORA_RUN, args, lesson);
}

bool StartsWith(const std::string& s, std::string_view p) {
    return s.rfind(p, 0) == 0;
}

TEST(NelvoraRun, PrintsMessagesThenTheReport) {
    const auto r = RunText("procedure Main();\nbegin\n  Msg('a');\n  Msg('b');\nend;\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.Lines();
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "b");
    // No output: 0 samples, and the output never starts, so no "OutEnd".
    EXPECT_TRUE(StartsWith(lines[2], "処理時間")) << lines[2];
    EXPECT_NE(lines[2].find("秒で0サンプル分(0.000秒)処理  "), std::string::npos) << lines[2];
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(NelvoraRun, ExitStatusTellsHowTheRunEnded) {
    struct Case {
        const char* lesson;
        int exitCode;
        const char* firstLine; // prefix of the first line printed
    };
    const Case cases[] = {
        {"procedure Main();\nbegin\nend;\n  END. \n", 1, "[Error] (4:1):end.は消去して下さい"},
        // Without Main the error lies on the appended line, beyond the lesson's last line.
        {"procedure Helper();\nbegin\nend;\n", 1, "[Error] (5:7): Unknown identifier 'Main'"},
        {"procedure Main();\nbegin\n  Nope;\nend;\n", 1, "[Error] (3:3):"},
        // Compiles, but does not load: the one line says why.
        {"procedure Main();\nvar o: TObject;\nbegin\n  o := TObject.Create;\nend;\n", 1,
         "[Error] Cannot import TOBJECT.CREATE: the class is not available to scripts"},
        {"var big: array[0..39999999] of Double;\nprocedure Main(); begin big[0] := 1; end;\n", 1,
         "[Error] Script needs 320 MB of variables; the limit is 256 MB"},
        // A host routine given what it cannot use ends the run; it never crashes the runner.
        {"procedure Main(); var n: Integer; begin IIRinit(n, 0, 2, [0, 1000]); "
         "while IIROut(n, 0) do; end;\n",
         2, "[Error] (1:41): Runtime error: Exception: IIRinit: the first argument must be"},
        {"procedure Main();\nvar a, b: Integer;\nbegin\n  b := 0;\n  a := 1 div b;\nend;\n", 2,
         "[Error] (5:"},
    };
    for (const Case& c : cases) {
        const auto r = RunText(c.lesson);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.lesson << r.out << r.err;
        const auto lines = r.Lines();
        if (*c.firstLine) {
            ASSERT_FALSE(lines.empty()) << c.lesson;
            EXPECT_TRUE(StartsWith(lines[0], c.firstLine)) << c.lesson << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.lesson << r.out;
        }
    }
}

TEST(NelvoraRun, RuntimeErrorLineComesBeforeTheReport) {
    const auto r =
        RunText("procedure Main();\nvar a, b: Integer;\nbegin\n  b := 0;\n  a := 7 div b;\n"
                "  Msg('never');\nend;\n");
    EXPECT_EQ(r.exitCode, 2);
    const auto lines = r.Lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "[Error] (5:3): Runtime error: divide by Zero");
    EXPECT_TRUE(StartsWith(lines[1], "処理時間"));
}

TEST(NelvoraRun, WavHoldsEverySampleAndMaxSecondsStops) {
    const std::string lesson = "procedure Main();\nvar i: Integer;\nbegin\n  SetMode(8000, 1024);\n"
                               "  for i := 0 to 7999 do\n"
                               "    if not OutData(i mod 100 * 100) then Exit;\nend;\n";
    const std::string wav = ::testing::TempDir() + "nelvora_run_" +
                            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                            ".wav";
    const auto full = RunText(lesson, {"--no-autostop", "--wav", wav});
    EXPECT_EQ(full.exitCode, 0) << full.err;
    const auto lines = full.Lines();
    ASSERT_EQ(lines.size(), 2u) << full.out;
    EXPECT_NE(lines[0].find("秒で8000サンプル分(1.000秒)処理  "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "OutEnd");
    std::FILE* f = std::fopen(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 44 + 8000 * 2); // 16-bit mono samples after the header
    std::fclose(f);
    std::remove(wav.c_str());

    // A stop as a second F9 once half a second has been handed over.
    const auto cut = RunText(lesson, {"--no-autostop", "--max-seconds", "0.5"});
    EXPECT_EQ(cut.exitCode, 0);
    ASSERT_FALSE(cut.Lines().empty());
    EXPECT_EQ(cut.Lines()[0].find("8000サンプル"), std::string::npos) << cut.out;
}

// A lesson far slower than real time: 768 kHz in blocks of 32 samples (42 us each), with two
// long computations after the second block. Played in real time this output runs dry and isStop
// says "too slow"; the silent device renders unpaced and waits for the script, so every sample
// arrives and no message appears.
TEST(NelvoraRun, LessonSlowerThanRealTimeRendersWithoutLossOrTooSlowMessage) {
    const std::string lesson = "procedure Main();\nvar i, j, x: Integer;\nbegin\n"
                               "  SetMode(768000, 32);\n  x := 0;\n"
                               "  for i := 0 to 127 do begin\n"
                               "    if (i = 64) or (i = 96) then\n"
                               "      for j := 0 to 50000 do x := x xor j;\n"
                               "    if isStop() then Exit;\n"
                               "    if not OutData(i * 100 - 10000) then Exit;\n"
                               "  end;\nend;\n";
    const std::string wav = ::testing::TempDir() + "nelvora_run_slow_" +
                            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                            ".wav";
    const auto r = RunText(lesson, {"--no-autostop", "--wav", wav});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.Lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find("秒で128サンプル分(0.000秒)処理  "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "OutEnd");

    std::FILE* f = std::fopen(wav.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(44 + 128 * 2 + 1);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::remove(wav.c_str());
    ASSERT_EQ(n, 44u + 128 * 2); // 16-bit mono samples after the header
    for (int i = 0; i < 128; ++i) {
        const auto lo = bytes[44 + 2 * static_cast<std::size_t>(i)];
        const auto hi = bytes[45 + 2 * static_cast<std::size_t>(i)];
        ASSERT_EQ(static_cast<std::int16_t>(lo | hi << 8), i * 100 - 10000) << "sample " << i;
    }
}

TEST(NelvoraRun, UsageAndFileErrors) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"/nonexistent/lesson.pas.txt"},
                                               {"--bogus", "-"},
                                               {"--vr1", "2", "-"},
                                               {"a.pas", "b.pas"}}) {
        const auto r = RunTool(NELVORA_RUN, args);
        EXPECT_EQ(r.exitCode, 3) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
    const auto help = RunTool(NELVORA_RUN, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--wav", "--play", "--no-autostop", "--vr1", "--vr2", "--max-seconds", "--disasm",
          "--preprocess", "--define", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A WAV file that cannot be written is an error, not a run that seems to have recorded.
TEST(NelvoraRun, AWavFileThatCannotBeWrittenIsAFileError) {
    const auto r = RunText("procedure Main();\nvar i: Integer;\nbegin\n  SetMode(8000, 1024);\n"
                           "  for i := 0 to 799 do\n    if not OutData(1000) then Exit;\nend;\n",
                           {"--wav", "/nonexistent/dir/take.wav"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write /nonexistent/dir/take.wav"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--help"), std::string::npos) << r.err;
}

TEST(NelvoraRun, DisasmListsTheCompiledScript) {
    const auto r = RunText("procedure Main();\nbegin\n  Msg('x');\nend;\n", {"--disasm"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("MSG"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("処理時間"), std::string::npos);
}

// `uses LessonTools` finds LessonTools.pas beside the lesson, whatever the letter case.
TEST(NelvoraRun, UnitsAreFoundBesideTheLesson) {
    const auto r = RunTool(NELVORA_RUN, {std::string(NELVORA_TEST_DATA) + "/uses_main.pas.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_FALSE(r.Lines().empty());
    EXPECT_EQ(r.Lines()[0], "abab");
}

TEST(NelvoraRun, PreprocessorResolvesIncludesBesideTheIncludingFile) {
    const std::string lesson = std::string(NELVORA_TEST_DATA) + "/include_main.pas.txt";
    const auto loud = RunTool(NELVORA_RUN, {"--preprocess", "--define", "LOUD", lesson});
    EXPECT_EQ(loud.exitCode, 0) << loud.out << loud.err;
    ASSERT_FALSE(loud.Lines().empty());
    EXPECT_EQ(loud.Lines()[0], "loud");

    // The compile error lies in the included file, and the message names it.
    const auto quiet = RunTool(NELVORA_RUN, {"--preprocess", lesson});
    EXPECT_EQ(quiet.exitCode, 1);
    ASSERT_FALSE(quiet.Lines().empty());
    EXPECT_NE(quiet.Lines()[0].find("helper.inc(9:"), std::string::npos) << quiet.out;

    // Without the switch the directive is a comment and Helper does not exist.
    const auto off = RunTool(NELVORA_RUN, {lesson});
    EXPECT_EQ(off.exitCode, 1);
}

} // namespace
