// The forms lesson authors write from any Pascal book, beyond the first dialect: each group is a
// table of scripts with what they print, then the misuses with their messages.

#include "../runtime/loader_script.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

struct DialectCase {
    const char* name;
    const char* script;
    std::vector<std::string> printed;
};

class Dialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(Dialect, PrintsWhatTheScriptComputes) {
    const DialectCase& c = GetParam();
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, c.script)) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), c.printed);
}

std::string Name(const ::testing::TestParamInfo<DialectCase>& info) {
    return info.param.name;
}

// Inc and Dec by a step, on variables and on elements.
const DialectCase kIncDec[] = {
    {"IncDecByStep",
     "var i: Integer; b: Byte; a: array of Int64;\n"
     "begin i := 5; Inc(i, 3); Dec(i, 10); b := 250; Inc(b, 10);\n"
     "  SetLength(a, 2); Inc(a[1], i * 2); Dec(a[0], -7); Inc(i);\n"
     "  Print(IntToStr(i) + ' ' + IntToStr(b) + ' ' + IntToStr(a[0]) + ' ' + IntToStr(a[1]));\n"
     "end.",
     {"-1 4 7 -4"}},
    // The index of the element is read once, even when computing it has an effect.
    {"IndexReadOnce",
     "var a: array[1..3] of Integer; n: Integer;\n"
     "function Next: Integer; begin n := n + 1; Result := n; end;\n"
     "begin Inc(a[Next], 10); Print(IntToStr(a[1]) + IntToStr(a[2]) + IntToStr(n)); end.",
     {"1001"}},
};
INSTANTIATE_TEST_SUITE_P(IncDec, Dialect, ::testing::ValuesIn(kIncDec), Name);

// Constant expressions over maths functions, Ord/Chr and strings.
const DialectCase kConstExpr[] = {
    {"MathsInConstants",
     "const TWO_PI = 2 * Pi; N = 64; HALF = N div 2; A4 = 440.0; R = Round(2.5) + Round(3.5);\n"
     "  T = Trunc(-1.7); S = Sqrt(16.0) + Abs(-2); M = Max(3, 7) - Min(2, 9); L = Length('abc');\n"
     "  F = Floor(-1.5); C = Ceil(1.2); E = Exp(0.0) + Ln(1.0); P = Power(2.0, 10);\n"
     "  CH = Chr(Ord('a') + 1); HI = 'hel' + 'lo' + CH;\n"
     "var a: array[0..HALF - 1] of Double;\n"
     "begin Print(FloatToStr(TWO_PI)); Print(IntToStr(High(a)) + ' ' + IntToStr(R) + ' ' +\n"
     "  IntToStr(T) + ' ' + FloatToStr(S) + ' ' + IntToStr(M) + IntToStr(L) + IntToStr(F) +\n"
     "  IntToStr(C)); Print(FloatToStr(E + P + A4) + HI); end.",
     {"6.283185307180", "31 6 -1 6.000000000000 53-22", "1465.000000000000hellob"}},
};
INSTANTIATE_TEST_SUITE_P(ConstExpr, Dialect, ::testing::ValuesIn(kConstExpr), Name);

// Typed constants: simple ones are constants of their type; arrays and records are read-only
// variables that hold their values before the first statement runs.
const DialectCase kTypedConst[] = {
    {"SimpleTypes",
     "type TNote = (nC, nD, nE); TNotes = set of TNote;\n"
     "const Gain: Double = 1; Name: string = 'A'; Count: Byte = 3; Some: TNotes = [nC, nE];\n"
     "  Letter: Char = 'z';\n"
     "begin Print(FloatToStr(Gain / 2) + Name + IntToStr(Count) + Letter);\n"
     "  if nE in Some then Print('nE'); if not (nD in Some) then Print('no nD'); end.",
     {"0.500000000000A3z", "nE", "no nD"}},
    {"ArraysAndRecords",
     "type TPoint = record X, Y: Integer; end;\n"
     "const Notes: array[0..6] of Double = (261.63, 293.66, 329.63, 349.23, 392.0, 440.0,\n"
     "  493.88);\n"
     "  Origin: TPoint = (X: 3; Y: -4);\n"
     "  Grid: array[1..2, 0..1] of Integer = ((1, 2), (3, 4));\n"
     "  Path: array[0..1] of TPoint = ((X: 1; Y: 2), (Y: 5));\n"
     "procedure Show; begin Print(FloatToStr(Notes[5]) + ' ' + IntToStr(Origin.X * Origin.Y)); "
     "end;\n"
     "begin Show; Print(IntToStr(Grid[2, 1] + Grid[1][0]) + IntToStr(Path[1].Y) +\n"
     "  IntToStr(Path[1].X)); end.",
     {"440.000000000000 -12", "550"}},
};
INSTANTIATE_TEST_SUITE_P(TypedConst, Dialect, ::testing::ValuesIn(kTypedConst), Name);

// Arrays of arrays written with one bracket, static and dynamic.
const DialectCase kMultiDim[] = {
    {"StaticGrid",
     "var m: array[0..2, 1..3] of Double; i, j: Integer;\n"
     "begin for i := 0 to 2 do for j := 1 to 3 do m[i, j] := i * 10 + j;\n"
     "  Print(FloatToStr(m[2, 3] + m[1][2])); Print(IntToStr(High(m)) + IntToStr(Low(m[0])));\n"
     "end.",
     {"35.000000000000", "21"}},
    {"DynamicSetLength",
     "var m: array of array of Integer; c: array of array of array of Byte;\n"
     "begin SetLength(m, 3, 4); m[2, 3] := 7; SetLength(c, 2, 3, 4); c[1, 2, 3] := 9;\n"
     "  Print(IntToStr(Length(m)) + IntToStr(Length(m[2])) + IntToStr(m[2][3]) +\n"
     "    IntToStr(Length(c[1])) + IntToStr(Length(c[1, 2])) + IntToStr(c[1][2][3]));\n"
     "  SetLength(m, 0, 5); Print(IntToStr(Length(m))); end.",
     {"347349", "0"}},
};
INSTANTIATE_TEST_SUITE_P(MultiDim, Dialect, ::testing::ValuesIn(kMultiDim), Name);

// Exit with a value.
const DialectCase kExit[] = {
    {"ExitValue",
     "function Find(x: Integer): string;\n"
     "begin if x > 0 then Exit('pos'); if x < 0 then Exit('neg' + IntToStr(x)); Result := "
     "'zero'; end;\n"
     "function Half(x: Integer): Double; begin Exit(x / 2.0); end;\n"
     "procedure P; begin Print('in P'); Exit(); Print('never'); end;\n"
     "begin Print(Find(3) + Find(-2) + Find(0)); Print(FloatToStr(Half(3))); P; end.",
     {"posneg-2zero", "1.500000000000", "in P"}},
    {"ExitValueInsideFinally",
     "function F: Integer;\n"
     "begin try Exit(5); finally Print('finally'); end; Result := 1; end;\n"
     "begin Print(IntToStr(F)); end.",
     {"finally", "5"}},
};
INSTANTIATE_TEST_SUITE_P(Exit, Dialect, ::testing::ValuesIn(kExit), Name);

// Misuses: the first error, with a text that names the form.
struct MisuseCase {
    const char* name;
    const char* script;
    const char* error;
};

class DialectMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(DialectMisuse, ReportsTheForm) {
    const Compiled c = CompileScript(GetParam().script);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.errors.find(GetParam().error), std::string::npos) << c.errors;
}

const MisuseCase kMisuses[] = {
    {"IncOfReal", "var x: Double;\nbegin Inc(x, 2); end.", "[Error] (2:11): Type mismatch"},
    {"IncByReal", "var i: Integer;\nbegin Inc(i, 0.5); end.", "[Error] (2:14): Type mismatch"},
    {"IncOfConstant", "const C = 1;\nbegin Inc(C, 2); end.", "[Error] (2:11): Variable Expected"},
    {"MathsErrorInConstant", "const X = Sqrt(-1.0);\nbegin end.", "[Error] (1:11): Math Error"},
    {"RuntimeValueInConstant", "var v: Double;\nconst X = Sqrt(v);\nbegin end.",
     "[Error] (2:16): Type mismatch"},
    {"TypedConstantAssigned", "const Gain: Double = 0.5;\nbegin Gain := 1; end.",
     "[Error] (2:7): A typed constant cannot be changed"},
    {"TypedArrayElementAssigned",
     "const N: array[0..1] of Integer = (1, 2);\nbegin N[1] := 3; end.",
     "[Error] (2:7): A typed constant cannot be changed"},
    {"TypedRecordThroughWith",
     "type P = record X: Integer; end;\nconst O: P = (X: 1);\nbegin with O do X := 2; end.",
     "[Error] (3:17): A typed constant cannot be changed"},
    {"TypedConstantAsVarArgument",
     "const N: array[0..1] of Integer = (1, 2);\nbegin Inc(N[0]); end.",
     "[Error] (2:11): A typed constant cannot be changed"},
    {"TooManyArrayValues", "const N: array[0..1] of Integer = (1, 2, 3);\nbegin end.",
     "[Error] (1:40): This array constant has more values than the array has elements (2)"},
    {"TooFewArrayValues", "const N: array[0..2] of Integer = (1, 2);\nbegin end.",
     "[Error] (1:40): comma (',') expected"},
    {"DynamicArrayConstant", "const N: array of Integer = (1, 2);\nbegin end.",
     "A typed constant cannot be a dynamic array"},
    {"UnknownFieldInRecordConstant",
     "type P = record X: Integer; end;\nconst O: P = (Z: 1);\nbegin end.",
     "[Error] (2:15): Unknown identifier 'Z'"},
    {"WrongTypeInTypedConstant", "const S: Integer = 'a';\nbegin end.",
     "[Error] (1:20): Type mismatch"},
    {"TwoIndicesOnOneDimension", "var a: array[0..2] of Double;\nbegin a[1, 2] := 0; end.",
     "[Error] (2:10): Too many indices: 'a[i, j]' needs an array of arrays, and this array has "
     "one dimension"},
    {"SetLengthDimensions", "var a: array of Integer;\nbegin SetLength(a, 2, 3); end.",
     "[Error] (2:17): SetLength has more lengths than the array has dimensions"},
    {"ExitValueInProcedure", "procedure P;\nbegin Exit(1); end;\nbegin end.",
     "[Error] (2:7): Exit(value) is only allowed in a function; a procedure leaves with Exit"},
    {"ExitValueInMainBlock", "begin\n  Exit(1); end.",
     "[Error] (2:3): Exit(value) is only allowed in a function; the main block leaves with "
     "Exit"},
    {"ExitValueOfWrongType", "function F: Integer;\nbegin Exit('a'); end;\nbegin end.",
     "[Error] (2:12): Type mismatch"},
};
INSTANTIATE_TEST_SUITE_P(Misuse, DialectMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvora::ps::test
