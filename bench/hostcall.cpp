// The cost of one host call through the bridge: a script calls a host function one million
// times (argument collection, the prepared libffi signature, the floating-point status check,
// storing the result). Reports host calls per second and heap allocations per call (operator
// new is counted; a call must make none once the signature is prepared).

#include "alloc_counter.h"
#include "uPSBridge.h"
#include "uPSCompiler.h"
#include "uPSRuntime.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using namespace nelvora;
using namespace nelvora::ps;

constexpr std::int64_t kCalls = 1000000;

struct Form {
    std::int64_t sum = 0;
};
double gState = 0;

// Shaped like the host library's hot routines: an IIR-like call and an OutData-like method.
double Step(std::int32_t* v, double x0) {
    ++*v;
    gState = gState * 0.5 + x0;
    return gState;
}
bool Put(Form* self, std::int32_t y) {
    self->sum += y;
    return false;
}

void BM_HostCall(benchmark::State& state) {
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        s.AddDeclaredFunction("function IIR(var v: Integer; x0: Extended): Extended;");
        s.AddDeclaredFunction("function OutData(y: Integer): Boolean;");
        return true;
    };
    const bool method = state.range(0) != 0;
    const std::string loop = method ? "if OutData(i) then Break;" : "x := IIR(v, 0.25);";
    std::string bytes;
    if (!c.Compile("var i, v: Integer; x: Extended;\nbegin\n  for i := 1 to " +
                   std::to_string(kCalls) + " do\n    " + loop + "\nend.") ||
        !c.GetOutput(bytes)) {
        state.SkipWithError("compile failed");
        return;
    }
    Form form;
    TPSExec ex;
    registerHostFunction(ex, &Step, "IIR");
    registerHostMethod(ex, &form, &Put, "OutData");
    if (!ex.load(bytes)) {
        state.SkipWithError("load failed");
        return;
    }
    ex.run(); // prepares the signature
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = gAllocations.load();
        if (!ex.run()) state.SkipWithError("run failed");
        allocations += gAllocations.load() - before;
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kCalls),
                                                   benchmark::Counter::kIsRate);
    state.counters["allocs/call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * kCalls);
}
BENCHMARK(BM_HostCall)->Arg(0)->Arg(1)->ArgNames({"method"})->Unit(benchmark::kMillisecond);

} // namespace
