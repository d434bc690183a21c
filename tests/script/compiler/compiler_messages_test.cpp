// Script text -> the one error (rendered, with row and column) the compiler reports for it.

#include "compiler_test_util.h"

#include <gtest/gtest.h>

using namespace nelvora;
using namespace nelvora::testing;

namespace {

// One row of the table below: the script, and the whole rendered line expected for it. The name
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only.
struct ErrorCase {
    const char* name;
    const char* script;
    const char* error; // the rendered error line
};

class CompilerErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compiles the script and keeps just the error lines, so hints or warnings given before the fault
// do not disturb the count. More than one error fails the test even if the right one is among
// them, because the compiler is to stop at the first.
TEST_P(CompilerErrors, ReportsExactlyOneErrorAtItsPlace) {
    const ErrorCase& c = GetParam();
    auto r = Compile(c.script);
    EXPECT_FALSE(r.ok);
    std::vector<std::string> errors;
    for (auto& m : r.messages)
        if (m.rfind("[Error]", 0) == 0) errors.push_back(m);
    ASSERT_EQ(errors.size(), 1u) << r.Errors();
    EXPECT_EQ(errors[0], c.error);
    std::string out;
    // A failed compile must hand over no bytes, not even those of the part before the error.
    EXPECT_TRUE(r.output.empty());
}

// Rows and columns count from 1. A missing token is reported at the token found in its place: in
// MissingSemicolonAfterThenBranch that is `b`, at row 4, column 1. In RealIntoInteger the value
// itself is pointed at: `begin i := ` takes 11 columns, so 1.5 is at 12. Faults that show only at
// the end differ: a label not set is reported at its declaration, but GotoIntoLoop gives (6:5),
// just past the final `end.`
const ErrorCase kErrors[] = {
    {"MissingSemicolonAfterThenBranch",
     "var a, b: Integer;\nbegin\n  if a = 1 then a := 1\nb := 2\nend.",
     "[Error] (4:1): Semicolon (';') expected"},
    {"BreakOutsideLoop", "begin\n  break;\nend.", "[Error] (2:3): Not in a loop"},
    {"ContinueOutsideLoop", "begin continue; end.", "[Error] (1:7): Not in a loop"},
    // A forward without its body, and a label never placed, are reported where they are
    // declared, however far the text goes on.
    {"UnsatisfiedForward", "procedure P; forward;\nbegin end.",
     "[Error] (1:11): Unsatisfied Forward P"},
    {"UnsatisfiedForwardAmongRoutines",
     "procedure Q; begin end;\nfunction F(x: Integer): Integer; forward;\n"
     "procedure R; begin Q; end;\nbegin R; end.",
     "[Error] (2:10): Unsatisfied Forward F"},
    {"ProcedureUsedAsValue", "procedure P; begin end;\nvar x: Integer;\nbegin x := P; end.",
     "[Error] (3:12): No result"},
    {"ConstantToVarParameter", "procedure P(var v: Integer); begin v := 1; end;\nbegin P(12); end.",
     "[Error] (2:9): Variable Expected"},
    {"RealIntoInteger", "var i: Integer;\nbegin i := 1.5; end.", "[Error] (2:12): Type mismatch"},
    {"UnitNotAllowed", "unit X;\nbegin end.", "[Error] (1:1): 'BEGIN' expected"},
    {"NoMainBlock", "var x: Integer;\n", "[Error] (2:1): Unexpected end of file"},
    // Inc takes a variable and at most a step.
    {"IncTakesAtMostTwoArguments", "var i: Integer;\nbegin Inc(i, 2, 3); end.",
     "[Error] (2:7): Invalid number of parameters"},
    {"GlobalNamedResult", "var Result: Integer;\nbegin end.",
     "[Error] (1:5): Duplicate identifier 'Result'"},
    {"UnterminatedString", "var s: string;\nbegin s := 'abc;\nend.",
     "[Error] (2:12): String error"},
    {"UnknownIdentifier", "begin\n  Foo(1);\nend.", "[Error] (2:3): Unknown identifier 'Foo'"},
    {"UnknownType", "var x: TFoo;\nbegin end.", "[Error] (1:8): Unknown type 'TFoo'"},
    {"DivideByZeroConstant", "const c = 1 div 0;\nbegin end.", "[Error] (1:11): Divide by Zero"},
    {"FloatOverflowConstant", "const c = 1e308 * 1e308;\nbegin end.", "[Error] (1:11): Math Error"},
    {"FunctionNameAssigned", "function F: Integer;\nbegin\n  F := 1;\nend;\nbegin end.",
     "[Error] (3:5): Identifier expected"},
    {"FunctionWithParamsAssigned",
     "function F(a: Integer): Integer;\nbegin\n  F := 1;\nend;\nbegin end.",
     "[Error] (3:3): Invalid number of parameters"},
    {"VariableAlone", "var i: Integer;\nbegin i; end.", "[Error] (2:8): Assignment expected"},
    {"ForwardMismatch",
     "procedure P(a: Integer); forward;\nprocedure P(a: string); begin end;\nbegin end.",
     "[Error] (2:25): Forward Parameter Mismatch"},
    {"MissingThen", "var b: Boolean;\nbegin if b b := True; end.",
     "[Error] (2:12): 'THEN' expected"},
    {"MissingDo", "var b: Boolean;\nbegin while b b := True; end.",
     "[Error] (2:15): 'DO' expected"},
    {"MissingTo", "var i: Integer;\nbegin for i := 1 of 2 do; end.",
     "[Error] (2:18): 'TO' expected"},
    {"ForOverConstant", "const c = 1;\nbegin for c := 1 to 2 do; end.",
     "[Error] (2:11): Variable Expected"},
    {"ForOverReal", "var x: Double;\nbegin for x := 1 to 2 do; end.",
     "[Error] (2:11): Type mismatch"},
    {"CaseWithoutOf", "var i: Integer;\nbegin case i 1: ; end; end.",
     "[Error] (2:14): 'OF' expected"},
    {"RecordFieldWithoutSemicolon", "var d: record xs: Integer end;\nbegin end.",
     "[Error] (1:27): Semicolon (';') expected"},
    {"TwoStringLiterals", "var s: string;\nbegin s := 'x' 'y'; end.",
     "[Error] (2:16): Syntax error"},
    {"LabelNotSet", "label L;\nbegin end.", "[Error] (1:7): Label 'L' not set"},
    {"LabelNotSetButJumpedTo", "label L;\nbegin\n  goto L;\nend.",
     "[Error] (1:7): Label 'L' not set"},
    {"RoutineLabelNotSet", "procedure P;\nlabel A, B;\nbegin\n  A:\nend;\nbegin P; end.",
     "[Error] (2:10): Label 'B' not set"},
    {"GotoIntoLoop",
     "label L;\nvar i: Integer;\nbegin\n  goto L;\n  while i < 3 do begin L: i := i + 1; "
     "end;\nend.",
     "[Error] (6:5): Invalid jump"},
    {"GotoUnknownLabel", "begin goto Nowhere; end.",
     "[Error] (1:12): Unknown identifier 'Nowhere'"},
    {"TryWithoutHandler", "begin try end; end.", "[Error] (1:11): Identifier expected"},
    {"StatementStartsWithNumber", "begin 1; end.", "[Error] (1:7): Identifier expected"},
    {"MainWithoutPeriod", "begin end;", "[Error] (1:10): period ('.') expected"},
    {"ExternalRoutine", "procedure P; external 'x';\nbegin end.",
     "[Error] (1:26): Semicolon (';') expected"},
    {"DuplicateLocal", "procedure P; var a, a: Integer; begin end;\nbegin end.",
     "[Error] (1:21): Duplicate identifier 'a'"},
    {"UsesSystem", "uses System;\nbegin end.", "[Error] (1:6): Duplicate identifier 'SYSTEM'"},
    {"CallWithoutComma", "begin Msg('a' 'b'); end.", "[Error] (1:15): Syntax error"},
    {"TypeAsStatement", "begin Integer := 1; end.", "[Error] (1:15): Variable Expected"},
    {"AttributeUnknown", "[Foo(1)] procedure P; begin end;\nbegin end.",
     "[Error] (1:2): Unknown identifier 'Foo'"},
    {"StringIndexNeedsChar", "var s: string;\nbegin s[1] := 5; end.",
     "[Error] (2:15): Type mismatch"},
    {"SetOfInteger", "type S = set of Integer;\nbegin end.", "[Error] (1:24): Type mismatch"},
    // A function's result is a value: it can be read through selectors, never written.
    {"AssignToResultField",
     "type R = record a: Integer; end;\nfunction F: R; begin end;\nbegin F().a := 1; end.",
     "[Error] (3:7): Variable Expected"},
    {"ResultFieldToVarParameter",
     "type R = record a: Integer; end;\nfunction F: R; begin end;\nbegin Inc(F.a); end.",
     "[Error] (3:11): Variable Expected"},
    {"UnknownFieldOfResult",
     "type R = record a: Integer; end;\nfunction F: R; begin end;\nvar i: Integer;\n"
     "begin i := F.b; end.",
     "[Error] (4:14): Unknown identifier 'b'"},
    {"IndexOfIntegerResult",
     "function F: Integer; begin end;\nvar i: Integer;\nbegin i := F[1]; end.",
     "[Error] (3:13): Identifier expected"},
};

// Runs the fixture once per row and names each run after the row, as in
// Table/CompilerErrors.ReportsExactlyOneErrorAtItsPlace/BreakOutsideLoop, so that one case can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, CompilerErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompilerWarnings, BooleanConstantOperandsAreReported) {
    struct Case {
        const char* cond;
        const char* warning;
    };
    // The position is that of the constant. `begin if ` takes nine columns, so the condition
    // starts at 10, and in `b and True` the constant is six further on, at 16. A constant that
    // does not change the result is called not needed; one that fixes it, such as `and False`, is
    // reported as a calculation.
    const Case cases[] = {
        {"b and True", "[Warning] (2:16): \"and True\" is not needed"},
        {"True and b", "[Warning] (2:10): \"True and\" is not needed"},
        {"b or False", "[Warning] (2:15): \"or False\" is not needed"},
        {"False or b", "[Warning] (2:10): \"False or\" is not needed"},
        {"b and False", "[Warning] (2:16): Calculation always evaluates to False"},
        {"b or True", "[Warning] (2:15): Calculation always evaluates to True"},
    };
    for (const auto& c : cases) {
        auto r =
            Compile(std::string("var b: Boolean;\nbegin if ") + c.cond + " then b := False; end.");
        EXPECT_TRUE(r.ok) << c.cond << "\n" << r.Errors();
        ASSERT_FALSE(r.messages.empty()) << c.cond;
        EXPECT_EQ(r.messages[0], c.warning);
    }
}

// `/` between two integers divides as integers: a warning at the operator, the code unchanged.
TEST(CompilerWarnings, IntegerDivisionWithSlashIsReported) {
    // A printf format whose %d is the column; the row is fixed at 2 because the script built below
    // puts the expression on its second line.
    constexpr const char* kText =
        "[Warning] (2:%d): Integer division: '/' between two integers drops the fraction; write "
        "1.0 * a / b or a div b";
    struct Case {
        const char* expr;
        bool warned; // at the expression's `/`
    };
    // A row is warned when both operands of `/` are integers at that point. In `1.0 * i / 2` the
    // product on the left is already real, so the division is real too; `i div 2` asks for whole
    // numbers openly.
    const Case cases[] = {
        {"440 / 8000", true},    {"i / 2", true},         {"2 * i / (i + 1)", true},
        {"440 / 8000.0", false}, {"440.0 / 8000", false}, {"i div 2", false},
        {"1.0 * i / 2", false},  {"x / i", false},
    };
    for (const auto& c : cases) {
        // Assigning i here keeps it a used variable in rows that do not mention it, such as `440 /
        // 8000`. Otherwise a hint would join the list that is compared as a whole below.
        const std::string prefix = "begin i := 3; x := ";
        auto r = Compile("var i: Integer; x: Extended;\n" + prefix + c.expr + "; end.");
        EXPECT_TRUE(r.ok) << c.expr << "\n" << r.Errors();
        std::vector<std::string> want;
        if (c.warned) {
            char line[200];
            // The prefix has 19 characters and find counts from 0, hence the 1 added: for `i / 2`
            // the slash is at index 2, giving column 22.
            const auto col = prefix.size() + std::string(c.expr).find('/') + 1;
            std::snprintf(line, sizeof line, kText, static_cast<int>(col));
            want.emplace_back(line);
        }
        // The whole list is compared, so rows without a warning must give no message at all.
        EXPECT_EQ(r.messages, want) << c.expr;
    }
    // Only a message: the same bytes as `div`.
    EXPECT_EQ(Compile("var i: Integer; begin i := 7; i := i / 2; end.").output,
              Compile("var i: Integer; begin i := 7; i := i div 2; end.").output);
}

TEST(CompilerHints, UnusedVariablesAndResultDoNotStopTheCompile) {
    auto r = Compile("var x: Integer;\n"
                     "function F(a: Integer): Integer;\n"
                     "var loc: Integer;\n"
                     "begin\n"
                     "  a := 1;\n"
                     "end;\n"
                     "begin F(1); end.");
    EXPECT_TRUE(r.ok) << r.Errors();
    // The order is that of the checks, not of the rows: F reports its own variable and its result
    // when it is done, and the global follows at the end. The parameter a is not listed, as it is
    // assigned. The unused result points at the function's name, and the variable names appear in
    // upper case.
    const std::vector<std::string> expected = {
        "[Hint] (3:5): Variable 'LOC' never used",
        "[Hint] (2:10): Variable 'Result' never used",
        "[Hint] (1:5): Variable 'X' never used",
    };
    EXPECT_EQ(r.messages, expected);
}

TEST(CompilerErrorsAfterWarnings, TheErrorComesLast) {
    auto r = Compile("var b: Boolean;\nbegin if b and True then b := 1.5; end.");
    EXPECT_FALSE(r.ok);
    // Exactly two: the warning given while reading the condition is kept, and the error ends the
    // compile. Other tests depend on this order when they read the error with messages.back().
    ASSERT_EQ(r.messages.size(), 2u) << r.Errors();
    EXPECT_EQ(r.messages[0].rfind("[Warning]", 0), 0u);
    EXPECT_EQ(r.messages[1], "[Error] (2:31): Type mismatch");
}

} // namespace
