// A deterministic mutation loop over compiled scripts: whatever bytes the loader is given, it
// never crashes, never reads outside them and never allocates without bound (run it under
// AddressSanitizer). Loaded mutants are also run, with a step limit, to exercise the executor
// on tables the compiler would never produce.

#include "loader_script.h"
#include "uPSDebugger.h"

#include <gtest/gtest.h>

#include <random>

namespace nelvora::ps::test {
namespace {

constexpr const char* kSeedScript = R"(
type TRec = record a: Double; b: Byte; s: string; end;
var r: TRec; arr: array of Integer; sa: array[1..3] of Extended; st: set of Byte; w: WideString;
function Twice(x: Integer): Integer; begin Result := x * 2; end;
procedure Main;
var i: Integer; s: string;
begin
  SetLength(arr, 3);
  for i := 0 to 2 do arr[i] := Twice(i);
  r.s := 'abc' + IntToStr(arr[2]);
  try
    s := Copy(r.s, 2, 2);
  except
    s := '';
  end;
  Print(s);
end;
begin Main; end.)";

void Mutate(std::string& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> op(0, 5);
    auto pos = [&](std::size_t n) {
        return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    switch (op(rng)) {
    case 0: // flip a bit
        if (!s.empty()) s[pos(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
    case 1: // a random byte
        if (!s.empty()) s[pos(s.size())] = static_cast<char>(rng());
        break;
    case 2: { // an interesting 32-bit value (counts, lengths, offsets)
        static const std::uint32_t kValues[] = {
            0, 1, 0x7F, 0xFF, 0x100, 0x1FFFFFFF, 0x20000000, 0x40000000, 0x7FFFFFFF, 0xFFFFFFFF};
        if (s.size() >= 4) {
            const std::uint32_t v = kValues[rng() % std::size(kValues)];
            std::memcpy(s.data() + pos(s.size() - 3), &v, 4);
        }
        break;
    }
    case 3: // cut
        s.resize(pos(s.size() + 1));
        break;
    case 4: // duplicate a run
        if (!s.empty()) {
            const std::size_t a = pos(s.size());
            s.insert(pos(s.size()), s.substr(a, rng() % 16));
        }
        break;
    default: // delete a run
        if (!s.empty()) s.erase(pos(s.size()), rng() % 8);
        break;
    }
}

TEST(LoaderFuzz, MutatedScriptsNeverCrashTheLoaderOrTheExecutor) {
    const Compiled seed = CompileScript(kSeedScript);
    ASSERT_TRUE(seed.ok) << seed.errors;
    std::mt19937 rng(20261215);
    int loaded = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string bytes = seed.bytes;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k)
            Mutate(bytes, rng);
        std::string debug = seed.debug;
        Mutate(debug, rng);
        TPSDebugExec ex;
        registerHostFunction(ex, &OutHost, "Print");
        if (!ex.load(bytes)) {
            EXPECT_EQ(ex.status(), TPSStatus::NotLoaded);
            EXPECT_NE(ex.exceptionCode(), TIFException::ErNoError);
            continue;
        }
        ++loaded;
        ex.loadDebugText(debug);
        // Mutated code may loop forever: stop it after a bounded number of instructions.
        ex.setInstructionCounter(
            20000, [](TPSExec& e, void*) { e.stop(); }, nullptr);
        Printed().clear();
        ex.run();
    }
    EXPECT_GT(loaded, 100); // the loop reaches the executor, not only the header checks
}

} // namespace
} // namespace nelvora::ps::test
