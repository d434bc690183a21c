// The lesson collection 教材, walked with F4 from the demonstration lesson's link and rendered
// lesson by lesson with the headless runner into a WAV file. Every lesson must compile without
// a message, run without an error, make 0.5 to 10 seconds of sound that is not silent and never
// overdrives the output; where its point is a property of the sound (the frequency of a tone,
// the beat rate, a filter removing highs), that property is measured on the WAV.
#include "lesson_chain.h"
#include "lesson_properties.h"
#include "run_tool.h"
#include "sound_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace nelvora::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = NELVORA_LESSONS;
const fs::path kDemonstration = NELVORA_DEMONSTRATION_LESSON;

const Chain& TheChain() {
    static const Chain chain = WalkChain(kDemonstration, kFolder);
    return chain;
}

std::vector<int> ChainPositions() {
    std::vector<int> positions(TheChain().lessons.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<int>(i);
    return positions;
}

TEST(LessonChain, RunsFromTheDemonstrationLinkThroughEveryLessonOnce) {
    const Chain& chain = TheChain();
    EXPECT_TRUE(chain.problems.empty()) << ::testing::PrintToString(chain.problems);
    ASSERT_FALSE(chain.lessons.empty());
    EXPECT_EQ(chain.lessons.front().filename(), "★2次IIRによるサイン波.pas.txt");

    std::set<fs::path> folder;
    for (const auto& e : fs::directory_iterator(kFolder))
        if (e.is_regular_file()) folder.insert(e.path());
    const std::set<fs::path> visited(chain.lessons.begin(), chain.lessons.end());
    EXPECT_EQ(visited.size(), chain.lessons.size()) << "a lesson is visited twice";
    EXPECT_EQ(visited, folder) << "the chain misses a file of the folder";
    EXPECT_GE(chain.lessons.size(), 15u);
    EXPECT_LE(chain.lessons.size(), 25u);
}

TEST(LessonChain, TheDialogsNameOrderIsTheTeachingOrder) {
    std::vector<fs::path> sorted = TheChain().lessons;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, TheChain().lessons);
}

// The last line of every lesson but the last is its link; the last lesson links nowhere.
TEST(LessonChain, EachLessonEndsWithItsLink) {
    const auto& lessons = TheChain().lessons;
    for (std::size_t i = 0; i < lessons.size(); ++i) {
        std::vector<std::string> lines = ReadLines(lessons[i]);
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        ASSERT_FALSE(lines.empty()) << lessons[i];
        const std::string title = LinkTitle(lines.back());
        if (i + 1 < lessons.size()) {
            EXPECT_EQ(title + ".pas.txt", lessons[i + 1].filename().string()) << lessons[i];
        } else {
            for (const auto& line : lines)
                EXPECT_EQ(LinkTitle(line), "") << "the last lesson links on: " << lessons[i];
        }
    }
}

// A renamed lesson must take its measured property along.
TEST(LessonChain, EveryMeasuredPropertyBelongsToALesson) {
    for (const std::string& title : LessonsWithProperty())
        EXPECT_TRUE(fs::is_regular_file(kFolder / (title + ".pas.txt"))) << title;
}

class Lesson : public ::testing::TestWithParam<int> {
protected:
    const fs::path& File() const {
        return TheChain().lessons[static_cast<std::size_t>(GetParam())];
    }
};

// A lesson explains itself in a brace comment after Main, with quoted words that the editor
// lights up on hover.
TEST_P(Lesson, ExplainsItselfAfterMain) {
    std::string text;
    for (const auto& line : ReadLines(File()))
        text += line + "\n";
    const std::size_t main = text.find("procedure Main");
    ASSERT_NE(main, std::string::npos) << File();
    const std::size_t brace = text.find('{', main);
    ASSERT_NE(brace, std::string::npos) << File() << ": no explanation after Main";
    EXPECT_NE(text.find('}', brace), std::string::npos) << File();
    EXPECT_GT(text.find('}', brace) - brace, 300u) << File() << ": a very short explanation";
    EXPECT_TRUE(std::regex_search(text, std::regex("\"[A-Za-z_][A-Za-z_0-9]*\"")))
        << File() << ": no quoted word to hover over";
}

TEST_P(Lesson, RendersCleanlyAndSoundsAsTaught) {
    const fs::path& file = File();
    SCOPED_TRACE(file.filename().string());
    const Rendered r = Render(file);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.out << r.run.err;
    const auto lines = r.run.Lines();
    int reports = 0;
    for (const auto& line : lines) {
        EXPECT_NE(line.rfind('[', 0), 0u) << "compiler message or runtime error: " << line;
        EXPECT_EQ(line.find("sample data"), std::string::npos) << "overdriven: " << line;
        if (line.rfind("処理時間", 0) == 0) {
            ++reports;
            EXPECT_EQ(line.find("補正"), std::string::npos) << "overdriven: " << line;
        }
    }
    EXPECT_EQ(reports, 1) << r.run.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OutEnd");

    ASSERT_TRUE(r.read) << r.why;
    EXPECT_GE(r.sound.Seconds(), 0.5);
    EXPECT_LE(r.sound.Seconds(), 10.0);
    EXPECT_GT(Rms(r.sound.samples), 0.01) << "nearly silent (below -40 dB of full scale)";

    CheckLessonProperty(file, r.sound);
}

// Named by the lessons' own numbers: the demonstration lesson is the first, ★2次… the second.
INSTANTIATE_TEST_SUITE_P(Collection, Lesson, ::testing::ValuesIn(ChainPositions()),
                         [](const auto& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "Lesson%02d", info.param + 2);
                             return std::string(name);
                         });

} // namespace
} // namespace nelvora::testing
