// break, continue and exit inside protected blocks: each leaves every try statement it
// crosses, running each crossed finally part once, innermost first, and then jumps.

#include "../runtime/loader_script.h"

#include <gtest/gtest.h>

namespace nelvora::ps::test {
namespace {

struct LoopExitCase {
    const char* name;
    const char* script;
    std::vector<std::string> printed;
};

class LoopExit : public ::testing::TestWithParam<LoopExitCase> {};

TEST_P(LoopExit, LeavesTheProtectedBlocks) {
    const LoopExitCase& c = GetParam();
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, std::string("var i, n: Integer; log: string;\n") + c.script))
        << ex.exceptionMessage();
    EXPECT_EQ(Printed(), c.printed);
    // Nothing is left on the stack or on the handler stack by the jumps.
    EXPECT_TRUE(ex.handlers().empty());
}

const LoopExitCase kCases[] = {
    {"BreakInTryExcept",
     "begin for i := 1 to 5 do try if i = 3 then break; n := n + i; except end;\n"
     "  Print(IntToStr(n) + ' ' + IntToStr(i)); end.",
     {"3 3"}},
    {"BreakInTryFinally",
     "begin for i := 1 to 5 do try if i = 3 then break; n := n + i; finally log := log + 'F'; "
     "end;\n"
     "  Print(IntToStr(n) + ' ' + IntToStr(i) + ' ' + log); end.",
     {"3 3 FFF"}},
    {"ContinueInTryFinally",
     "begin for i := 1 to 5 do try if i mod 2 = 0 then continue; n := n + i;\n"
     "  finally log := log + IntToStr(i); end;\n"
     "  Print(IntToStr(n) + ' ' + IntToStr(i) + ' ' + log); end.",
     {"9 6 12345"}},
    // Three nested blocks in a while loop: the finally parts run innermost first, the except
    // part in between is not entered.
    {"NestedBlocksInWhile",
     "begin while i < 10 do begin i := i + 1;\n"
     "  try try try if i = 2 then break; finally log := log + 'a'; end; log := log + 'x';\n"
     "  except log := log + 'E'; end; finally log := log + 'b'; end; log := log + '|'; end;\n"
     "  Print(log + ' ' + IntToStr(i)); end.",
     {"axb|ab 2"}},
    // continue in repeat goes to the until test, through both finally parts.
    {"ContinueInRepeat",
     "begin repeat i := i + 1;\n"
     "  try try if i < 3 then continue; log := log + 'z'; finally log := log + 'i'; end;\n"
     "  finally log := log + 'o'; end; until i >= 4; Print(log); end.",
     {"ioioziozio"}},
    // A finally part that raises during a break: the exception replaces the jump, the except
    // part handles it and the loop goes on.
    {"FinallyRaisesDuringBreak",
     "begin for i := 1 to 3 do begin\n"
     "  try try if i = 2 then break; finally if i = 2 then RaiseException(erCustomError, 'b'); "
     "end;\n"
     "  except log := log + 'caught' + IntToStr(i); end; log := log + ';'; end;\n"
     "  Print(log); end.",
     {";caught2;;"}},
    {"FinallyRaisesDuringBreakInTryFinallyExcept",
     "begin for i := 1 to 3 do begin\n"
     "  try if i = 2 then break; finally if i = 2 then RaiseException(erCustomError, 'b')\n"
     "  except log := log + 'caught' + IntToStr(i); end; log := log + ';'; end;\n"
     "  Print(log + IntToStr(i)); end.",
     {";caught2;;4"}},
    {"BreakInExceptPart",
     "begin for i := 1 to 3 do try RaiseException(erCustomError, 'x');\n"
     "  except log := log + 'e'; break; end; Print(log + IntToStr(i)); end.",
     {"e1"}},
    {"BreakInFinallyPart",
     "begin for i := 1 to 3 do try log := log + 't'; finally log := log + 'f';\n"
     "  if i = 2 then break; end; Print(log + IntToStr(i)); end.",
     {"tftf2"}},
    {"BreakInExceptThenFinally",
     "begin for i := 1 to 3 do try RaiseException(erCustomError, 'x');\n"
     "  except log := log + 'e'; if i = 2 then break; finally log := log + 'f'; end;\n"
     "  Print(log + IntToStr(i)); end.",
     {"efef2"}},
    // Temporaries of case and with inside and outside the block are dropped on the way.
    {"CaseAndWithAroundTheJump",
     "type TRec = record a: Integer; end; var r: TRec;\n"
     "begin for i := 1 to 5 do with r do try case i of 1: log := log + '1';\n"
     "  2: begin log := log + '2'; continue; end; 3: break; end; log := log + '.';\n"
     "  finally a := a + 1; log := log + 'F'; end;\n"
     "  Print(log + IntToStr(i) + IntToStr(r.a)); end.",
     {"1.F2FF33"}},
    // A loop inside the try: its break stays inside and the finally part runs once.
    {"InnerLoopBreakStaysInside",
     "begin try for i := 1 to 5 do if i = 2 then break; finally log := 'F'; end;\n"
     "  for n := 1 to 2 do try while true do break; log := log + 'w'; finally log := log + 'f'; "
     "end;\n"
     "  Print(log + IntToStr(i)); end.",
     {"Fwfwf2"}},
    {"ExitRunsEveryFinally",
     "function F(k: Integer): Integer; var j: Integer; begin\n"
     "  for j := 1 to 10 do try try Result := Result + j; if j = k then exit;\n"
     "  finally log := log + 'f'; end; finally log := log + 'g'; end; Result := -1; end;\n"
     "procedure P; begin try RaiseException(erCustomError, 'x'); except log := log + 'e'; exit; "
     "end;\n"
     "  log := log + 'never'; end;\n"
     "begin Print(IntToStr(F(3)) + log); log := ''; P; Print(log); end.",
     {"6fgfgfg", "e"}},
};

INSTANTIATE_TEST_SUITE_P(Table, LoopExit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nelvora::ps::test
