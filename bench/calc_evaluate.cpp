// A script may call cmd once per sample (for example to read a slider); a typical statement text
// must evaluate in well under a microsecond or two.
#include <benchmark/benchmark.h>

#include <string>

#include "uCharStrTools.h"

using namespace nelvora::calc;

static bool Names(const std::string& name, double& value, TCalcMode mode) {
    if (mode == TCalcMode::GetLabel && name == "vr1") {
        value = 0.5;
        return true;
    }
    if (mode == TCalcMode::SetLabel) return name == "fs" || name == "bufsize";
    return TMyCalculateFloatSinCosFunc::Calculate(name, value, mode);
}

static void BM_Evaluate(benchmark::State& state, const char* text) {
    const TCalcCallback callback = Names;
    for (auto _ : state)
        benchmark::DoNotOptimize(Evaluate(text, callback));
}
BENCHMARK_CAPTURE(BM_Evaluate, slider, "vr1");
BENCHMARK_CAPTURE(BM_Evaluate, assignments, "fs=44.1K,bufsize=16384");
BENCHMARK_CAPTURE(BM_Evaluate, expression, "*0.5*sin(2PI*vr1)+0FFh and 7");
