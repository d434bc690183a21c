// Faults a lesson can hit at run time, run as F9 runs them: the IIR routines on variables that
// are not filter records, references into arrays that are emptied or resized meanwhile, load
// failures, Format's rounding, the calculator's messages and the size limit of arrays and
// strings. Each case is a whole script and the message pane it must leave. The core tests also
// run under AddressSanitizer, which catches any touch of freed memory or outside a variable.

#include "run_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nelvora::host::testing {
namespace {

using namespace std::string_literals;

struct ScriptCase {
    const char* name;
    std::vector<std::string> lines;
    // The message pane before the timing report, line by line (a runtime error included).
    std::vector<std::string> messages;
};

std::ostream& operator<<(std::ostream& os, const ScriptCase& c) {
    return os << c.name;
}

class ScriptFaults : public RunPath, public ::testing::WithParamInterface<ScriptCase> {
protected:
    void Check() {
        const ScriptCase& c = GetParam();
        Press(c.lines);
        std::vector<std::string> pane = view.messages;
        // The timing report closes every run that got as far as running.
        if (!pane.empty() && pane.back().rfind("処理時間", 0) == 0) pane.pop_back();
        EXPECT_EQ(pane, c.messages);
    }
};

TEST_P(ScriptFaults, MessagePane) {
    Check();
}

const std::string kFilter =
    "type TFilter = record xs, ys: Integer; y, b, x, a: array of Extended; end;";
const std::string kNotFilter =
    ": the first argument must be the xs field of a filter record (record xs, ys: Integer; y, b, "
    "x, a: array of Extended; end)";
std::string RunError(const std::string& at, const std::string& text) {
    return "[Error] (" + at + "): Runtime error: " + text;
}

// IIRinit, IIR and IIROut take the first field of a filter record by reference and reach the
// rest of the record from its address: anything else ends the run at the call, naming the
// routine, before a byte beside the variable is touched.
INSTANTIATE_TEST_SUITE_P(
    IIRArgument, ScriptFaults,
    ::testing::Values(
        ScriptCase{"IntegerLocal",
                   {"procedure Main(); var n: Integer; begin IIRinit(n, 0, 2, [0, 1000]); "
                    "while IIROut(n, 0) do; end;"},
                   {RunError("1:41", "Exception: IIRinit" + kNotFilter)}},
        ScriptCase{"IntegerGlobalBesideAString",
                   {"var a: Integer; s: string;", "procedure Main(); begin", "  s := 'hello';",
                    "  try IIRinit(a, 0, 2, [0, 1000]); except Msg(ExceptionParam); end;",
                    "  Msg(s);", "end;"},
                   {"IIRinit" + kNotFilter, "hello"}},
        ScriptCase{"IIROnAnInteger",
                   {"var a: Integer;", "procedure Main(); begin Msg(FloatToStr(IIR(a, 1))); end;"},
                   {RunError("2:25", "Exception: IIR" + kNotFilter)}},
        ScriptCase{"IIROutOnAStaticArrayElement",
                   {"var a: array[0..9] of Integer;",
                    "procedure Main(); begin while IIROut(a[3], 0) do; end;"},
                   {RunError("2:25", "Exception: IIROut" + kNotFilter)}},
        ScriptCase{"RecordWithTooFewArrays",
                   {"var r: record xs, ys: Integer; y, b: array of Extended; end;",
                    "procedure Main(); begin IIRinit(r.xs, 0, 2, [0, 1]); end;"},
                   {RunError("2:25", "Exception: IIRinit" + kNotFilter)}},
        ScriptCase{"RecordWithIntegerArrays",
                   {"var r: record xs, ys: Integer; y, b, x, a: array of Integer; end;",
                    "procedure Main(); begin IIRinit(r.xs, 0, 2, [0, 1]); end;"},
                   {RunError("2:25", "Exception: IIRinit" + kNotFilter)}},
        ScriptCase{"SecondFieldOfAFilter",
                   {kFilter, "var d: TFilter;",
                    "procedure Main(); begin IIRinit(d.ys, 0, 2, [0, 1]); end;"},
                   {RunError("3:25", "Exception: IIRinit" + kNotFilter)}},
        // Filter records wherever a script keeps them: the default lesson's global, a local, a
        // var parameter, an array element, the first field of a larger record, and a record
        // with fields of its own after the filter's. With ys = 3, b = [0, 0, 1] each output is
        // the value three steps back.
        ScriptCase{"FilterRecordsWhereverTheyLive",
                   {kFilter, "type TVoice = record f: TFilter; gain: Double; end;",
                    "type TMore = record xs, ys: Integer; y, b, x, a: array of Double; g: "
                    "Integer; end;",
                    "var d: TFilter; fa: array of TFilter; v: TVoice; m: TMore;",
                    "function Run(var xs: Integer): string; var i: Integer; begin",
                    "  IIRinit(xs, 0, 3, [1, 2, 3]);", "  Result := '';",
                    "  for i := 1 to 4 do Result := Result + FloatToStr(IIR(xs, 0)) + ' ';", "end;",
                    "procedure Prime(var f: TFilter); begin",
                    "  IIRinit(f.xs, 0, 3, [0]); f.b[2] := 1;", "end;",
                    "procedure Main(); var l: TFilter; s: string; begin",
                    "  Prime(d); Prime(l); SetLength(fa, 2); Prime(fa[1]); Prime(v.f);",
                    "  IIRinit(m.xs, 0, 3, [0]); m.b[2] := 1;",
                    "  s := Run(d.xs) + Run(l.xs) + Run(fa[1].xs) + Run(v.f.xs) + Run(m.xs);",
                    "  Msg(IntToStr(Length(s)));", "  Msg(Copy(s, 1, 60));", "end;"},
                   {"300", "3.000000000000 2.000000000000 1.000000000000 3.000000000000 "}},
        // A filter record of the enclosing routine, primed and stepped by nested routines;
        // a runtime error inside one is reported on its own line.
        ScriptCase{"FilterOfAnEnclosingRoutine",
                   {kFilter, "procedure Main(); var d: TFilter; n: Integer;",
                    "  procedure Prime; begin IIRinit(d.xs, 0, 3, [1, 2, 3]); d.b[2] := 1; end;",
                    "  function Step: string; begin Result := FloatToStr(IIR(d.xs, 0)); end;",
                    "  procedure Fail; begin Msg(IntToStr(1 div n)); end;", "begin",
                    "  Prime; Msg(Step + ' ' + Step);", "  n := 0; Fail;", "end;"},
                   {"3.000000000000 2.000000000000", RunError("5:25", "divide by Zero")}}));

// A reference into a dynamic array (a var parameter, a with) keeps the array's block alive: the
// array emptied or resized meanwhile gets a block of its own, the write through the reference
// lands in the old block, and the old block is freed when the reference goes.
INSTANTIATE_TEST_SUITE_P(
    ReferenceIntoAnArray, ScriptFaults,
    ::testing::Values(
        ScriptCase{"VarParameterOfAnEmptiedArray",
                   {"var arr: array of Integer;",
                    "procedure Shrink(var x: Integer); begin SetLength(arr, 0); x := 5; end;",
                    "procedure Main(); begin SetLength(arr, 1000); Shrink(arr[10]); "
                    "Msg('done'); end;"},
                   {"done"}},
        ScriptCase{"WithOnAnElementOfAnEmptiedArray",
                   {"type TR = record a, b: Integer; end;", "var arr: array of TR;",
                    "procedure Main(); begin SetLength(arr, 3);",
                    "  with arr[1] do begin SetLength(arr, 0); b := 7; end;",
                    "  Msg(IntToStr(Length(arr)));", "end;"},
                   {"0"}},
        ScriptCase{"StringElementOfAnEmptiedArray",
                   {"var arr: array of string;", "procedure Grow(var x: string); begin",
                    "  SetLength(arr, 0); x := x + 'def'; Msg(x); x := '';", "end;",
                    "procedure Main(); begin SetLength(arr, 3); arr[1] := 'abc';",
                    "  arr[1] := arr[1] + 'x'; Grow(arr[1]); Msg(IntToStr(Length(arr)));", "end;"},
                   {"abcxdef", "0"}},
        ScriptCase{"ResizedArrayKeepsItsOwnValues",
                   {"var arr: array of Integer;",
                    "procedure Grow(var x: Integer); begin SetLength(arr, 5000); x := 5; end;",
                    "procedure Main(); begin SetLength(arr, 20); arr[10] := 1;",
                    "  Grow(arr[10]); Msg(IntToStr(arr[10]) + ' ' + IntToStr(Length(arr)));",
                    "end;"},
                   {"1 5000"}},
        ScriptCase{"ReferencePassedOnAndInnerArray",
                   {"type TR = record v: array of Integer; end;", "var arr: array of TR;",
                    "procedure Set2(var x: Integer); begin SetLength(arr, 0); x := 2; end;",
                    "procedure Pass(var x: Integer); begin Set2(x); x := x + 1; end;",
                    "procedure Main(); begin SetLength(arr, 2); SetLength(arr[1].v, 4);",
                    "  Pass(arr[1].v[3]); Msg(IntToStr(Length(arr)));", "end;"},
                   {"0"}},
        // A variable index in a loop, the form DSP loops use: the pre-decoded element access
        // takes the hold, and holds made and dropped at every call are reused.
        ScriptCase{"VariableIndexInALoop",
                   {"var arr: array of Integer; n: Integer;",
                    "procedure Bump(var x: Integer); begin",
                    "  if n = 3 then SetLength(arr, 0); x := x + 1; Inc(n);", "end;",
                    "procedure Main(); var i: Integer; begin SetLength(arr, 8);",
                    "  for i := 0 to 7 do if i < Length(arr) then Bump(arr[i]);",
                    "  Msg(IntToStr(n) + ' ' + IntToStr(Length(arr)));", "end;"},
                   {"4 0"}},
        // A with on a var parameter takes a share of the parameter's hold.
        ScriptCase{"WithOnAVarParameter",
                   {"type TR = record a, b: Integer; end;", "var arr: array of TR;",
                    "procedure Clear(var r: TR); begin",
                    "  with r do begin SetLength(arr, 0); b := 7; a := b + 1; Msg(IntToStr(a)); "
                    "end;",
                    "end;", "procedure Main(); begin SetLength(arr, 3); Clear(arr[1]);",
                    "  Msg(IntToStr(Length(arr)));", "end;"},
                   {"8", "0"}}));

// A load failure says why, in one line; the run does not start.
INSTANTIATE_TEST_SUITE_P(
    LoadFailure, ScriptFaults,
    ::testing::Values(
        ScriptCase{"GlobalsOverTheLimit",
                   {"var big: array[0..39999999] of Double;", "procedure Main(); begin end;"},
                   {"[Hint] (1:5): Variable 'BIG' never used",
                    "[Error] Script needs 320 MB of variables; the limit is 256 MB"}},
        ScriptCase{
            "StandardClassMember",
            {"procedure Main();", "var o: TObject;", "begin", "  o := TObject.Create;", "end;"},
            {"[Error] Cannot import TOBJECT.CREATE: the class is not available to "
             "scripts"}}));

// Format rounds a tie of the decimal digits away from zero, as the host's format routine does.
INSTANTIATE_TEST_SUITE_P(
    FormatTies, ScriptFaults,
    ::testing::Values(ScriptCase{
        "Ties",
        {"procedure Main(); begin",
         "  Msg(Format('%.0f|%.0f|%.1f|%.2f', [0.5, 2.5, 0.25, 0.125]));",
         "  Msg(Format('%.0f|%.1e|%.1g|%.0n|%.1m', [-2.5, 2.5, 0.25, 2500.5, 0.25]));", "end;"},
        {"1|3|0.3|0.13", "-3|3E+000|0.3|2,501|0.3"}}));

// The calculator behind cmd: function names in lower case only, and a message with character 0
// in it (the end of the text, named by a missing ")") shown whole.
INSTANTIATE_TEST_SUITE_P(
    Calculator, ScriptFaults,
    ::testing::Values(
        ScriptCase{"UpperCaseFunction",
                   {"procedure Main(); begin Msg(FloatToStr(cmd('SIN(0)'))); end;"},
                   {RunError("1:25", "Exception: SIN is not function ")}},
        ScriptCase{"LowerCaseFunctionAndUpperCaseLabel",
                   {"procedure Main(); begin Msg(FloatToStr(cmd('sin(0)+FS'))); end;"},
                   {"8000.000000000000"}},
        ScriptCase{"MissingParenthesisAtTheEnd",
                   {"procedure Main(); begin Msg(FloatToStr(cmd('(1+2'))); end;"},
                   {RunError("1:25", "Exception: ):\0 is NG"s)}},
        ScriptCase{"MissingParenthesisAfterAnArgument",
                   {"procedure Main(); begin Msg(FloatToStr(cmd('sin(1'))); end;"},
                   {RunError("1:25", "Exception: need \")\" but  \"\0\" defined"s)}}));

// Dynamic arrays and strings have a size limit: past it the run ends with the size asked for,
// before anything of that size is allocated.
static_assert(600 * 44100 * sizeof(double) <= ps::kMaxValueBytes,
              "ten minutes of 44.1 kHz audio in Doubles fit in one array");

const std::string kLimit = "; the limit is 256 MB";
INSTANTIATE_TEST_SUITE_P(
    SizeLimit, ScriptFaults,
    ::testing::Values(
        ScriptCase{"SetLengthOfAnArray",
                   {"var a: array of Double;",
                    "procedure Main(); begin SetLength(a, 40000000); Msg('never'); end;"},
                   {RunError("2:25", "Out Of Memory: an array of 320 MB was asked for" + kLimit)}},
        ScriptCase{
            "SetLengthFarBeyond",
            {"var a: array of Extended;", "procedure Main(); begin SetLength(a, 325000000); end;"},
            {RunError("2:25", "Out Of Memory: an array of 2600 MB was asked for" + kLimit)}},
        ScriptCase{"IIRinitWithTooManyTaps",
                   {kFilter, "var d: TFilter;",
                    "procedure Main(); begin IIRinit(d.xs, 40000000, 1, [0]); end;"},
                   {RunError("3:25", "Out Of Memory: an array of 320 MB was asked for" + kLimit)}},
        ScriptCase{"SetLengthOfStrings",
                   {"var s: string; w: WideString;", "procedure Main(); begin",
                    "  try SetLength(s, 300000000); except Msg(ExceptionParam); end;",
                    "  SetLength(w, 200000000);", "end;"},
                   {"a string of 300 MB was asked for; the limit is 256 MB",
                    RunError("4:3", "Out Of Memory: a string of 400 MB was asked for" + kLimit)}},
        ScriptCase{"StringGrowth",
                   {"var s: string;", "procedure Main(); begin",
                    "  s := StringOfChar('x', 130000000);", "  Msg(IntToStr(Length(s)));",
                    "  s := s + s;", "end;"},
                   {"130000000",
                    RunError("5:3", "Out Of Memory: a string of 260 MB was asked for" + kLimit)}},
        ScriptCase{"PaddingAndReplicate",
                   {"procedure Main(); begin",
                    "  try Msg(PadL('x', 300000000)); except Msg(ExceptionParam); end;",
                    "  Msg(StringOfChar('y', 257000000));", "end;"},
                   {"a string of 300 MB was asked for; the limit is 256 MB",
                    RunError("3:3", "Out Of Memory: a string of 257 MB was asked for" + kLimit)}}));

// After a run that ended at the limit the next run works as before.
TEST_F(RunPath, TheRunAfterOneEndedAtTheSizeLimitWorks) {
    Press({"var a: array of Double;", "procedure Main(); begin SetLength(a, 40000000); end;"});
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages[0].rfind("[Error] (2:25): Runtime error: Out Of Memory", 0), 0u);
    Press({"var a: array of Double;",
           "procedure Main(); begin SetLength(a, 441000); Msg(IntToStr(Length(a))); end;"});
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages[0], "441000");
}

} // namespace
} // namespace nelvora::host::testing
