/*
 * Scans short Pascal texts and checks the kind, text and position of what the tokenizer yields.
 * Tokens() serves the table and the test of kept comments and blanks: it drives a parser to the
 * end or to the first error and joins the tokens into one string, so a whole scan is compared at
 * once. The other tests hold the parser directly, for what that string does not show: verbatim
 * text, the state after an error, saved states and the reserved words. setText already reads the
 * first token, so options and the error handler must be set before it.
 */
#include "uPSUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nelvora;
using enum TPSPasToken;
using enum TPSParserErrorKind;

namespace {

// Reads every token of a text and renders each as "Kind[text]@row:col", the way the compiler
// sees them; an error appends "!kind@row:col" (where the tokenizer stopped).
std::string Tokens(std::string_view text, bool keepComments = false, bool keepWhitespace = false) {
    TPSPascalParser p;
    // Both switches go in before setText, or the first token would be scanned without them.
    p.keepComments = keepComments;
    p.keepWhitespace = keepWhitespace;
    std::string out;
    // Needed because the token after an error also has the kind tokEndOfText; the count tells a
    // failed scan from one that reached the end.
    int errors = 0;
    // The first token can already fail, as in "  'abc", so the handler has to be in place before
    // setText. The position is that of the bad token's start: a brace left open at 2:2 is reported
    // there, however many lines follow it.
    p.onError = [&](TPSPascalParser& parser, TPSParserErrorKind kind) {
        ++errors;
        out += (out.empty() ? "!" : " !") + std::to_string(static_cast<int>(kind)) + "@" +
               std::to_string(parser.row()) + ":" + std::to_string(parser.col());
    };
    p.setText(text);
    // The bound makes a tokenizer that stops advancing fail the comparison instead of hanging the
    // test.
    for (int guard = 0; guard < 1000; ++guard) {
        // The separator is left out after an error, since the handler has already written its own
        // blank.
        if (!out.empty() && errors == 0) out += ' ';
        if (errors) break;
        std::string name(TokenKindName(p.tokenKind()));
        // Drops the "tok" that enumerator names start with.
        out += name.substr(3);
        // Symbols and reserved words have no text, so they appear without brackets.
        if (!p.tokenText().empty()) out += "[" + p.tokenText() + "]";
        out += "@" + std::to_string(p.row()) + ":" + std::to_string(p.col());
        if (p.tokenKind() == tokEndOfText) break;
        p.next();
    }
    return out;
}

struct TokenCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    // A std::string and not a char pointer, so that a case can hold a zero byte: "a\0b" is given
    // with its length of 3.
    std::string text;
    // Rows and columns start at 1, and columns count bytes: in a comment, a three-byte character
    // between braces fills columns 2 to 4, so the x after the closing brace stands at 6.
    std::string expected;
};

class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

// The number cases turn on what follows. In "1..5" the point is followed by another, so 1 stays an
// integer and the two points form one token. In "3e+x" no digit follows the sign, so the literal
// ends after 3, and E, the plus and X become tokens of their own at columns 2, 3 and 4.
TEST_P(TokenizerTable, ScansAsExpected) {
    EXPECT_EQ(Tokens(GetParam().text), GetParam().expected) << GetParam().text;
}

// Error kinds in the expectations: !1 comment, !2 string, !3 char, !4 syntax.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    ::testing::Values(
        TokenCase{"Empty", "", "EndOfText@1:1"}, TokenCase{"OnlyBlanks", " \t ", "EndOfText@1:4"},
        TokenCase{"Assignment", "a:=b",
                  "Identifier[A]@1:1 Assignment@1:2 Identifier[B]@1:4 EndOfText@1:5"},
        TokenCase{"Range", "x := 1..5",
                  "Identifier[X]@1:1 Assignment@1:3 IntegerLit[1]@1:6 TwoDots@1:7 "
                  "IntegerLit[5]@1:9 EndOfText@1:10"},
        TokenCase{"RealWithExponent", "3.14e-2", "RealLit[3.14e-2]@1:1 EndOfText@1:8"},
        TokenCase{"ExponentNeedsDigits", "3e", "IntegerLit[3]@1:1 Identifier[E]@1:2 EndOfText@1:3"},
        TokenCase{"ExponentSignNeedsDigit", "3e+x",
                  "IntegerLit[3]@1:1 Identifier[E]@1:2 Plus@1:3 Identifier[X]@1:4 EndOfText@1:5"},
        TokenCase{"IntegerExponent", "2E+10", "RealLit[2E+10]@1:1 EndOfText@1:6"},
        TokenCase{"TrailingPoint", "2.", "RealLit[2.]@1:1 EndOfText@1:3"},
        TokenCase{"OnlyOnePoint", "1.2.3",
                  "RealLit[1.2]@1:1 Period@1:4 IntegerLit[3]@1:5 EndOfText@1:6"},
        TokenCase{"DoubledQuote", "'it''s'", "StringLit['it''s']@1:1 EndOfText@1:8"},
        TokenCase{"EmptyStrings", "'''' ''", "StringLit['''']@1:1 StringLit['']@1:6 EndOfText@1:8"},
        TokenCase{"StringIntoLineEnd", "x := 'abc\nd';", "Identifier[X]@1:1 Assignment@1:3 !2@1:6"},
        TokenCase{"StringIntoTextEnd", "  'abc", "!2@1:3"},
        TokenCase{"CharFollowedByLetter", "#65A", "!3@1:1"},
        TokenCase{"CharFollowedByUnderscore", "#1_", "!3@1:1"},
        TokenCase{"HexChar", "#$41", "CharLit[#$41]@1:1 EndOfText@1:5"},
        TokenCase{"DecimalChars", "#65#10", "CharLit[#65]@1:1 CharLit[#10]@1:4 EndOfText@1:7"},
        TokenCase{"BareHashAndDollar", "# $", "CharLit[#]@1:1 HexLit[$]@1:3 EndOfText@1:4"},
        TokenCase{"HexLiteral", "$1fG", "HexLit[$1f]@1:1 Identifier[G]@1:4 EndOfText@1:5"},
        TokenCase{"LineFeeds", "a\nb", "Identifier[A]@1:1 Identifier[B]@2:1 EndOfText@2:2"},
        TokenCase{"CarriageReturns", "a\rb", "Identifier[A]@1:1 Identifier[B]@2:1 EndOfText@2:2"},
        TokenCase{"CrLfIsOneLine", "a\r\n  b", "Identifier[A]@1:1 Identifier[B]@2:3 EndOfText@2:4"},
        TokenCase{"LfCrIsTwoLines", "a\n\rb", "Identifier[A]@1:1 Identifier[B]@3:1 EndOfText@3:2"},
        TokenCase{"BreaksInBraceComment", "a {x\r\ny\rz\n} b",
                  "Identifier[A]@1:1 Identifier[B]@4:3 EndOfText@4:4"},
        TokenCase{"BreaksInStarComment", "(* \n\n *)c", "Identifier[C]@3:4 EndOfText@3:5"},
        TokenCase{"StarParenComment", "(*)x*)y",
                  "Identifier[X]@1:4 Multiply@1:5 CloseRound@1:6 Identifier[Y]@1:7 EndOfText@1:8"},
        TokenCase{"DirectiveIsAComment", "{$DEFINE X}x", "Identifier[X]@1:12 EndOfText@1:13"},
        TokenCase{"LineComment", "a // b\nc", "Identifier[A]@1:1 Identifier[C]@2:1 EndOfText@2:2"},
        TokenCase{"UnclosedBrace", "a\n {\n\n", "Identifier[A]@1:1 !1@2:2"},
        TokenCase{"UnclosedStar", "(* x *", "!1@1:1"},
        TokenCase{"JapaneseOutsideString", "x \xE9\x9F\xB3", "Identifier[X]@1:1 !4@1:3"},
        TokenCase{"JapaneseInsideStringAndComment", "'\xE9\x9F\xB3'{\xE9\x9F\xB3}x",
                  "StringLit['\xE9\x9F\xB3']@1:1 Identifier[X]@1:11 EndOfText@1:12"},
        TokenCase{"ColumnIsInBytes", "{\xE9\x9F\xB3}x", "Identifier[X]@1:6 EndOfText@1:7"},
        TokenCase{"LoneClosingBrace", "}", "!4@1:1"},
        TokenCase{"ZeroByteEndsText", std::string("a\0b", 3), "Identifier[A]@1:1 EndOfText@1:2"},
        TokenCase{"ReservedWordsAnyCase", "begin Begin BEGIN",
                  "Begin@1:1 Begin@1:7 Begin@1:13 EndOfText@1:18"},
        TokenCase{"ReservedWordPrefixIsIdentifier", "Ends dow",
                  "Identifier[ENDS]@1:1 Identifier[DOW]@1:6 EndOfText@1:9"},
        TokenCase{"Symbols", "();,.:[]@^+-*/=<><=>=<>",
                  "OpenRound@1:1 CloseRound@1:2 Semicolon@1:3 Comma@1:4 Period@1:5 Colon@1:6 "
                  "OpenBlock@1:7 CloseBlock@1:8 AddressOf@1:9 Dereference@1:10 Plus@1:11 "
                  "Minus@1:12 Multiply@1:13 Divide@1:14 Equal@1:15 NotEqual@1:16 "
                  "LessEqual@1:18 GreaterEqual@1:20 NotEqual@1:22 EndOfText@1:24"},
        TokenCase{"LessGreater", "< >", "Less@1:1 Greater@1:3 EndOfText@1:4"},
        TokenCase{"Underscores", "_a1_ ", "Identifier[_A1_]@1:1 EndOfText@1:6"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tokenizer, IdentifierKeepsVerbatimAndUpperCasedTexts) {
    TPSPascalParser p;
    p.setText("Integer");
    EXPECT_EQ(p.tokenKind(), tokIdentifier);
    EXPECT_EQ(p.tokenText(), "INTEGER");
    EXPECT_EQ(p.tokenVerbatim(), "Integer");

    // The same parser takes a new text, and both strings must be empty for a reserved word, with
    // nothing left over from "Integer".
    p.setText("Begin");
    EXPECT_EQ(p.tokenKind(), tokBegin);
    EXPECT_EQ(p.tokenText(), "");
    EXPECT_EQ(p.tokenVerbatim(), "");
}

TEST(Tokenizer, EveryReservedWordIsFoundInAnyCase) {
    // 65 words with distinct codes from 31 to 95 fill that range exactly, so the checks in the
    // loop together prove that no code is left out or used twice.
    ASSERT_EQ(std::size(ReservedWords()), 65u);
    // Indexed by the code itself, hence 96 entries for a highest code of 95.
    std::vector<bool> seen(96, false);
    for (const auto& w : ReservedWords()) {
        auto code = static_cast<int>(w.kind);
        EXPECT_GE(code, 31);
        EXPECT_LE(code, 95);
        EXPECT_FALSE(seen[code]) << w.name;
        seen[code] = true;
        TPSPascalParser p;
        // Looking up the lower-case spelling through the parser also covers the change of case
        // that comes before the lookup.
        p.setText(FastLowerCase(w.name));
        EXPECT_EQ(p.tokenKind(), w.kind) << w.name;
        // The enumerator is "tok" and the word with an initial capital.
        std::string expected = "tok" + std::string(1, w.name[0]) + FastLowerCase(w.name.substr(1));
        EXPECT_EQ(TokenKindName(w.kind), expected);
    }
    // Pins the numbers at the edges of the range and one inside: 30 is the last code before the
    // reserved words. An enumerator inserted further up would shift them.
    EXPECT_EQ(static_cast<int>(tokTwoDots), 30);
    EXPECT_EQ(static_cast<int>(tokExit), 65);
    EXPECT_EQ(static_cast<int>(tokNil), 95);
    // Near misses: prefixes and extensions of words, other first characters, lengths outside
    // the words'.
    for (const char* name : {"INTEGER", "", "A", "BEGI", "BEGINS", "ANDX", "XO", "XORS", "_AND",
                             "9AND", "ZAND", "CONSTRUCTORS", "PUBLISHEDX"})
        EXPECT_EQ(LookupReservedWord(name), tokIdentifier) << name;
    EXPECT_EQ(LookupReservedWord(std::string(300, 'A')), tokIdentifier);
    // The same kind of near miss through the scanner, which has to read the whole word before
    // looking it up; "begins" must not come out as begin and a rest.
    for (const char* text : {"begins", "constructors", "_begin", "Begin9"}) {
        TPSPascalParser p;
        p.setText(text);
        EXPECT_EQ(p.tokenKind(), tokIdentifier) << text;
    }
}

TEST(Tokenizer, KeptCommentsAndWhitespaceCarryTheirTextAndStartPosition) {
    // A kept line comment ends before its line break, so "// c" has neither the carriage return
    // nor the line feed, yet the end of the text is on row 3. The blanks between the tokens are
    // still dropped.
    EXPECT_EQ(Tokens("a {x\ny} // c\r\n", true, false),
              "Identifier[A]@1:1 Comment[{x\ny}]@1:3 Comment[// c]@2:4 EndOfText@3:1");
    // Blanks on both sides of a line break form one token, placed where the run starts.
    EXPECT_EQ(Tokens("a \r\n b", false, true),
              "Identifier[A]@1:1 Whitespace[ \r\n ]@1:2 Identifier[B]@2:2 EndOfText@2:3");
}

TEST(Tokenizer, ErrorIsReportedOnceAndRepeatsWhenReadingOn) {
    TPSPascalParser p;
    int calls = 0;
    TPSParserErrorKind last = lexNone;
    p.onError = [&](TPSPascalParser&, TPSParserErrorKind k) {
        ++calls;
        last = k;
    };
    // The first token is good, so setText reports nothing and the first next() meets the open
    // brace.
    p.setText("a\n{\n\n");
    EXPECT_EQ(p.tokenKind(), tokIdentifier);
    p.next();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, lexComment);
    // A reader that loops until tokEndOfText therefore stops at an error as well.
    EXPECT_EQ(p.tokenKind(), tokEndOfText);
    // The offset of the brace, after "a" and the line feed, and not of the end of the text where
    // the scan ran out.
    EXPECT_EQ(p.tokenPos(), 2u);
    EXPECT_EQ(p.tokenText(), "");
    p.next(); // stays on the bad token, same place
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(p.row(), 2u);
    EXPECT_EQ(p.col(), 1u);
}

TEST(Tokenizer, SavedStateComesBack) {
    TPSPascalParser p;
    p.setText("a\nb c");
    p.next();
    // Taken while "b" is the current token, so restoring must bring back that token and not the
    // one after it.
    auto saved = p.saveState();
    p.next();
    p.next();
    EXPECT_EQ(p.tokenKind(), tokEndOfText);
    // Goes back from the end of the text, after two more tokens were read.
    p.restoreState(saved);
    EXPECT_EQ(p.tokenText(), "B");
    p.next();
    EXPECT_EQ(p.tokenText(), "C");
    // The position of "c" is counted on from the restored one, so a state that left out the row or
    // column would show here.
    EXPECT_EQ(p.row(), 2u);
    EXPECT_EQ(p.col(), 3u);
}

} // namespace
