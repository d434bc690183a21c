// The forms lesson authors write from any Pascal book, beyond the first dialect: each group is a
// table of scripts with what they print, then the misuses with their messages.

#include "../runtime/loader_script.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

// One row of a table: a complete script and the lines it must print. A new case needs only a new
// row, because the test body below is shared by every table.
struct DialectCase {
    const char* name;
    const char* script;
    // One entry for each Print the script reaches, in order. A Print that must not run is tested
    // by leaving its text out.
    std::vector<std::string> printed;
};

// One fixture serves all the groups. Each INSTANTIATE_TEST_SUITE_P adds a prefix, which must
// differ from the others, so a row runs under a name such as
// IncDec/Dialect.PrintsWhatTheScriptComputes/IndexReadOnce.
class Dialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(Dialect, PrintsWhatTheScriptComputes) {
    const DialectCase& c = GetParam();
    TPSExec ex;
    // EXPECT rather than ASSERT, so after a failed run the output is still compared and shows how
    // far the script got.
    EXPECT_TRUE(RunScript(ex, c.script)) << ex.exceptionMessage();
    // The comparison covers the whole list, so a missing, extra or reordered line fails as well as
    // a wrong one.
    EXPECT_EQ(Printed(), c.printed);
}

// Gives the row's name to GoogleTest, which would otherwise number the cases. Names must be unique
// within a group and contain only characters GoogleTest accepts, so no spaces or hyphens.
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
// In IncDecByStep i goes 5, 8, -2; the Byte wraps, 250 + 10 = 260 giving 4; a[1] gets i * 2 = -4,
// a[0] loses -7 and becomes 7, and the last Inc makes i -1. In IndexReadOnce the output is a[1] =
// 10, a[2] = 0 and n = 1 run together as "1001"; a second call of Next would leave n at 2.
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
// Round takes halves to the even neighbour, so R is 2 + 4 = 6, where rounding halves up would give
// 7. HALF is 32 and serves as an array bound, hence High(a) = 31. Trunc cuts towards zero (-1)
// while Floor goes down (-2), and "53-22" is M = 5, L = 3, F = -2 and C = 2 without separators.
// The last line is 1 + 1024 + 440 = 1465, followed by HI.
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
// Gain is written as the integer 1 but has type Double, so Gain / 2 prints 0.5. Show reads Notes
// and Origin from inside a procedure: 440 and 3 * -4 = -12. The final "550" is Grid[2, 1] +
// Grid[1][0] = 4 + 1, then Path[1].Y = 5, then Path[1].X, which the constant leaves out and which
// is therefore 0.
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
// Both spellings must reach the same element: m[2, 3] is 23 and m[1][2] is 12, together 35.
// High(m) = 2 belongs to the first dimension and Low(m[0]) = 1 to the second. SetLength with
// several lengths sizes every inner array too, so "347349" reads as 3, 4, the stored 7, then 3, 4
// and the stored 9. A first length of 0 leaves an empty array whatever the second says.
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
// Exit with a value sets the result and leaves at once, so Find(3) never reaches the assignment of
// 'zero'. Exit() with empty parentheses is accepted in a procedure. Inside try, the finally block
// still runs before the function returns: "finally" is printed first, the 5 survives, and Result
// := 1 is skipped.
INSTANTIATE_TEST_SUITE_P(Exit, Dialect, ::testing::ValuesIn(kExit), Name);

// The library routines.
const DialectCase kLibrary[] = {
    {"Numbers",
     "var i: Integer; big: Int64;\n"
     "begin i := 7; big := 5000000000;\n"
     "  Print(IntToStr(Max(3, i)) + ' ' + IntToStr(Min(big, 2)) + ' ' + IntToStr(Max(big, i)) +\n"
     "    ' ' + FloatToStr(Min(2.5, 1)) + ' ' + FloatToStr(Max(i, 7.5)));\n"
     "  Print(IntToStr(Floor(-1.5)) + IntToStr(Ceil(1.2)) + IntToStr(Floor(2.0)) +\n"
     "    IntToStr(Sign(-3.0)) + IntToStr(Sign(0)) + IntToStr(Sign(i)));\n"
     "  if Odd(i) and not Odd(big) then Print('odd');\n"
     "  Print(FloatToStr(Sinh(0) + Cosh(0) + Tanh(0) + Log2(8)) + ' ' + FloatToStr(Tanh(100)));\n"
     "end.",
     {"7 2 5000000000 1.000000000000 7.500000000000", "-222-101", "odd",
      "4.000000000000 1.000000000000"}},
    {"Texts",
     "begin Print(IntToHex(255, 4) + ' ' + IntToHex(-1, 2) + ' ' + IntToHex(Int64(-1), 1));\n"
     "  Print('[' + TrimLeft('  a ') + '][' + TrimRight(' a '#9) + ']');\n"
     "  if SameText('AbC', 'aBc') and not SameText('ab', 'abc') then Print('same');\n"
     "  Print(IntToStr(CompareStr('a', 'b')) + ' ' + IntToStr(CompareText('B', 'a')) + ' ' +\n"
     "    IntToStr(CompareStr('ab', 'a')) + ' ' + IntToStr(CompareText('x', 'X')));\n"
     "  Print(StringReplace('aAaA', 'a', 'x', [rfReplaceAll, rfIgnoreCase]) + ' ' +\n"
     "    StringReplace('aAaA', 'a', 'x', []) + ' ' + StringReplace('abab', 'ab', 'c', "
     "[rfReplaceAll]));\n"
     "  Print(BoolToStr(True) + ' ' + BoolToStr(False) + ' ' + BoolToStr(True, True) + ' ' +\n"
     "    FloatToStr(StrToFloatDef('x', 1.5) + StrToFloatDef('2', 0)) + ' ' + UpCase('q') +\n"
     "    UpCase('1'));\n"
     "end.",
     {"00FF FFFFFFFF FFFFFFFFFFFFFFFF", "[a ][ a]", "same", "-1 1 1 0", "xxxx xAaA cc",
      "-1 0 True 3.500000000000 Q1"}},
    {"FloatFormats",
     "begin Print(FloatToStrF(1234.5678, ffFixed, 8, 2) + ' ' + FloatToStrF(1234.5678, "
     "ffNumber, 8, 1) + ' ' + FloatToStrF(1234.5678, ffExponent, 4, 2) + ' ' +\n"
     "  FloatToStrF(0.5, ffGeneral, 15, 0) + ' ' + FloatToStrF(1.25, ffFixed, 15, 1));\n"
     "  Print(FormatFloat('0.00', 3.14159) + ' ' + FormatFloat('#,##0.0', 1234567.89) + ' ' +\n"
     "    FormatFloat('0.###E+00', 12345.678) + ' ' + FormatFloat('0.0;(0.0);zero', -2.5) + "
     "' ' +\n"
     "    FormatFloat('0.0;(0.0);zero', 0) + ' ' + FormatFloat('\"f=\"0.0 Hz', 1.25) + ' ' +\n"
     "    FormatFloat('#.##', 0.5) + ' ' + FormatFloat('000', 7) + ' ' + FormatFloat('0', -0.2));\n"
     "end.",
     {"1234.57 1,234.6 1.235E+03 0.5 1.3",
      "3.14 1,234,567.9 1.235E+04 (2.5) zero f=1.3 Hz .5 007 0"}},
    // The generator of Object Pascal: seed 42 draws 31, 87, 20; every compile starts at 0.
    {"SeededRandom",
     "var i: Integer; s: string;\n"
     "begin Print(IntToStr(RandSeed)); RandSeed := 42; for i := 1 to 3 do s := s + "
     "IntToStr(Random(100)) + ' ';\n"
     "  Print(s + FloatToStr(Random)); Print(IntToStr(RandSeed)); RandSeed := 42;\n"
     "  if Random(100) = 31 then Print('again'); Randomize; i := Random(10);\n"
     "  if (i >= 0) and (i < 10) and (Random < 1) then Print('in range'); end.",
     {"0", "31 87 20 0.156873652246", "673767206", "again", "in range"}},
    // A script's own declarations of the library's names are the script's.
    {"OwnNamesWin",
     "type TWave = (Sign, Odd);\n"
     "const Floor = 3; ffFixed = 'mine';\n"
     "var Random: Integer; RandSeed: Double;\n"
     "function Max(a, b: Integer): Integer; begin Result := a * b; end;\n"
     "procedure Randomize; begin Random := 99; end;\n"
     "function UpCase(const s: string): string; begin Result := s + '!'; end;\n"
     "begin Randomize; RandSeed := 0.5; Print(IntToStr(Max(3, 4) + Floor + Random) + ffFixed +\n"
     "  UpCase('up') + FloatToStr(RandSeed) + IntToStr(Ord(Odd))); end.",
     {"114mineup!0.5000000000001"}},
    // After the library's Min was used, a routine of the script's own may still take the name.
    {"OwnRoutineAfterLibraryUse",
     "var a: Double;\n"
     "procedure Show; begin a := Min(1.5, 2); end;\n"
     "function Min(x, y: Integer): Integer; begin Result := 100; end;\n"
     "begin Show; Print(FloatToStr(a) + ' ' + IntToStr(Min(1, 2))); end.",
     {"1.500000000000 100"}},
};
// "-222-101" is -2, 2, 2, -1, 0, 1 run together. The digit count of IntToHex is a minimum, so -1
// keeps all 8 digits as an Integer and 16 as an Int64. A tie such as 1.25 to one decimal gives
// 1.3, and -0.2 with format '0' loses its sign. In OwnNamesWin 114 is 3 * 4 + 3 + 99, and the
// final 1 is Ord(Odd), not part of the fraction. In OwnRoutineAfterLibraryUse, Show stays bound to
// the library's Min and gives 1.5, while the call after the script's own Min gives 100.
INSTANTIATE_TEST_SUITE_P(Library, Dialect, ::testing::ValuesIn(kLibrary), Name);

// {$B-} switches short-circuit evaluation on from where it stands; {$B+} switches it off.
const DialectCase kBoolEval[] = {
    {"Switches",
     "function T(n: Integer): Boolean; begin Print(IntToStr(n)); Result := True; end;\n"
     "function F(n: Integer): Boolean; begin Print(IntToStr(n)); Result := False; end;\n"
     "var b: Boolean;\n"
     "begin b := F(1) and T(2);\n"
     "  {$B-} b := F(3) and T(4); b := T(5) or F(6);\n"
     "  {$B+} b := T(7) or F(8);\n"
     "  {$BOOLEVAL OFF} if F(9) and T(10) then Print('no');\n"
     "  {$R+,B+} b := F(11) and T(12); (*$B-*) b := F(13) and T(14); end.",
     {"1", "2", "3", "5", "7", "8", "9", "11", "12", "13"}},
    // The usual guard reads no element past the end.
    {"GuardedIndex",
     "{$B-}\n"
     "var a: array of Integer; i: Integer;\n"
     "begin SetLength(a, 2); i := 2; if (i < Length(a)) and (a[i] = 0) then Print('no');\n"
     "  Print('safe'); end.",
     {"safe"}},
};
// The printed numbers show which operands were evaluated. By default both are, so F(1) and T(2)
// print 1 and 2. After {$B-} the left operand can settle the result: F(3) hides 4 and T(5) hides
// 6. The long form BOOLEVAL OFF, a switch inside a list such as {$R+,B+} and the (*$ *) comment
// form must all work, which is why 10 and 14 are missing but 12 is there. In GuardedIndex i equals
// the length 2, so reading a[i] would go past the end.
INSTANTIATE_TEST_SUITE_P(BoolEval, Dialect, ::testing::ValuesIn(kBoolEval), Name);

// Default parameter values.
const DialectCase kDefaults[] = {
    {"Defaults",
     "type TNote = (nC, nD); TNotes = set of TNote;\n"
     "procedure Tone(f: Double; len: Double = 1.0; const name: string = 'tone';\n"
     "  n: TNotes = [nD]; c: Char = 'c');\n"
     "begin Print(FloatToStr(f + len) + name + IntToStr(Ord(nD in n)) + c); end;\n"
     "function Twice(x: Integer = 21): Integer; forward;\n"
     "function Twice(x: Integer): Integer; begin Result := 2 * x; end;\n"
     "var p: procedure(a: Integer; b: Integer = 5);\n"
     "procedure Sum(a: Integer; b: Integer); begin Print(IntToStr(a + b)); end;\n"
     "begin Tone(1); Tone(1, 2); Tone(1, 2, 'x', []); Tone(1, 2, 'x', [nD], 'd');\n"
     "  Print(IntToStr(Twice) + IntToStr(Twice(1)));\n"
     "  p := @Sum; p(1); p(1, 1); end.",
     {"2.000000000000tone1c", "3.000000000000tone1c", "3.000000000000x0c", "3.000000000000x1d",
      "422", "6", "2"}},
};
// Tone(1) adds the default length 1.0 and prints 2, and the digit after the name is 1 when nD is
// in the set, so passing [] gives 0. Twice takes its default from the forward declaration,
// although the later header omits it: "422" is 42 and then 2. For a call through p the default
// belongs to the variable's procedural type, so p(1) prints 1 + 5 = 6 even though Sum declares
// none.
INSTANTIATE_TEST_SUITE_P(Defaults, Dialect, ::testing::ValuesIn(kDefaults), Name);

// Misuses: the first error, with a text that names the form.
struct MisuseCase {
    const char* name;
    const char* script;
    // Text that must occur in the compiler's messages, usually with severity and position;
    // DynamicArrayConstant gives the message alone.
    const char* error;
};

// Kept apart from Dialect because these scripts are only compiled, never run, and a row expects a
// message instead of output.
class DialectMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(DialectMisuse, ReportsTheForm) {
    const Compiled c = CompileScript(GetParam().script);
    EXPECT_FALSE(c.ok);
    // A substring search, so further messages do not disturb a row. On failure the full message
    // text is shown, which also helps when only a position has moved.
    EXPECT_NE(c.errors.find(GetParam().error), std::string::npos) << c.errors;
}

// Positions are (line:column), both counted from 1, and each \n in a script starts a new line.
// They point at the offending part: in IncOfReal the x of Inc(x, 2) is column 11, in IncByReal the
// step 0.5 is column 14. Changing the spacing of a script therefore changes the expected text. In
// OverflowInConstant the square of 5000000000 is 2.5e19, beyond the Int64 range of about 9.22e18,
// and reports the same Math Error as the root of a negative number.
const MisuseCase kMisuses[] = {
    {"IncOfReal", "var x: Double;\nbegin Inc(x, 2); end.",
     "[Error] (2:11): Inc and Dec with a step take an integer variable and an integer step"},
    {"IncByReal", "var i: Integer;\nbegin Dec(i, 0.5); end.",
     "[Error] (2:14): Inc and Dec with a step take an integer variable and an integer step"},
    {"IncOfConstant", "const C = 1;\nbegin Inc(C, 2); end.", "[Error] (2:11): Variable Expected"},
    {"MathsErrorInConstant", "const X = Sqrt(-1.0);\nbegin end.", "[Error] (1:11): Math Error"},
    {"OverflowInConstant", "const X = Sqr(5000000000);\nbegin end.", "[Error] (1:11): Math Error"},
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
    {"MaxOfStrings", "begin\n  Print(Max('a', 'b')); end.", "[Error] (2:13): Type mismatch"},
    {"RandomTooManyArguments", "var i: Integer;\nbegin i := Random(1, 2); end.",
     "[Error] (2:12): Invalid number of parameters"},
    {"ReplaceFlagsOfWrongType", "begin\n  Print(StringReplace('a', 'a', 'b', [1])); end.",
     "[Error] (2:39): Type mismatch"},
    {"DefaultForVarParameter", "procedure P(var a: Integer = 1);\nbegin end;\nbegin end.",
     "[Error] (1:28): A default value is only allowed for a value or const parameter"},
    {"DefaultForTwoNames", "procedure P(a, b: Integer = 1);\nbegin end;\nbegin end.",
     "[Error] (1:27): A parameter with a default value must be declared on its own"},
    {"DefaultsNotAtTheEnd", "procedure P(a: Integer = 1; b: Integer);\nbegin end;\nbegin end.",
     "[Error] (1:29): The parameters after one with a default value need default values too"},
    {"DefaultOfWrongType", "procedure P(a: Integer = 'x');\nbegin end;\nbegin end.",
     "[Error] (1:26): Type mismatch"},
    {"MissingArgumentWithoutDefault",
     "procedure P(a: Integer; b: Integer = 1);\nbegin end;\nbegin P; end.",
     "[Error] (3:7): Invalid number of parameters"},
};
// Name takes a DialectCase, so this table needs its own naming function. The two array length rows
// both report column 40 for different reasons: with too many values it is the comma after the
// second value, with too few it is the closing parenthesis where another comma was due.
INSTANTIATE_TEST_SUITE_P(Misuse, DialectMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvora::ps::test
