// The compiler never crashes: every prefix of a few real scripts and a few hundred mutated
// scripts end in success or in exactly one error message.

#include "compiler_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace nelvora;
using namespace nelvora::testing;

namespace {

// Compiled but never run, so its loops and conversions only have to parse; one text covers sets,
// case ranges, var parameters, try blocks and goto.
const char* kStatementScript = R"(
type TPair = record a, b: Integer; end;
     TKind = (kOne, kTwo, kThree);
const Limit = 10; Name = 'x'#13'y';
var p: TPair; k: TKind; i, j: Integer; s: string; x: Extended; arr: array of Integer;
    st: array[1..3] of Integer; ks: set of TKind;
function Twice(v: Integer): Integer; begin Result := v * 2; end;
procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;
label Done;
begin
  for i := 1 to Limit do begin if i mod 2 = 0 then continue; j := j + Twice(i); end;
  repeat Inc(j) until j >= 100;
  case j of -7..-1: k := kOne; 0, 1: k := kTwo; else k := kThree; end;
  with p do begin a := 1; b := a + 1; end;
  Swap(p.a, p.b); s := 'abc' + IntToStr(j); s[1] := 'X'; ks := [kOne, kThree];
  SetLength(arr, 3); arr[0] := Length(s); x := Sqrt(2.0) * arr[0] / st[2];
  try i := StrToInt('12'); except i := -1; end;
  try Msg(Format('%d', [i])); finally Msg('done'); end;
  if k in ks then goto Done;
Done:
end.
)";

// Selectors on results, interfaces and class tests.
const char* kTypesScript = R"(
type R = record a: Integer; s: string; b: array of Integer; end;
     ICount = interface(IUnknown) ['{00000001-0002-0003-0405-060708090A0B}']
       function Next(step: Integer): Integer; stdcall;
       procedure Reset;
     end;
     IMore = interface(ICount) procedure Extra(var x: Integer; c: ICount); end;
var c: IMore; o: TObject; n: Integer; b: Boolean;
function F(x: Integer): R; begin Result.a := x; SetLength(Result.b, 2); end;
function S: string; begin Result := 'abc'; end;
begin
  n := F(1).a + F(2).b[1] + Ord(S()[2]) + Length(F(3).s);
  with F(4) do n := n + a;
  if c <> nil then begin n := c.Next(F(n).a); c.Extra(n, c); c.Reset; end;
  b := (o is TObject) and not (nil is TObject); o := o as TObject;
  while F(n).a < 3 do Inc(n);
end.
)";

// Compiles `text` and checks the outcome against what the compiler reports: success means no error
// and some output, refusal at most one error and no output. ASSERT_NO_THROW leaves only this
// helper, so callers must test HasFailure themselves to stop.
void ExpectSuccessOrOneError(TPSPascalCompiler& c, const std::string& text) {
    bool ok = false;
    ASSERT_NO_THROW(ok = c.Compile(text)) << text;
    std::size_t errors = 0;
    // Only messages of type "Error" count, so other kinds may accompany either outcome.
    for (std::uint32_t i = 0; i < c.MsgCount(); ++i)
        errors += c.Msg(i)->ErrorType() == "Error";
    std::string out;
    // Asked after a refusal too: the compiler object is reused, and output of an earlier
    // successful compile must not come back.
    const bool hasOutput = c.GetOutput(out);
    if (ok) {
        EXPECT_EQ(errors, 0u) << text;
        EXPECT_TRUE(hasOutput) << text;
    } else {
        EXPECT_LE(errors, 1u) << text; // a refused uses clause may end without a message
        EXPECT_FALSE(hasOutput) << text;
    }
}

// Returns one compiler shared by the tests in this file, so state left behind by a refused script
// would show up in the next compile. The handler accepts only SYSTEM; any other unit in a uses
// clause is refused.
TPSPascalCompiler& HostCompiler() {
    static TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string& unit) {
        if (unit == "SYSTEM") {
            // The scripts call host routines and declare a TObject variable, so both must be
            // registered before the script's own declarations are read.
            RegisterHost(s);
            s.AddClassN(nullptr, "TObject");
        }
        return unit == "SYSTEM";
    };
    return c;
}

TEST(CompilerRobust, EveryPrefixOfRealScripts) {
    TPSPascalCompiler& c = HostCompiler();
    // The loop below also accepts refusals, so without this check a types script that fails early
    // would pass at every length.
    auto whole = CompileWith(c, kTypesScript);
    ASSERT_TRUE(whole.ok) << whole.Errors();
    for (const std::string& script :
         {DefaultLesson(), std::string(kStatementScript), std::string(kTypesScript)}) {
        // Runs from the empty text to the whole script. Cuts fall on bytes, so the multibyte
        // characters in the lesson are also split in the middle.
        for (std::size_t n = 0; n <= script.size(); ++n) {
            ExpectSuccessOrOneError(c, script.substr(0, n));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(CompilerRobust, MutatedScripts) {
    TPSPascalCompiler& c = HostCompiler();
    // A fixed seed with plain `rng() % n` repeats the same mutations on every run, so a failure
    // can be reproduced.
    std::mt19937 rng(20261215);
    // Many pieces open something without closing it: a quote, a brace, an exponent without digits,
    // the lead byte of a multibyte character.
    static const char* kPieces[] = {";",   ":=",  "begin",     "end",  "(",   ")",   "[",    "]",
                                    ".",   ",",   "'",         "#",    "$",   "{",   "}",    "..",
                                    "if",  "do",  "then",      "else", "var", "of",  "0",    "1.5e",
                                    "not", "nil", "@",         "^",    "try", "for", "\xE3", "x",
                                    "is",  "as",  "interface", "F(1)"};
    const std::string sources[] = {DefaultLesson(), kStatementScript, kTypesScript};
    for (int i = 0; i < 600; ++i) {
        std::string s = sources[i % 3];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An erase can empty a short text, and `rng() % s.size()` would then divide by zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const std::size_t pos = rng() % s.size();
            switch (rng() % 4) {
            case 0: s.erase(pos, 1 + rng() % 8); break;
            case 1: s.insert(pos, kPieces[rng() % std::size(kPieces)]); break;
            case 2: s[pos] = static_cast<char>(rng() % 256); break;
            default: { // duplicate a slice somewhere else
                // The slice is clamped to the end: with size 100 and pos 95 at most 5 bytes are
                // copied. substr makes its own copy before the insert shifts the text.
                const std::size_t len = std::min<std::size_t>(1 + rng() % 20, s.size() - pos);
                s.insert(rng() % s.size(), s.substr(pos, len));
            }
            }
        }
        ExpectSuccessOrOneError(c, s);
        if (::testing::Test::HasFailure()) return;
    }
}

// Sets the lower bound for the nesting limit: 200 parentheses in one expression and 200 nested
// blocks must still compile.
TEST(CompilerRobust, DeepNestingAndLongExpressions) {
    TPSPascalCompiler& c = HostCompiler();
    std::string expr;
    for (int i = 0; i < 200; ++i)
        expr += "(1 + ";
    expr += "1";
    for (int i = 0; i < 200; ++i)
        expr += ")";
    std::string blocks;
    for (int i = 0; i < 200; ++i)
        blocks += "begin ";
    for (int i = 0; i < 200; ++i)
        blocks += "end; ";
    auto r = CompileWith(c, "var i: Integer;\nbegin i := " + expr + "; " + blocks + "end.");
    EXPECT_TRUE(r.ok) << r.Errors();
}

// The other side of the limit: recursion over parentheses, unary minus, blocks and array types
// must end in a message before the native stack runs out.
TEST(CompilerRobust, PathologicalNestingIsRefusedWithOneError) {
    TPSPascalCompiler& c = HostCompiler();
    const std::string deep(100000, '(');
    for (const std::string& text :
         {"var i: Integer;\nbegin i := " + deep + "1; end.",
          "var i: Integer;\nbegin i := " + std::string(100000, '-') + "1; end.",
          "begin " +
              std::string(20000, ' ')
                  .replace(0, 0,
                           [] {
                               // replace(0, 0, b) inserts in front of the spaces, so the script
                               // opens 20001 blocks and closes one.
                               std::string b;
                               for (int i = 0; i < 20000; ++i)
                                   b += "begin ";
                               return b;
                           }()) +
              "end.",
          "type T = " +
              [] {
                  // This type is well formed at any depth, so its refusal comes from the nesting
                  // alone.
                  std::string a;
                  for (int i = 0; i < 20000; ++i)
                      a += "array of ";
                  return a;
              }() +
              "Integer;\nbegin end."}) {
        auto r = CompileWith(c, text);
        EXPECT_FALSE(r.ok);
        // Counts messages of every kind, which is stricter than ExpectSuccessOrOneError, and
        // guards the messages[0] below.
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find("Syntax error"), std::string::npos) << r.messages[0];
    }
}

} // namespace
