// Runs every lesson of the conformance suite through nelvora-run and compares what the message
// pane would show with the lesson's own expectations:
//
//   // expect: 14                          a line the script prints, in order
//   // expect error: [Error] (3:7): ...    an error line, in order (compile or runtime)
//   // expect exit: 2                      the exit status (0 unless given)
//
// The timing report and "OutEnd" vary from run to run and are not compared.

#include "run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lessons() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(NELVORA_CONFORMANCE_DIR))
        if (e.path().extension() == ".pas") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Expectations {
    std::vector<std::string> lines;
    int exitCode = 0;
};

Expectations Read(const fs::path& p) {
    Expectations e;
    std::ifstream f(p);
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const std::string_view marker : {"// expect: ", "// expect error: "}) {
            const std::size_t at = line.find(marker);
            if (at != std::string::npos) e.lines.push_back(line.substr(at + marker.size()));
        }
        const std::string_view exitMarker = "// expect exit: ";
        if (const std::size_t at = line.find(exitMarker); at != std::string::npos)
            e.exitCode = std::stoi(line.substr(at + exitMarker.size()));
    }
    return e;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, OutputMatchesExpectations) {
    const fs::path file = fs::path(NELVORA_CONFORMANCE_DIR) / (GetParam() + ".pas");
    const Expectations want = Read(file);
    ASSERT_FALSE(want.lines.empty()) << file << " expects nothing";
    const auto r = nelvora::testing::RunTool(NELVORA_RUN, {file.string()});
    std::vector<std::string> got;
    for (const auto& l : r.Lines())
        if (l.rfind("処理時間", 0) != 0 && l != "OutEnd") got.push_back(l);
    EXPECT_EQ(got, want.lines) << r.err;
    EXPECT_EQ(r.exitCode, want.exitCode) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lessons, Conformance, ::testing::ValuesIn(Lessons()),
                         [](const auto& info) { return info.param; });

} // namespace
