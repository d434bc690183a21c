// One libFuzzer executable per target; NELVORA_FUZZ_TARGET names the target (fuzz_targets.h).
// A finding that is no crash aborts with its text, so libFuzzer keeps the input.

#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>

namespace {
const nelvora::fuzz::TTargetProc gTarget = nelvora::fuzz::FindTarget(NELVORA_FUZZ_TARGET);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!gTarget) {
        std::fprintf(stderr, "unknown fuzz target %s\n", NELVORA_FUZZ_TARGET);
        std::abort();
    }
    nelvora::fuzz::InitFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto finding = gTarget({data, size})) {
        std::fprintf(stderr, "finding: %s\n", finding->c_str());
        std::abort();
    }
    return 0;
}
