/*
 * Runs the script preprocessor and its chunk parser on small texts held in memory and checks the
 * text that comes out, the failure messages, and the way back from an output offset to a place in
 * a source file. All tests but the last go through a Fixture, whose need-file handler serves
 * includes from a map and records each request. Directives and skipped text become blanks while
 * line breaks stay, so offsets shift only where an include is inserted. Translating positions and
 * adjusting messages use the map left by the preceding run, so a run has to come first.
 */
#include "uPSCompilerMessages.h"
#include "uPSPreProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace nelvora;

namespace {

// Builds the blanks expected in place of directives and skipped text; n counts bytes, such as 14
// for {$IFDEF WIN32} and 8 for {$ENDIF}.
std::string S(std::size_t n) {
    return std::string(n, ' ');
}

// A preprocessor over an in-memory set of files.
struct Fixture {
    TPSPreProcessor pp;
    // Keyed by the name as the directive writes it, without the "inc/" that the handler puts in
    // front.
    std::map<std::string, std::string> files;
    std::vector<std::string> asked; // "parent->name" per need-file call

    Fixture() {
        // The handler captures this, so a Fixture has to stay where it was built.
        pp.OnNeedFile = [this](TPSPreProcessor&, const std::string& parent, std::string& name,
                               std::string& out) {
            // Recorded before the lookup and before the renaming, so a missing file is listed too,
            // under the name the directive gave.
            asked.push_back(parent + "->" + name);
            auto it = files.find(name);
            if (it == files.end()) return false;
            out = it->second;
            // The new name is what positions and failures inside the file show, and what its own
            // includes pass as their parent, as in 'loop.inc' from 'inc/loop.inc'.
            name = "inc/" + name; // the handler may name the file as it found it
            return true;
        };
    }
    std::string Run(const std::string& main) {
        pp.MainFile = main;
        std::string out;
        pp.PreProcess("main.pas", out);
        return out;
    }
    // The failure text of a run that must fail.
    std::string Failure(const std::string& main) {
        // Only the preprocessor's own exception is turned into text. A run that succeeds gives a
        // marker that matches none of the expected messages, so the comparison fails instead of
        // passing unnoticed.
        try {
            Run(main);
        } catch (const EPSPreProcessor& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

// Each expected text is pieced together from the lengths of what is blanked. In the first row
// {$IFDEF WIN32} gives 14 blanks, " a " stays, and {$ELSE}, " b " and {$ENDIF} give 7 + 3 + 8 = 18
// more. WIN32 counts as defined although no test adds it, and symbols match in any case.
TEST(PreProcessor, ConditionalsKeepTheActiveBranchAndPositions) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"{$IFDEF WIN32} a {$ELSE} b {$ENDIF}", S(14) + " a " + S(18)},
        {"{$IFDEF win32}a{$ENDIF}", S(14) + "a" + S(8)},
        {"{$IFNDEF WIN32}a{$ELSE}b{$ENDIF}", S(23) + "b" + S(8)},
        {"{$IFDEF LINUX}a{$ELSE}b{$ENDIF}", S(22) + "b" + S(8)},
        {"{$DEFINE X}{$IFDEF X}a{$ENDIF}", S(21) + "a" + S(8)},
        {"{$DEFINE X}{$UNDEF x}{$IFDEF X}a{$ENDIF}", S(40)},
        // Nested: an inner ELSE does not wake a branch whose outer one sleeps.
        {"{$IFDEF NO}{$IFDEF WIN32}a{$ELSE}b{$ENDIF}{$ENDIF}", S(50)},
        {"{$IFDEF WIN32}{$IFDEF NO}a{$ELSE}b{$ENDIF}{$ENDIF}", S(33) + "b" + S(16)},
        // A DEFINE in an inactive branch has no effect.
        {"{$IFDEF NO}{$DEFINE Y}{$ENDIF}{$IFDEF Y}a{$ENDIF}", S(49)},
        // Line breaks of blanked text stay, so lines still count the same.
        {"{$IFDEF NO}a\r\nb{$ENDIF}c", S(12) + "\r\n" + S(9) + "c"},
        // "{$" inside strings and other comments is no directive.
        {"s := '{$IFDEF X}'; // {$ENDIF}\n(* {$ELSE} *){ {$ENDIF}",
         "s := '{$IFDEF X}'; // {$ENDIF}\n(* {$ELSE} *){ {$ENDIF}"},
        // Unknown directives are fine where the text is skipped anyway.
        {"{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}x", S(34) + "x"},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::string out = f.Run(c.text);
        EXPECT_EQ(out, c.expected) << c.text;
        // Without includes the output is as long as the input, so an offset in one is the same
        // offset in the other.
        EXPECT_EQ(out.size(), c.text.size());
    }
}

TEST(PreProcessor, FailureTexts) {
    struct Case {
        std::string text, failure;
    };
    // The place is that of the directive's opening brace: {$IFDEF X} fills columns 1 to 10 and the
    // first {$ELSE} 11 to 17, so the second stands at 1:18. The texts for an unclosed IFDEF and
    // for a missing file give no row or column.
    const Case cases[] = {
        {"{$IFDEF X}", "Define not closed"},
        {"a\n  {$ELSE}", "No IFDEF for ELSE at 2:3"},
        {"{$ENDIF}", "No IFDEF for ENDIF at 1:1"},
        {"{$IFDEF X}{$ELSE}{$ELSE}{$ENDIF}", "Can't use ELSE twice at 1:18"},
        {"{$IFDEF X}{$ELSE Y}{$ENDIF}", "Too many parameters at 1:11"},
        {"{$DEFINE A B}", "Too many parameters at 1:1"},
        {"{$UNDEF A B}", "Too many parameters at 1:1"},
        {"x {$FOO}", "Unknown compiler directives at 1:3"},
        {"{$I missing.inc}", "Unable to find file 'missing.inc' used from 'main.pas'"},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.Failure(c.text), c.failure) << c.text;
    }
}

TEST(PreProcessor, FailureCarriesItsPlace) {
    Fixture f;
    f.files["a.inc"] = "x;\n  {$ENDIF}";
    try {
        f.Run("{$I a.inc}");
        // Reached only if nothing was thrown; it ends the test, so the checks in the catch block
        // cannot be passed over silently.
        FAIL();
    } catch (const EPSPreProcessor& e) {
        EXPECT_STREQ(e.what(), "No IFDEF for ENDIF at 2:3");
        EXPECT_EQ(e.fileName, "inc/a.inc");
        EXPECT_EQ(e.row, 2u);
        EXPECT_EQ(e.col, 3u);
    }
    // An unclosed IFDEF names where it was opened.
    try {
        // The text of this failure has no place in it, so the exception's fields are the only way
        // to learn where the block began. The same preprocessor runs again after a failure.
        f.Run("\n {$IFNDEF X}");
        FAIL();
    } catch (const EPSPreProcessor& e) {
        EXPECT_EQ(e.fileName, "main.pas");
        EXPECT_EQ(e.row, 2u);
        EXPECT_EQ(e.col, 2u);
    }
}

TEST(PreProcessor, IncludesAreInsertedAndMappedBack) {
    Fixture f;
    f.files["a.inc"] = "x := 1;\r\ny := 2; // tail";
    f.files["b.inc"] = "{$IFDEF WIN32}z{$ENDIF}\n";
    std::string main = "begin\n  {$I a.inc} w;\n{$INCLUDE b.inc}end.";
    std::string out = f.Run(main);
    // Each include directive is blanked and the file's text follows it. a.inc ends in a line
    // comment with no line break, so one is added; otherwise " w;" would become part of that
    // comment. b.inc already ends in a break and gets no second one.
    EXPECT_EQ(out, "begin\n  " + S(10) + "x := 1;\r\ny := 2; // tail\n w;\n" + S(16) + S(14) + "z" +
                       S(8) + "\nend.");
    EXPECT_EQ(f.asked, (std::vector<std::string>{"main.pas->a.inc", "main.pas->b.inc"}));

    // Looks up the first occurrence of the needle in the output, so a needle must occur there and
    // its first occurrence must be the one meant.
    auto where = [&](std::string_view needle) {
        auto p = f.pp.TranslatePosition(static_cast<std::uint32_t>(out.find(needle)));
        EXPECT_TRUE(p.has_value());
        return p->fileName + "(" + std::to_string(p->row) + ":" + std::to_string(p->col) + ")@" +
               std::to_string(p->pos);
    };
    EXPECT_EQ(where("begin"), "main.pas(1:1)@0");
    EXPECT_EQ(where("x :="), "inc/a.inc(1:1)@0");
    EXPECT_EQ(where("y :="), "inc/a.inc(2:1)@9");
    EXPECT_EQ(where(" w;"), "main.pas(2:13)@18");
    EXPECT_EQ(where("z"), "inc/b.inc(1:15)@14");
    EXPECT_EQ(where("end."), "main.pas(3:17)@38");
    // Past the end: still the main file, after its last byte.
    auto end = f.pp.TranslatePosition(static_cast<std::uint32_t>(out.size()));
    EXPECT_EQ(end->fileName, "main.pas");
    EXPECT_EQ(end->pos, main.size());
}

TEST(PreProcessor, IncludesInSkippedTextAreNotRead) {
    Fixture f;
    // gone.inc is not in the map, so an attempt to read it would throw here. The blanks are 11 +
    // 13 + 8 = 32.
    EXPECT_EQ(f.Run("{$IFDEF NO}{$I gone.inc}{$ENDIF}"), S(32));
    EXPECT_TRUE(f.asked.empty());
}

TEST(PreProcessor, IncludeDepthIsLimited) {
    // f0 includes f1 includes f2 ...: 20 nested includes are fine, the 21st is not.
    Fixture f;
    // The main text takes the place of f0, so f1 is the first nested include and f20 the
    // twentieth.
    for (int i = 0; i < 25; ++i)
        f.files["f" + std::to_string(i)] = "{$I f" + std::to_string(i + 1) + "}";
    f.files["f20"] = "deep";
    std::string out = f.Run("{$I f1}");
    EXPECT_NE(out.find("deep"), std::string::npos);

    f.files["f20"] = "{$I f21}";
    // f21 exists, so the failure can only come from the depth and not from a missing file.
    f.files["f21"] = "deeper";
    EXPECT_EQ(f.Failure("{$I f1}"),
              "Too many nested include files while processing 'f21' from 'inc/f20'");

    // A file that includes itself runs into the same limit and gets the same message as a long
    // chain.
    Fixture self;
    self.files["loop.inc"] = "{$I loop.inc}";
    EXPECT_EQ(self.Failure("{$I loop.inc}"),
              "Too many nested include files while processing 'loop.inc' from 'inc/loop.inc'");
}

TEST(PreProcessor, DirectiveHooksComeFirstAndUnknownOnesCanBeClaimed) {
    Fixture f;
    std::vector<std::string> seen;
    // The hook sees the name in upper case and the parameter trimmed but in its own case. It is
    // called before the directive takes effect: IFDEF(NO) is still active, and the closing ENDIF
    // still inactive.
    f.pp.OnProcessDirective = [&](TPSPreProcessor&, TPSPascalPreProcessorParser& parser,
                                  bool active, const std::string& name, const std::string& param) {
        seen.push_back(name + "(" + param + ")" + (active ? "+" : "-") + "@" +
                       std::to_string(parser.Row()) + ":" + std::to_string(parser.Col()));
        // Returning true claims the directive, and the preprocessor then leaves it alone.
        return name == "ENDIF" && param == "CLAIMED";
    };
    f.pp.OnProcessUnknownDirective = [&](TPSPreProcessor&, TPSPascalPreProcessorParser&, bool,
                                         const std::string& name,
                                         const std::string&) { return name == "MODE"; };
    // The claimed ENDIF does not close anything, so the plain one after it is needed.
    std::string out = f.Run("{$ifdef  NO }{$mode delphi}{$ENDIF CLAIMED}\n{$ENDIF}x");
    EXPECT_EQ(out.back(), 'x');
    EXPECT_EQ(seen, (std::vector<std::string>{"IFDEF(NO)+@1:1", "MODE(delphi)-@1:14",
                                              "ENDIF(CLAIMED)-@1:28", "ENDIF()-@2:1"}));
    // The hook for unknown directives compares the whole name, so MODEX is not claimed and fails
    // in active text.
    EXPECT_EQ(f.Failure("{$MODEX}"), "Unknown compiler directives at 1:1");
}

TEST(PreProcessor, EachRunStartsFromThePredefinedSymbols) {
    Fixture f;
    f.pp.Defines().Add("Debug");
    EXPECT_EQ(f.Run("{$IFDEF DEBUG}a{$ENDIF}{$UNDEF DEBUG}{$DEFINE NEW}"), S(14) + "a" + S(35));
    // The UNDEF in the text touched only that run's symbols; the predefined set still holds the
    // name, whatever its case.
    EXPECT_TRUE(f.pp.IsDefined("debug"));
    // DEBUG is back and NEW is gone, so only "a" survives.
    EXPECT_EQ(f.Run("{$IFDEF DEBUG}a{$ENDIF}{$IFDEF NEW}b{$ENDIF}"), S(14) + "a" + S(29));
    // Clear also drops the position map, after which even offset 0 has no translation.
    f.pp.Clear();
    EXPECT_EQ(f.pp.CurrentDefines().Count(), 0u);
    EXPECT_FALSE(f.pp.TranslatePosition(0).has_value());
}

// A compiler's message list as AdjustMessages sees it.
struct FakeMessage {
    TPSSourcePos at;
    std::string module;
    std::uint32_t Pos() const { return at.pos; }
    void SetPosition(const TPSSourcePos& p) { at = p; }
    void SetModuleName(const std::string& m) { module = m; }
    std::string Where() const {
        return module + "(" + std::to_string(at.row) + ":" + std::to_string(at.col) + ")@" +
               std::to_string(at.pos);
    }
};
struct FakeCompiler {
    std::vector<FakeMessage> msgs;
    std::uint32_t MsgCount() const { return static_cast<std::uint32_t>(msgs.size()); }
    // Gives a pointer into the list, so the new position and module name land in the message
    // itself.
    FakeMessage* Msg(std::uint32_t i) { return &msgs.at(i); }
};

TEST(PreProcessor, MessagesMoveIntoTheirOwnFile) {
    Fixture f;
    f.files["a.inc"] = "procedure P;\nbegin\n  x := ;\nend;";
    std::string out = f.Run("{$I a.inc}\nbegin end.");
    auto at = [&](std::string_view needle) {
        // The compiler's own row and column are of the combined text; only pos matters.
        return FakeMessage{{99, 99, static_cast<std::uint32_t>(out.find(needle))}, ""};
    };
    FakeCompiler c;
    // Deliberately not in text order: the second message lies in main.pas and the third back in
    // the include, so each one must be mapped on its own.
    c.msgs = {at(";\nend;"), at("begin end."), at("P;")};
    f.pp.AdjustMessages(c);
    // In a.inc the first two lines take 13 + 6 bytes and the semicolon follows 7 more, which gives
    // offset 26, column 8.
    EXPECT_EQ(c.msgs[0].Where(), "inc/a.inc(3:8)@26");
    EXPECT_EQ(c.msgs[1].Where(), "main.pas(2:1)@11");
    EXPECT_EQ(c.msgs[2].Where(), "inc/a.inc(1:11)@10");
}

TEST(PreProcessorParser, ChunksWithPositions) {
    TPSPascalPreProcessorParser p;
    p.SetText("a 'x{$'\r\n {$I b}{unclosed {$");
    std::vector<std::string> chunks;
    // SetText already stands on the first chunk, so Next comes after the reading. Kind 1 is plain
    // text and 2 a directive; the quoted "{$" and the unclosed comment stay plain text, and the
    // chunks together give back the whole input.
    for (; p.Kind() != TPSPreProcessorChunk::ptEOF; p.Next())
        chunks.push_back(std::to_string(static_cast<int>(p.Kind())) + "[" + std::string(p.Text()) +
                         "]@" + std::to_string(p.Row()) + ":" + std::to_string(p.Col()));
    EXPECT_EQ(chunks, (std::vector<std::string>{"1[a 'x{$'\r\n ]@1:1", "2[{$I b}]@2:2",
                                                "1[{unclosed {$]@2:8"}));
}

} // namespace
