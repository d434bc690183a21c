// Replays every input the fuzz targets ever failed on (regressions/TARGET/) and the seed corpus
// (corpus/TARGET/) through the same target code, in the ordinary build: none may crash, hang or
// report a finding. Under the sanitizer build (./test.sh --asan) the replay also catches the
// memory faults the inputs once provoked.

#include "fuzz_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace nelvora::fuzz {
namespace {

namespace fs = std::filesystem;

// Inputs that show a fault filed and being fixed elsewhere: replayed once the fix is in (drop the
// entry then). Each names exactly the fault it shows; running them now would crash the replay
// or, without a sanitizer, pass by luck.
const std::map<std::string, std::string> kKnownFaults = {};

struct Input {
    std::string target; // "loader", ...
    fs::path path;
    std::string id; // "regressions/loader/name"
};

std::vector<Input> CollectInputs() {
    std::vector<Input> inputs;
    for (const char* root : {NELVORA_FUZZ_REGRESSIONS, NELVORA_FUZZ_CORPUS}) {
        const fs::path base(root);
        if (!fs::is_directory(base)) continue;
        for (const auto& dir : fs::directory_iterator(base)) {
            if (!dir.is_directory()) continue;
            for (const auto& f : fs::directory_iterator(dir.path()))
                if (f.is_regular_file()) {
                    const std::string target = dir.path().filename().string();
                    const std::string id = base.filename().string() + "/" + target + "/" +
                                           f.path().filename().string();
                    inputs.push_back({target, f.path(), id});
                    // Scripts kept for the compiler also run on both executors, compared.
                    if (target == "compiler")
                        inputs.push_back({"paths", f.path(), id + " (paths)"});
                }
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.id < b.id; });
    return inputs;
}

// The test list names an input by its place in the tree.
void PrintTo(const Input& in, std::ostream* os) {
    *os << in.id;
}

class FuzzReplay : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzReplay, InputRunsWithoutFinding) {
    const Input& in = GetParam();
    const TTargetProc target = FindTarget(in.target);
    ASSERT_NE(target, nullptr) << "no fuzz target named " << in.target << " (" << in.id << ")";
    if (const auto known = kKnownFaults.find(in.id); known != kKnownFaults.end())
        GTEST_SKIP() << "known fault, fixed elsewhere: " << known->second;
    std::ifstream f(in.path, std::ios::binary);
    ASSERT_TRUE(f) << in.path;
    const std::string bytes(std::istreambuf_iterator<char>(f), {});
    const auto finding =
        target({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_FALSE(finding.has_value()) << in.id << ": " << finding.value_or("");
}

std::string InputName(const ::testing::TestParamInfo<Input>& info) {
    std::string n = info.param.id;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, ::testing::ValuesIn(CollectInputs()), InputName);

TEST(FuzzTargets, EveryKeptInputNamesATarget) {
    // A directory named after no target would be skipped silently by a typo.
    for (const auto& in : CollectInputs())
        EXPECT_NE(FindTarget(in.target), nullptr) << in.id;
    for (const auto& [id, why] : kKnownFaults)
        EXPECT_TRUE(fs::exists(fs::path(NELVORA_FUZZ_REGRESSIONS).parent_path() / id)) << id;
}

} // namespace
} // namespace nelvora::fuzz
