#pragma once
// The fuzz targets: what one input does to the engine, shared by the libFuzzer executables
// (fuzz_main.cpp, built with -DNELVORA_FUZZ=ON under clang) and by the GoogleTest that replays
// every input kept under regressions/ in each ordinary test run.
//
// A target returns a finding for faults that are no crash (the compiler's own output failing
// to load); crashes, hangs and leaks are the sanitizers' and libFuzzer's to report.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nelvora::fuzz {

using TFinding = std::optional<std::string>;
using TTargetProc = TFinding (*)(std::span<const std::uint8_t> data);

// Compiled bytes: loaded, and when they load, run with a step limit.
TFinding FuzzLoader(std::span<const std::uint8_t> data);
// Script text: compiled with the window's whole host library, loaded and run with a step limit
// as F9 runs a lesson, its samples played on the silent device.
TFinding FuzzCompiler(std::span<const std::uint8_t> data);
// Script text: run as FuzzCompiler runs it, once on the pre-decoded form and once through the
// byte interpreter; a finding when the two runs' messages, endings or sample counts differ.
TFinding FuzzPaths(std::span<const std::uint8_t> data);
// Text: preprocessed, with included files served from memory (see the .cpp for the layout).
TFinding FuzzPreProcessor(std::span<const std::uint8_t> data);
// Text: evaluated by the calculator behind cmd, with cmd's names.
TFinding FuzzCalculator(std::span<const std::uint8_t> data);

// The target of a name ("loader", "compiler", "paths", "preprocessor", "calculator"); nullptr
// if none.
TTargetProc FindTarget(std::string_view name);

// Once per process: the silent device, unpaced, and the calling thread as the main thread.
void InitFuzzing();

} // namespace nelvora::fuzz
