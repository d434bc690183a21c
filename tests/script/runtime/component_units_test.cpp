// Units named in `uses`, found through OnNeedFile and compiled with the script: what they
// declare is the script's to use, and a unit that fails reports its own error in its file.

#include "../component_script.h"
#include "uPSComponent.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nelvora::ps {
namespace {

// The unnamed namespace gives this file its own list and its own Note, separate from those of the
// same name in other test files.
std::vector<int> gNotes;

void Note(std::int32_t x) {
    gNotes.push_back(x);
}

// Unit texts by file name; the handler answers NAME.pas for the unit NAME.
struct UnitsTest : ::testing::Test, test::ComponentScript {
    // Keys are written in upper case, as in "TONES.pas", because the handler receives the unit's
    // name in upper case whatever the script wrote.
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    UnitsTest() {
        gNotes.clear();
        s.OnCompile = [](TPSScript& sc) {
            sc.addHostFunction(&Note, "procedure Note(x: Integer);");
        };
        s.OnNeedFile = [this](TPSScript&, const std::string& origin, std::string& fileName,
                              std::string& out) {
            // Recorded before the name is extended below, so a test sees "TONES" and not
            // "TONES.pas". Requests that are then refused are recorded too.
            asked.push_back(fileName);
            const auto it = files.find(fileName + ".pas");
            if (!origin.empty() || it == files.end()) return false;
            // The name is also an output: what is written here is the file name that error
            // messages in the unit carry, such as BAD.pas.
            fileName += ".pas";
            out = it->second;
            return true;
        };
    }
};

// The variable played is in the interface and can be read by the script, while hidden belongs to
// the implementation. Play adds the two record fields before calling Note, so a result shows that
// both fields arrived.
constexpr const char* kTones =
    "unit Tones;\n"
    "interface\n"
    "const Base = 40;\n"
    "type TTone = record freq, len: Integer; end;\n"
    "var played: Integer;\n"
    "function Octave(f: Integer; n: Integer): Integer;\n"
    "procedure Play(const t: TTone);\n"
    "implementation\n"
    "var hidden: Integer;\n"
    "function Octave(f: Integer; n: Integer): Integer;\n"
    "var i: Integer;\n"
    "begin Result := f; for i := 1 to n do Result := Result * 2; end;\n"
    "procedure Play;\n" // the implementation may leave out the parameters
    "begin played := played + 1; hidden := t.len; Note(t.freq + hidden); end;\n"
    "end.\n";

TEST_F(UnitsTest, DeclarationsOfAUnitServeTheScript) {
    files["TONES.pas"] = kTones;
    ASSERT_TRUE(Compile("uses Tones;\n"
                        "var t: TTone;\n"
                        "begin t.freq := Octave(Base, 2); t.len := 1; Play(t); Play(t);\n"
                        "  Note(played); end."))
        << Messages();
    EXPECT_TRUE(s.Execute());
    // Octave doubles 40 twice, to 80 and then 160. With len 1, Play notes 161 on each of two
    // calls, and the script then reads played as 2.
    EXPECT_EQ(gNotes, (std::vector<int>{161, 161, 2}));
    EXPECT_EQ(asked, (std::vector<std::string>{"TONES"}));
}

TEST_F(UnitsTest, AUnitUsedTwiceIsCompiledOnce) {
    files["TONES.pas"] = kTones;
    files["MELODY.pas"] = "unit Melody;\ninterface\nuses Tones;\n"
                          "procedure Tune;\nimplementation\n"
                          "procedure Tune; var t: TTone; begin t.freq := Base; Play(t); end;\n"
                          "end.";
    ASSERT_TRUE(Compile("uses Melody, Tones;\nbegin Tune; Note(played); end.")) << Messages();
    EXPECT_TRUE(s.Execute());
    // Tune leaves len at 0, so Play notes 40. The script then reads played as 1, which shows that
    // Melody and the script share one copy of the unit's variables.
    EXPECT_EQ(gNotes, (std::vector<int>{40, 1}));
}

TEST_F(UnitsTest, FailuresNameTheUnitFile) {
    struct Case {
        const char* unit; // the text of BAD.pas
        const char* message;
    };
    // Positions count from 1 and refer to the unit's own text. In "  Note(nope);" the name starts
    // at column 8 of row 7, and a missing body is reported at the name in the interface
    // declaration, row 3 column 11.
    const Case cases[] = {
        {"unit Bad;\ninterface\nprocedure P;\nimplementation\nprocedure P;\nbegin\n  Note(nope);\n"
         "end;\nend.",
         "[Error] BAD.pas(7:8): Unknown identifier 'nope'"},
        {"unit Bad;\ninterface\nprocedure P;\nimplementation\nend.",
         "[Error] BAD.pas(3:11): Unsatisfied Forward P"},
        {"unit Other;\ninterface\nimplementation\nend.",
         "[Error] BAD.pas(1:6): Unit name Other does not match BAD in the uses clause"},
        {"procedure P; begin end;", "[Error] BAD.pas(1:1): A unit begins with 'unit BAD;'"},
        {"unit Bad;\ninterface\nimplementation\nbegin end.",
         "[Error] BAD.pas(4:1): Initialization parts of units are not supported"},
        {"unit Bad;\ninterface\nuses Bad;\nimplementation\nend.",
         "[Error] BAD.pas(3:6): Unit BAD uses itself"},
    };
    for (const Case& c : cases) {
        files["BAD.pas"] = c.unit;
        EXPECT_FALSE(Compile("uses Bad;\nbegin P; end."));
        // The script calls P, which some of these units do not declare. A single message shows
        // that the compile stopped at the unit's error, and makes reading element 0 below valid.
        ASSERT_EQ(s.CompilerMessageCount(), 1u) << Messages();
        EXPECT_EQ(s.CompilerMessageTexts()[0], c.message);
    }
    // A unit nobody finds is named in the script.
    EXPECT_FALSE(Compile("uses Nowhere;\nbegin end."));
    // The position has no file name before it, because the error lies in the main script: the name
    // starts at column 6 of "uses Nowhere;".
    EXPECT_EQ(Messages(), "[Error] (1:6): Unknown identifier 'NOWHERE'\n");
}

} // namespace
} // namespace nelvora::ps
