// Routines declared inside routines: what scripts that use them print, the names they are
// compiled under, and the misuses with their messages.

#include "../runtime/loader_script.h"
#include "compiler_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nelvora::ps::test {
namespace {

struct NestedCase {
    const char* name;
    const char* script;
    std::vector<std::string> printed;
};

class NestedRoutines : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedRoutines, PrintWhatTheScriptComputes) {
    const NestedCase& c = GetParam();
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, c.script)) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), c.printed);
}

const NestedCase kCases[] = {
    // Value, var and const parameters and locals of the enclosing routine, read and written;
    // each write is seen outside at once, and a var parameter reaches the caller's variable.
    {"OuterParamsAndLocals",
     "procedure Outer(a: Integer; var b: Integer; const c: Integer; var t: string);\n"
     "var n: Integer; s: string;\n"
     "  procedure Inner;\n"
     "  begin n := a + c; b := b * 10; Inc(b, 1); a := a + 1; s := s + 'x';\n"
     "    t := t + IntToStr(n); end;\n"
     "begin n := 0; s := 'a'; Inner; Print(IntToStr(a) + IntToStr(n) + s); Inner;\n"
     "  Print(IntToStr(a) + ' ' + IntToStr(b) + ' ' + IntToStr(n) + ' ' + s); end;\n"
     "var g: Integer; title: string;\n"
     "begin g := 2; title := '>'; Outer(5, g, 3, title); Print(IntToStr(g) + title); end.",
     {"68ax", "7 211 9 axx", "211>89"}},
    // An enclosing routine's variables as the control variable of a for loop and as the
    // subject of a with statement.
    {"ForAndWith",
     "type TPoint = record X, Y: Integer; end;\n"
     "procedure Outer;\n"
     "var i, sum: Integer; p: TPoint;\n"
     "  procedure Loop; begin for i := 1 to 4 do sum := sum + i; end;\n"
     "  procedure Move; begin with p do begin X := X + sum; Y := sum * 2; end; end;\n"
     "begin sum := 0; p.X := 1; Loop; Move; Print(IntToStr(p.X) + ' ' + IntToStr(p.Y)); end;\n"
     "begin Outer; end.",
     {"11 20"}},
    // The enclosing function's Result, set by a nested procedure; a nested function has its
    // own Result, and its call stands in an expression.
    {"Result",
     "function Sum(n: Integer): Integer;\n"
     "  procedure Add(k: Integer); begin Result := Result + k; end;\n"
     "var i: Integer;\n"
     "begin Result := 0; for i := 1 to n do Add(i); end;\n"
     "function Twice(x: Integer): Integer;\n"
     "  function Half: Integer; begin Result := x div 2; end;\n"
     "  function Clip(v: Integer): Integer; begin if v > 20 then Exit(20); Result := v; end;\n"
     "begin Result := Clip(Half * 4 + 1); if Half > 4 then Result := -Result; end;\n"
     "begin Print(IntToStr(Sum(4)) + ' ' + IntToStr(Twice(7)) + ' ' + IntToStr(Twice(12)));\n"
     "end.",
     {"10 13 -20"}},
    // Two levels: the innermost routine reaches both enclosing routines.
    {"TwoLevels",
     "procedure Outer;\n"
     "var total: Integer;\n"
     "  procedure Middle(m: Integer);\n"
     "  var k: Integer;\n"
     "    procedure Leaf(d: Integer);\n"
     "    begin total := total + m * d + k; k := k + 1; end;\n"
     "  begin k := 100; Leaf(1); Leaf(2); Print(IntToStr(k)); end;\n"
     "begin total := 0; Middle(10); Middle(1); Print(IntToStr(total)); end;\n"
     "begin Outer; end.",
     {"102", "102", "435"}},
    // A nested routine calls itself, a sibling declared before it, and the routines around it
    // (a nested one from a routine inside it, and a top-level one).
    {"RecursionAndSiblings",
     "function Fib(n: Integer): Integer;\n"
     "var calls: Integer;\n"
     "  function F(k: Integer): Integer;\n"
     "  begin calls := calls + 1; if k < 2 then Result := k else Result := F(k - 1) + F(k - 2);\n"
     "  end;\n"
     "  procedure Report; var r: Integer;\n"
     "  begin r := F(n); Print(IntToStr(r) + ' in ' + IntToStr(calls)); end;\n"
     "begin calls := 0; Report; Result := calls; end;\n"
     "procedure Outer;\n"
     "var depth: Integer;\n"
     "  procedure Walk(n: Integer);\n"
     "    procedure Deeper; begin depth := depth + n; Walk(n - 1); end;\n"
     "  begin if n > 0 then Deeper; end;\n"
     "begin depth := 0; Walk(3); Print(IntToStr(depth)); end;\n"
     "procedure Countdown(n: Integer);\n"
     "  procedure Step; begin Print(IntToStr(n)); if n > 0 then Countdown(n - 1); end;\n"
     "begin Step; end;\n"
     "begin Print(IntToStr(Fib(6))); Outer; Countdown(2); end.",
     {"8 in 25", "25", "6", "2", "1", "0"}},
    // Names of nested routines, their parameters and locals hide the names outside; a nested
    // routine hides a top-level one of its name only inside its enclosing routine.
    {"Shadowing",
     "var x: Integer;\n"
     "procedure Inner; begin Print('top'); end;\n"
     "procedure Outer;\n"
     "var x: Integer;\n"
     "  procedure Inner(x: Integer); begin Print('nested ' + IntToStr(x)); end;\n"
     "  procedure Other; var x: Integer; begin x := 7; Inner(x); end;\n"
     "  procedure Bump; begin x := x + 1; end;\n"
     "begin x := 1; Inner(x); Other; Bump; Print(IntToStr(x)); end;\n"
     "procedure Later; begin Inner; end;\n"
     "begin x := 9; Outer; Later; Print(IntToStr(x)); end.",
     {"nested 1", "nested 7", "2", "top", "9"}},
    // Strings, dynamic arrays and records of the enclosing routine, grown and passed on by
    // reference from inside.
    {"ManagedOuterVariables",
     "type TVoice = record Name: string; Gains: array of Double; end;\n"
     "procedure Build(var title: string);\n"
     "var v: TVoice; notes: array of Integer; log: string;\n"
     "  procedure AddNote(n: Integer);\n"
     "  begin SetLength(notes, Length(notes) + 1); notes[High(notes)] := n;\n"
     "    log := log + IntToStr(n) + ';'; end;\n"
     "  procedure Mix; var i: Integer;\n"
     "  begin SetLength(v.Gains, Length(notes));\n"
     "    for i := 0 to High(notes) do v.Gains[i] := notes[i] * 0.5;\n"
     "    v.Name := 'mix' + IntToStr(Length(v.Gains)); title := title + v.Name; end;\n"
     "begin log := ''; AddNote(60); AddNote(64); AddNote(67); Mix;\n"
     "  Print(log + ' ' + v.Name + ' ' + FloatToStr(v.Gains[2])); end;\n"
     "var t: string;\n"
     "begin t := 'voice:'; Build(t); Print(t); end.",
     {"60;64;67; mix3 33.500000000000", "voice:mix3"}},
};
INSTANTIATE_TEST_SUITE_P(Nested, NestedRoutines, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A nested routine is compiled under the names of its enclosing routines joined by dots,
// which no identifier can spell: the script and the host cannot reach it by name.
TEST(NestedRoutineNames, NoIdentifierCanSpellThem) {
    const auto r = nelvora::testing::Compile(
        "procedure P;\n  procedure Q;\n    procedure R; begin end;\n  begin R; end;\n"
        "begin Q; end;\nbegin P; end.");
    ASSERT_TRUE(r.ok && r.parsed) << r.Errors();
    std::vector<std::string> names;
    for (const auto& p : r.image.procs)
        if (!p.IsExternal()) names.push_back(p.name);
    for (const char* n : {"P", "P.Q", "P.Q.R"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    EXPECT_EQ(std::find(names.begin(), names.end(), "Q"), names.end());
}

struct NestedMisuse {
    const char* name;
    const char* script;
    const char* error;
};

class NestedRoutineMisuse : public ::testing::TestWithParam<NestedMisuse> {};

TEST_P(NestedRoutineMisuse, ReportsTheFirstError) {
    const Compiled c = CompileScript(GetParam().script);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.errors.find(GetParam().error), std::string::npos) << c.errors;
}

const NestedMisuse kMisuses[] = {
    {"AssignOuterConstParam",
     "procedure P(const c: Integer);\n  procedure Q;\n  begin\n    c := 1;\n  end;\n"
     "begin Q; end;\nbegin P(1); end.",
     "[Error] (4:5): A const parameter cannot be changed"},
    {"OuterConstParamAsVarArgument",
     "procedure P(const c: Integer);\n  procedure Q;\n  begin\n    Inc(c);\n  end;\n"
     "begin Q; end;\nbegin P(1); end.",
     "[Error] (4:9): A const parameter cannot be changed"},
    {"OuterConstRecordThroughWith",
     "type TPoint = record X: Integer; end;\nprocedure P(const c: TPoint);\n"
     "  procedure Q; begin with c do X := 1; end;\nbegin Q; end;\nbegin end.",
     "[Error] (3:32): A const parameter cannot be changed"},
    {"CalledFromOutsideItsParent",
     "procedure P;\n  procedure Q; begin end;\nbegin Q; end;\nbegin P; Q; end.",
     "[Error] (4:10): Unknown identifier 'Q'"},
    {"SiblingDeclaredLater",
     "procedure P;\n  procedure A; begin B; end;\n  procedure B; begin end;\nbegin A; end;\n"
     "begin P; end.",
     "[Error] (2:22): Unknown identifier 'B'"},
    {"LocalDeclaredAfterIt",
     "procedure P;\n  procedure A; begin n := 1; end;\nvar n: Integer;\nbegin A; end;\n"
     "begin P; end.",
     "[Error] (2:22): Unknown identifier 'n'"},
    {"ResultOfAnEnclosingProcedure",
     "procedure P;\n  procedure Q; begin Result := 1; end;\nbegin Q; end;\nbegin P; end.",
     "[Error] (2:22): Unknown identifier 'Result'"},
    {"TwoOfOneName",
     "procedure P;\n  procedure Q; begin end;\n  procedure Q; begin end;\nbegin end;\n"
     "begin end.",
     "[Error] (3:13): Duplicate identifier 'Q'"},
    {"NameOfAnOuterLocal",
     "procedure P;\nvar n: Integer;\n  procedure N; begin end;\nbegin end;\nbegin end.",
     "[Error] (3:13): Duplicate identifier 'N'"},
    {"LocalNamedLikeANestedRoutine",
     "procedure P;\n  procedure Q; begin end;\nvar q: Integer;\nbegin end;\nbegin end.",
     "[Error] (3:5): Duplicate identifier 'q'"},
    {"Forward", "procedure P;\n  procedure Q; forward;\nbegin end;\nbegin end.",
     "[Error] (2:16): A routine declared inside a routine cannot be forward or external"},
    {"AsProceduralValue",
     "type TProc = procedure;\nprocedure P;\nvar f: TProc;\n  procedure Q; begin end;\n"
     "begin f := @Q; end;\nbegin end.",
     "[Error] (5:13): A routine declared inside a routine cannot be used as a procedural value"},
};
INSTANTIATE_TEST_SUITE_P(Nested, NestedRoutineMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvora::ps::test
