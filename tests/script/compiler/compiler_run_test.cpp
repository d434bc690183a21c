// Compile and run: language features checked by what the script prints, through the real
// loader and executor.

#include "../runtime/loader_script.h"
#include "uPSDisasm.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

// One table row. `name` becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores; `script` continues after the declarations in kResults.
struct RunCase {
    const char* name;
    const char* script;
    std::vector<std::string> printed;
};

// Routines whose results are read through selectors.
constexpr const char* kResults =
    "type R = record a: Integer; s: string; w: WideString; b: array of Integer;\n"
    "  cb: function(x: Integer): Integer; end;\n"
    "var calls: Integer;\n"
    "function Twice(x: Integer): Integer; begin Result := 2 * x; end;\n"
    "function F(x: Integer): R;\n"
    "begin\n"
    "  calls := calls + 1;\n"
    "  Result.a := x * 2; Result.s := 'hey'; Result.w := 'wide';\n"
    "  SetLength(Result.b, 3); Result.b[2] := x + 5; Result.cb := @Twice;\n"
    "end;\n"
    "function S: string; begin Result := 'abc'; end;\n"
    "function W: WideString; begin Result := 'xyz'; end;\n"
    "function A(n: Integer): array of Integer; begin SetLength(Result, n); Result[n - 1] := 7; "
    "end;\n"
    "var i: Integer;\n";

class CompilerRun : public ::testing::TestWithParam<RunCase> {};

// Puts kResults in front of the row's script, runs it and compares the printed lines in order. The
// executor lives out here so that its exception text can be read after a failed run.
TEST_P(CompilerRun, PrintsWhatTheScriptComputes) {
    const RunCase& c = GetParam();
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, std::string(kResults) + c.script)) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), c.printed);
}

// F(x) yields a = 2x and b[2] = x + 5; strings index from 1, arrays from 0. So F(10).b[2] is 15,
// F(3).cb(F(1).a) is Twice(2) = 4, and F(2).a + F(F(3).a).a is 4 + 12 = 16. Copy('heyabc', 2, 3)
// gives 'eya'. The for loop up to 4 accounts for 5 calls because its bound is evaluated again at
// each test, including the one that ends the loop.
const RunCase kCases[] = {
    {"FieldOfRecordResult", "begin Print(IntToStr(F(21).a)); Print(F(1).s); end.", {"42", "hey"}},
    {"IndexOfStringResult",
     "begin Print(S()[2]); Print(S[3]); Print(W()[1]); end.",
     {"b", "c", "x"}},
    {"ChainedSelectors",
     "begin i := 2; Print(IntToStr(F(10).b[i])); Print(F(1).s[2] + F(1).w[4]);\n"
     "  Print(IntToStr(A(4)[3])); Print(IntToStr(F(3).cb(F(1).a))); end.",
     {"15", "ee", "7", "4"}},
    // Each result is its own temporary; nested calls and both operands of an operation.
    {"ResultsInOperations",
     "begin i := 2; i := F(i).a + F(F(3).a).a; Print(IntToStr(i)); end.",
     {"16"}},
    // The call runs where the condition is tested, on every pass, and leaves nothing on the
    // stack: a loop of many passes would otherwise overflow it.
    {"ResultInLoopConditions",
     "begin i := 0; while F(i).a < 20000 do i := i + 1; Print(IntToStr(i));\n"
     "  repeat i := i - 1 until F(i).b[2] = 5; Print(IntToStr(i));\n"
     "  for i := 1 to F(2).a do ; Print(IntToStr(i)); Print(IntToStr(calls)); end.",
     {"10000", "0", "5", "20006"}}, // 10001 + 10000 + 5 calls
    {"ResultAsArgument", "begin Print(Copy(F(1).s + S, F(1).a, 3)); end.", {"eya"}},
    {"WithOnResult", "begin with F(4) do Print(IntToStr(a + b[2])); end.", {"17"}},
    {"BuiltinsAndComparisonsOnResults",
     "begin Print(IntToStr(Length(F(1).b) + High(F(1).b) + Length(S()))); "
     "Print(IntToStr(F(1).b[High(F(1).b)]));\n"
     " Print(IntToStr(Low(A(3)) + Length(A(5)))); if F(1).s = 'hey' then Print('eq'); if F(1).w <> "
     "W then Print('ne'); end.",
     {"8", "6", "5", "eq", "ne"}},
    {"CaseOnResultField",
     "begin case F(2).a of 1..3: Print('low'); 4: Print('four'); else Print('else'); end; end.",
     {"four"}},
};

INSTANTIATE_TEST_SUITE_P(Table, CompilerRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvora::ps::test

namespace nelvora::ps::test {
namespace {

// Runs `text` compiled with or without short-circuit evaluation of Boolean and/or.
std::vector<std::string> RunShortCircuit(const std::string& text, bool shortCircuit,
                                         std::string* disassembly = nullptr) {
    // Compiles here rather than through RunScript because the switch must be set on the compiler
    // before Compile.
    TPSPascalCompiler comp;
    comp.booleanShortCircuit = shortCircuit;
    comp.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        // The name declared here must match the one registered on the executor below, or the
        // script's calls to Print find no routine.
        s.AddDeclaredFunction("procedure Print(S: string);");
        return true;
    };
    std::string bytes;
    // The output is requested only after a successful compile.
    EXPECT_TRUE(comp.Compile(text) && comp.GetOutput(bytes));
    if (disassembly) *disassembly = DisassembleScript(bytes);
    TPSExec ex;
    // The list of printed lines is shared, so lines from an earlier run are dropped before this
    // script starts.
    Printed().clear();
    registerHostFunction(ex, &OutHost, "Print");
    EXPECT_TRUE(ex.load(bytes)) << ex.exceptionMessage();
    EXPECT_TRUE(ex.run()) << ex.exceptionMessage();
    return Printed();
}

// T and F print their number before returning, so the output is a trace of which operands ran.
// 'no' must not appear in either mode, since F(6) makes that condition False.
constexpr const char* kShortCircuit =
    "function T(n: Integer): Boolean; begin Print(IntToStr(n)); Result := True; end;\n"
    "function F(n: Integer): Boolean; begin Print(IntToStr(n)); Result := False; end;\n"
    "var b: Boolean;\n"
    "begin\n"
    "  b := F(1) and T(2);\n"
    "  b := T(3) or F(4);\n"
    "  if T(5) and F(6) and T(7) then Print('no');\n"
    "  if F(8) or T(9) then b := T(10) and T(11);\n"
    "  if b then Print('b');\n"
    "end.";

TEST(CompilerShortCircuit, RightOperandRunsOnlyWhenTheLeftDoesNotDecide) {
    std::string dis;
    // F(1) settles the `and`, so 2 is missing; T(3) settles the `or`, so 4 is missing; F(6) ends
    // the chain before 7. F(8) decides nothing in an `or`, so 9 runs, then 10 and 11.
    EXPECT_EQ(RunShortCircuit(kShortCircuit, true, &dis),
              (std::vector<std::string>{"1", "3", "5", "6", "8", "9", "10", "11", "b"}));
    // An `and` can leave early on False and an `or` on True, so both kinds of jump must occur in
    // the bytecode.
    EXPECT_NE(dis.find("opJumpFalse"), std::string::npos);
    EXPECT_NE(dis.find("opJumpTrue"), std::string::npos);
}

// The same script with the default setting: all eleven operands print, while the branches taken,
// and so the final 'b', stay the same.
TEST(CompilerShortCircuit, OffByDefaultBothOperandsRun) {
    EXPECT_FALSE(TPSPascalCompiler().booleanShortCircuit);
    EXPECT_EQ(
        RunShortCircuit(kShortCircuit, false),
        (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "b"}));
}

} // namespace
} // namespace nelvora::ps::test
