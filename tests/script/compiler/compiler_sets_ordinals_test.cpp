// Forms lesson authors reach for that the dialect gained: set constructors as operands and with
// ranges; High, Low and SizeOf of type names; for over Char and enumerations; Succ, Pred and
// ordering of enumeration values. Each table row is a script with what it prints.

#include "../runtime/loader_script.h"
#include "compiler_test_util.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

// One row: `name` ends up in the test name, so it must be a valid identifier and unique within its
// table.
struct GrownFormCase {
    const char* name;
    const char* script;
    std::vector<std::string> printed;
};

class GrownForms : public ::testing::TestWithParam<GrownFormCase> {};

constexpr const char* kDecls =
    "type TColor = (cRed, cGreen, cBlue); TColors = set of TColor;\n"
    "  TNote = (nC, nD, nE, nF);\n"
    "var s: TColors; c: TColor; b: set of Byte; cs: set of Char; x, i: Integer; ch: Char;\n"
    "  t: string; n: TNote;\n";

// Shared by both tables; each row gets a fresh executor and the variables from kDecls.
TEST_P(GrownForms, PrintsWhatTheScriptComputes) {
    const GrownFormCase& c = GetParam();
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, std::string(kDecls) + c.script)) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), c.printed);
}

// In the first row s goes from [cRed] to [cRed, cGreen], loses cRed, and the product with [cBlue,
// cGreen] leaves [cGreen]. [1..3, 7, x] with x = 5 prints in loop order as 12357. Show is called
// twice but prints once, because cRed..cGreen stops before cBlue.
const GrownFormCase kSets[] = {
    {"UnionAndDifferenceWithAComputedElement",
     "begin c := cGreen; s := [cRed]; s := s + [c]; if cGreen in s then Print('plus');\n"
     "  s := s - [cRed]; if not (cRed in s) then Print('minus'); s := s * [cBlue, c];\n"
     "  if s = [cGreen] then Print('times'); end.",
     {"plus", "minus", "times"}},
    {"ComparisonsWithLists",
     "begin s := [cRed, cBlue]; if s = [cRed, cBlue] then Print('eq'); if s <> [cRed] then "
     "Print('ne');\n"
     "  if [cRed] <= s then Print('le'); if s >= [cBlue] then Print('ge');\n"
     "  if not ([cGreen] <= s) then Print('not le'); s := []; if s = [] then Print('empty'); "
     "end.",
     {"eq", "ne", "le", "ge", "not le", "empty"}},
    {"RangesAndComputedElements",
     "begin x := 5; b := [1..3, 7, x]; for i := 0 to 9 do if i in b then t := t + IntToStr(i);\n"
     "  c := cGreen; s := [c, cGreen..cBlue]; if s = [cGreen, cBlue] then t := t + ' enum';\n"
     "  cs := ['a'..'c', 'x']; if ('b' in cs) and not ('d' in cs) then t := t + ' chars';\n"
     "  Print(t); end.",
     {"12357 enum chars"}},
    // `in` with ranges: a Char against a set, an Integer (even beyond 0..255) against values.
    {"InWithRanges",
     "begin ch := 'q'; if ch in ['a'..'z'] then Print('lower');\n"
     "  if not ('Q' in ['a'..'z', '0'..'9']) then Print('not lower');\n"
     "  x := 300; if not (x in [1..3, 7]) then Print('300 out'); x := -2;\n"
     "  if x in [-3..-1] then Print('-2 in'); n := nE; if n in [nD..nF] then Print('note'); "
     "end.",
     {"lower", "not lower", "300 out", "-2 in", "note"}},
    {"SetArgument",
     "procedure Show(const v: TColors); begin if cBlue in v then Print('blue'); end;\n"
     "begin c := cBlue; Show([cRed, c]); Show([cRed..cGreen]); end.",
     {"blue"}},
};

// SizeOf(TRec) is 4 + 8 = 12, so fields are packed without padding; array[3..7] of Byte takes 5
// and a set of three values fits in 1 byte. Loops over Char and enumerations leave the variable at
// the last value, not one past it: 'a' after the downto loop, 0 after the notes. That matters for
// #253 to #255, where a step past the end would not fit in a Char.
const GrownFormCase kOrdinals[] = {
    {"HighLowSizeOfTypeNames",
     "type TRec = record a: Integer; d: Double; end; A = array[3..7] of Byte;\n"
     "const NMax = High(Integer);\n"
     "var r: TRec;\n"
     "begin Print(IntToStr(High(Integer)) + ' ' + IntToStr(Low(Integer)) + ' ' + "
     "IntToStr(High(Byte)));\n"
     "  Print(Int64ToStr(High(Int64)) + ' ' + IntToStr(Ord(High(Char))) + ' ' + "
     "IntToStr(Ord(Low(TNote))) + IntToStr(Ord(High(TNote))));\n"
     "  Print(IntToStr(SizeOf(Double)) + ' ' + IntToStr(SizeOf(TRec)) + ' ' + IntToStr(SizeOf(r)) "
     "+ ' ' + IntToStr(SizeOf(A)) + ' ' + IntToStr(SizeOf(TColors)));\n"
     "  Print(IntToStr(Low(A)) + IntToStr(High(A)) + ' ' + IntToStr(NMax)); end.",
     {"2147483647 -2147483648 255", "9223372036854775807 255 03", "8 12 12 5 1", "37 2147483647"}},
    // A variable that shares its name with a type is the value, as before.
    {"VariableNamedLikeAType",
     "type Q = record a, b: Integer; end;\n"
     "procedure P; var q: array of Integer; begin SetLength(q, 4); Print(IntToStr(High(q))); "
     "end;\n"
     "begin P; end.",
     {"3"}},
    {"ForOverCharAndEnumerations",
     "begin for ch := 'a' to 'e' do t := t + ch; for ch := 'c' downto 'a' do t := t + ch;\n"
     "  Print(t + ' ' + ch); t := '';\n"
     "  for n := nC to nF do t := t + IntToStr(Ord(n));\n"
     "  for n := High(TNote) downto Low(TNote) do t := t + IntToStr(Ord(n));\n"
     "  Print(t + ' ' + IntToStr(Ord(n))); t := '';\n"
     "  for ch := #253 to #255 do t := t + IntToStr(Ord(ch)); Print(t); end.",
     {"abcdecba a", "01233210 0", "253254255"}},
    {"SuccPredAndOrderOfEnumerations",
     "begin n := nC; n := Succ(n); Print(IntToStr(Ord(n)) + IntToStr(Ord(Succ(nE))) + "
     "IntToStr(Ord(Pred(n))));\n"
     "  if Pred(n) = nC then Print('pred'); if nC < nE then Print('lt'); if n > nC then "
     "Print('gt');\n"
     "  if (n <= nD) and (n >= nD) and not (nF < n) then Print('le ge'); end.",
     {"130", "pred", "lt", "gt", "le ge"}},
};

// The prefixes Sets and Ordinals keep the two instantiations of one fixture apart in the test
// names.
INSTANTIATE_TEST_SUITE_P(Sets, GrownForms, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Ordinals, GrownForms, ::testing::ValuesIn(kOrdinals),
                         [](const auto& info) { return std::string(info.param.name); });

// Forms that stay refused say which form it is.
TEST(GrownFormsRefused, MessagesNameTheForm) {
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"x := 2; b := [1..x];",
         "[Error] (5:21): A range in a set constructor needs constant bounds"},
        {"Msg(Format('%d', [1..3]));",
         "[Error] (5:28): A range a..b stands only in a set constructor"},
        {"x := High(string);", "[Error] (5:17): High needs an ordinal or static array type"},
        {"s := [cRed, 5];", "[Error] (5:19): Type mismatch"},
    };
    for (const Case& c : cases) {
        // Compile registers the host routines by default, which the case with Msg and Format needs
        // to get as far as the range.
        auto r = nelvora::testing::Compile(std::string(kDecls) + "begin " + c.body + " end.");
        EXPECT_FALSE(r.ok) << c.body;
        // Stops here when there is no message, since back() on an empty vector is undefined.
        ASSERT_FALSE(r.messages.empty()) << c.body;
        // Only the last message is compared, so earlier ones do not affect the case.
        EXPECT_EQ(r.messages.back(), c.message) << c.body;
    }
}

} // namespace
} // namespace nelvora::ps::test
