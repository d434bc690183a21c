// Golden bytes: scripts the compiler accepts must keep compiling to exactly the same bytes while
// the language grows. Each script (the conformance suite, the demonstration lesson and the
// scripts under data/golden) is compiled the way F9 compiles it, with the host declarations and
// the standard classes, and its output is compared with the stored fixture
// data/golden/<name>.hex. A script the compiler refuses has the fixture text "refused" and must
// stay refused.
//
// A fixture changes only on purpose, when a change of the compiled form is intended and
// reviewed. To rewrite the fixtures from the current compiler:
//
//   NELVORA_UPDATE_GOLDEN=1 build/tests/test_script_compiler --gtest_filter='Golden*'
//
// (add a name to the filter, e.g. 'Golden/GoldenBytes.Unchanged/statements', for one script)
// and commit the changed .hex files with the reason in the message. On a mismatch the test
// prints the first differing offset and the disassembly lines that differ.

#include "compiler_test_util.h"
#include "uPSComponent.h"
#include "uPSDisasm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace nelvora;
using namespace nelvora::testing;

const fs::path kGoldenDir = fs::path(NELVORA_TEST_DATA) / "golden";
const fs::path kConformanceDir = fs::path(NELVORA_TEST_DATA) / ".." / ".." / "conformance";

struct GoldenScript {
    std::string name; // fixture name
    fs::path file;    // empty for the built-in demonstration lesson
};

std::vector<GoldenScript> Scripts() {
    std::vector<GoldenScript> all{{"demo_lesson", {}}};
    for (const auto& [dir, prefix] : {std::pair{kConformanceDir, std::string("conformance_")},
                                      std::pair{kGoldenDir, std::string()}})
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".pas")
                all.push_back({prefix + e.path().stem().string(), e.path()});
    std::sort(all.begin() + 1, all.end(),
              [](const GoldenScript& a, const GoldenScript& b) { return a.name < b.name; });
    return all;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The text F9 hands to the compiler: the editor text, a carriage return and the main call.
std::string RunText(const GoldenScript& g) {
    if (g.file.empty()) return DefaultLesson();
    return ReadFile(g.file) + "\rbegin Main();end.";
}

// What the fixture holds: the compiled bytes as hex, 32 bytes a line, or "refused".
std::string CompileToFixture(const std::string& text, std::string& bytes) {
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& sender, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        RegisterHost(sender);
        ps::RegisterStandardClasses(sender);
        return true;
    };
    bytes.clear();
    if (!c.Compile(text) || !c.GetOutput(bytes)) return "refused\n";
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
        if (i % 32 == 31 || i + 1 == bytes.size()) out += '\n';
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    int hi = -1;
    for (char ch : hex) {
        int v = -1;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            bytes += static_cast<char>(hi << 4 | v);
            hi = -1;
        }
    }
    return bytes;
}

// The lines of the new listing that the stored one lacks, and the other way round.
std::string ListingDiff(const std::string& stored, const std::string& now) {
    auto lines = [](const std::string& s) {
        std::vector<std::string> v;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    };
    const auto a = lines(DisassembleScript(stored)), b = lines(DisassembleScript(now));
    std::string out;
    int shown = 0;
    for (const auto& l : a)
        if (std::find(b.begin(), b.end(), l) == b.end() && shown++ < 20) out += "- " + l + "\n";
    for (const auto& l : b)
        if (std::find(a.begin(), a.end(), l) == a.end() && shown++ < 40) out += "+ " + l + "\n";
    return out;
}

class GoldenBytes : public ::testing::TestWithParam<GoldenScript> {};

TEST_P(GoldenBytes, Unchanged) {
    const GoldenScript& g = GetParam();
    const fs::path fixture = kGoldenDir / (g.name + ".hex");
    std::string bytes;
    const std::string now = CompileToFixture(RunText(g), bytes);
    if (std::getenv("NELVORA_UPDATE_GOLDEN")) {
        std::ofstream(fixture, std::ios::binary) << now;
        GTEST_SKIP() << "fixture rewritten: " << fixture;
    }
    ASSERT_TRUE(fs::exists(fixture))
        << "no fixture " << fixture << "; write it with NELVORA_UPDATE_GOLDEN=1";
    const std::string stored = ReadFile(fixture);
    if (stored == now) return;
    if (stored == "refused\n" || now == "refused\n") {
        FAIL() << g.name << ": stored " << (stored == "refused\n" ? "refused" : "compiled")
               << ", now " << (now == "refused\n" ? "refused" : "compiled");
    }
    const std::string old = FromHex(stored);
    std::size_t at = 0;
    while (at < old.size() && at < bytes.size() && old[at] == bytes[at])
        ++at;
    FAIL() << g.name << ": the compiled bytes changed at offset " << at << " (" << old.size()
           << " bytes stored, " << bytes.size() << " now)\n"
           << ListingDiff(old, bytes);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenBytes, ::testing::ValuesIn(Scripts()),
                         [](const auto& info) { return info.param.name; });

} // namespace
