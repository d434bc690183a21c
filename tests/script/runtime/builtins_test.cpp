// The built-in runtime routines, compiled from script text and run end to end.

#include "loader_script.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

// Declared ahead of every script in this file, so a case can use these names without declaring
// them. The static array runs from 2 to 5, so that Low, High and Length give three different
// numbers (2, 5 and 4) and cannot be mistaken for one another.
constexpr const char* kVars = R"(
var b: Byte; si: ShortInt; w: LongWord; i: Integer; i64: Int64; s: string; ws: WideString;
    a: array of Integer; sa: array[2..5] of Integer; st: set of Byte; v: Variant; e: Extended;
    c: Char; wc: WideChar; us: UnicodeString; cs: set of Char;
)";

// One row of the table. The expression is pasted between the brackets of Print, so it must yield a
// string: numbers go through IntToStr, Int64ToStr or FloatToStr, and Booleans through Ord first.
// An empty pre is allowed and leaves a blank line in the script.
struct Case {
    const char* pre;  // statements before the print
    const char* expr; // a string expression
    const char* expected;
};

// The statements in pre must end with their own semicolon, because Print follows directly on the
// next line. For pre "s := 'abc'; StrSet('Z', 2, s);" and expr "s" the main block becomes those
// statements, then Print(s), then end.
std::string Text(const Case& c) {
    return std::string(kVars) + "begin\n" + c.pre + "\nPrint(" + c.expr + ");\nend.";
}

TEST(Builtins, ResultsOfEveryRoutineFamily) {
    // Several rows join results without a separator, so read the expected text digit by digit:
    // "300" is Pos giving 3, 0 and 0, and "1310" is Low 1 and High 3 of 'abc', then Low 1 and High
    // 0 of an empty string. Round takes halves to the even neighbour, hence 2.5 to 2 but 3.5 to 4.
    // Two Dec steps from -2147483647 pass -2147483648 and wrap to 2147483647. StrToInt answers -1
    // for text that is no number, while the Def forms return their second argument.
    const Case cases[] = {
        // Numbers and their texts.
        {"", "IntToStr(StrToInt('12a'))", "-1"},
        {"", "IntToStr(StrToInt('-42'))", "-42"},
        {"", "IntToStr(StrToIntDef('12a', 7))", "7"},
        {"", "IntToStr(StrToIntDef('$10', 7))", "16"},
        {"", "IntToStr(Round(2.5)) + ' ' + IntToStr(Round(3.5)) + ' ' + IntToStr(Round(-2.5))",
         "2 4 -2"},
        {"", "IntToStr(Trunc(-1.7)) + ' ' + IntToStr(Trunc(1.7))", "-1 1"},
        {"", "FloatToStr(0.1)", "0.100000000000"},
        {"", "FloatToStr(1.5)", "1.500000000000"},
        {"", "FloatToStr(Int(-2.7)) + ' ' + FloatToStr(Abs(-1.5))",
         "-2.000000000000 1.500000000000"},
        {"", "FloatToStr(Sqrt(16)) + ' ' + FloatToStr(Pi)", "4.000000000000 3.141592653590"},
        {"", "FloatToStr(Sin(0)) + ' ' + FloatToStr(Cos(0))", "0.000000000000 1.000000000000"},
        {"", "FloatToStr(StrToFloat('-1.25e2'))", "-125.000000000000"},
        {"", "Int64ToStr(StrToInt64('9000000000') + 1)", "9000000001"},
        {"", "Int64ToStr(StrToInt64Def('x', 5))", "5"},
        // Strings.
        {"", "Copy('abc', 2, 10)", "bc"},
        {"", "'[' + Copy('abc', 5, 1) + ']'", "[]"},
        {"", "Copy('abc', 0, 2)", "ab"},
        {"", "IntToStr(Pos('c', 'abc')) + IntToStr(Pos('x', 'abc')) + IntToStr(Pos('', 'abc'))",
         "300"},
        {"", "PadL('abc', 2)", "abc"},
        {"", "'[' + PadL('ab', 4) + '|' + PadR('ab', 4) + '|' + PadZ('7', 3) + ']'",
         "[  ab|ab  |007]"},
        {"", "UpperCase('aBz1') + LowerCase('AbZ1')", "ABZ1abz1"},
        {"", "'[' + Trim('  a b ') + ']'", "[a b]"},
        {"", "Replicate('x', 3) + '|' + StringOfChar('y', 0) + '|'", "xxx||"},
        {"s := 'abcdef'; Delete(s, 2, 3);", "s", "aef"},
        {"s := 'abcdef'; Delete(s, 5, 100);", "s", "abcd"},
        {"s := 'abcdef'; Delete(s, 0, 2);", "s", "abcdef"},
        {"s := 'abc'; Insert('XY', s, 2);", "s", "aXYbc"},
        {"s := 'abc'; Insert('XY', s, 99);", "s", "abcXY"},
        {"s := 'abc'; s := StrGet(s, 3);", "s", "c"},
        {"s := 'abc'; StrSet('Z', 2, s);", "s", "aZc"},
        {"ws := 'abc';", "WStrGet(ws, 2)", "b"},
        {"", "AnsiUpperCase('straße é') + AnsiLowerCase('ÉA')", "STRAßE Ééa"},
        {"", "IntToStr(Length('abc')) + IntToStr(Length(''))", "30"},
        // Ordinal limits and array lengths.
        {"", "Int64ToStr(High(w)) + ' ' + Int64ToStr(Low(w))", "4294967295 0"},
        {"", "Int64ToStr(High(b)) + ' ' + Int64ToStr(Low(si)) + ' ' + Int64ToStr(High(i))",
         "255 -128 2147483647"},
        {"", "Int64ToStr(Low(i64))", "-9223372036854775808"},
        {"s := 'abcd';", "Int64ToStr(Low(s)) + ' ' + Int64ToStr(High(s))", "1 4"},
        {"", "Int64ToStr(Low(sa)) + ' ' + Int64ToStr(High(sa)) + ' ' + IntToStr(Length(sa))",
         "2 5 4"},
        {"SetLength(a, 3); a[2] := 9;",
         "IntToStr(Length(a)) + ' ' + Int64ToStr(High(a)) + ' ' + IntToStr(a[2])", "3 2 9"},
        {"SetLength(a, 3); SetLength(a, 1);", "IntToStr(GetArrayLength(a))", "1"},
        {"SetArrayLength(a, 4);", "IntToStr(Length(a))", "4"},
        {"s := 'ab'; SetLength(s, 1);", "s", "a"},
        {"", "IntToStr(SizeOf(i64)) + IntToStr(SizeOf(b))", "81"},
        // Inc, Dec, Include, Exclude.
        {"b := 255; Inc(b);", "IntToStr(b)", "0"},
        {"i := -2147483647; Dec(i); Dec(i);", "IntToStr(i)", "2147483647"},
        {"i64 := 5; Inc(i64);", "Int64ToStr(i64)", "6"},
        {"b := 3; Include(st, b); b := 200; Include(st, b); b := 3; Exclude(st, b);",
         "IntToStr(Ord(3 in st)) + IntToStr(Ord(200 in st))", "01"},
        // An Integer element is converted to the set's element type: 0 and 255 are its ends.
        {"i := 0; Include(st, i); i := 255; Include(st, i); i := 7; Include(st, i); "
         "Exclude(st, i);",
         "IntToStr(Ord(0 in st)) + IntToStr(Ord(255 in st)) + IntToStr(Ord(7 in st))", "110"},
        {"Include(cs, 'a'); c := 'z'; Include(cs, c); Exclude(cs, 'a');",
         "IntToStr(Ord('a' in cs)) + IntToStr(Ord('z' in cs))", "01"},
        // Characters step through their codes, wrapping at the ends as integers do.
        {"c := 'a'; Inc(c); Inc(c); Dec(c);", "c", "b"},
        {"c := #255; Inc(c); wc := #0; Dec(wc);", "IntToStr(Ord(c)) + ' ' + IntToStr(Ord(wc))",
         "0 65535"},
        {"c := 'b';", "Succ(c) + Pred(c) + Succ('y') + Pred(Succ(c))", "cazb"},
        {"wc := 'q';", "Succ(wc) + Pred(wc)", "rp"},
        {"ws := 'abc'; us := '';",
         "Int64ToStr(Low(ws)) + Int64ToStr(High(ws)) + Int64ToStr(Low(us)) + Int64ToStr(High(us))",
         "1310"},
        // Variants and exceptions.
        {"v := 5;", "IntToStr(VarType(v))", "3"},
        {"v := Null;", "IntToStr(Ord(VarIsNull(v))) + IntToStr(Ord(VarIsEmpty(Unassigned)))", "11"},
        {"", "ExceptionToString(ErDivideByZero, '') + '|' + ExceptionToString(erCannotImport, 'X')",
         "divide by Zero|Cannot Import X"},
        {"try RaiseException(erCustomError, 'mine'); except s := ExceptionParam; "
         "i := Ord(ExceptionType); end;",
         "s + ' ' + IntToStr(i)", "mine 24"},
    };
    for (const Case& c : cases) {
        // A new executor for each row keeps globals and a pending exception of one script from
        // reaching the next.
        TPSExec ex;
        const bool ok = RunScript(ex, Text(c));
        // EXPECT is used here and not ASSERT, so a failing row is reported with its expression and
        // the remaining rows still run.
        EXPECT_TRUE(ok) << c.expr << ": " << ex.exceptionMessage();
        // Comparing with a list of one element also fails when the script printed nothing or
        // printed more than once.
        EXPECT_EQ(Printed(), std::vector<std::string>{c.expected}) << c.pre << " " << c.expr;
    }
}

TEST(Builtins, FailuresEndTheScriptWithTheirErrorKind) {
    // The statements in pre must compile and load, and fail only when run. Both the error kind and
    // the full message are compared, since several rows share the kind erCustomError or
    // ErMathError.
    struct Fail {
        const char* pre;
        TIFException kind;
        const char* message;
    };
    // The string rows probe just outside the valid positions: 'abc' has positions 1 to 3, so 0 and
    // 4 both fail, and an empty string has no position 1. For the set of Byte, 256 and -1 lie one
    // past either end. Length(i) belongs here because its type mismatch shows up at run time, not
    // in the compiler. The last row catches a division by zero and raises it again, so the
    // original kind and message must survive the except block.
    const Fail cases[] = {
        {"s := 'abc'; s := StrGet(s, 0);", TIFException::erCustomError, "Out of string range"},
        {"s := 'abc'; s := StrGet(s, 4);", TIFException::erCustomError, "Out of string range"},
        {"s := ''; StrSet('x', 1, s);", TIFException::erCustomError, "Out of string range"},
        {"ws := 'a'; s := WStrGet(ws, 2);", TIFException::erCustomError, "Out of string range"},
        {"i := Length(i);", TIFException::ErTypeMismatch, "Type Mismatch"},
        {"e := StrToFloat('abc');", TIFException::erException, "Exception: Invalid float"},
        {"e := Sqrt(-1);", TIFException::ErMathError, "Math error"},
        {"e := 1e300; i := Round(e * 1e10);", TIFException::ErMathError, "Math error"},
        // An element the set cannot hold is a range error; nothing is written.
        {"i := 256; Include(st, i);", TIFException::ErOutOfRange, "Out Of Range"},
        {"i := -1; Exclude(st, i);", TIFException::ErOutOfRange, "Out Of Range"},
        {"RaiseException(erCustomError, 'given up');", TIFException::erCustomError, "given up"},
        {"try i := StrToInt('x') div 0; except RaiseLastException; end;",
         TIFException::ErDivideByZero, "divide by Zero"},
    };
    for (const Fail& f : cases) {
        TPSExec ex;
        // RunScript returns false for a script that never started as well as for one that failed
        // while running. This flag tells the two apart.
        bool loaded = false;
        const bool ok = RunScript(
            ex, std::string(kVars) + "begin\n" + f.pre + "\nPrint('after');\nend.", {}, &loaded);
        // Without this check a row with a typing mistake would satisfy the EXPECT_FALSE below for
        // the wrong reason. ASSERT leaves the test at once, since the exception values would mean
        // nothing for a script that was not loaded.
        ASSERT_TRUE(loaded) << f.pre;
        EXPECT_FALSE(ok) << f.pre;
        EXPECT_EQ(ex.exceptionCode(), f.kind) << f.pre;
        EXPECT_EQ(ex.exceptionMessage(), f.message) << f.pre;
        // The script prints 'after' straight after the failing statement, so an empty list proves
        // that the error ended the run there and execution did not continue.
        EXPECT_TRUE(Printed().empty()) << f.pre;
    }
}

TEST(Builtins, ExceptionInspectionOutsideAnyBlockReadsThePendingError) {
    TPSExec ex;
    // No exception is pending here, so the type has ordinal 0 and the parameter is an empty
    // string. Joined, they print "0", and the run itself succeeds.
    EXPECT_TRUE(
        RunScript(ex, std::string(kVars) +
                          "begin Print(IntToStr(Ord(ExceptionType)) + ExceptionParam); end."));
    EXPECT_EQ(Printed(), std::vector<std::string>{"0"});
}

} // namespace
} // namespace nelvora::ps::test
