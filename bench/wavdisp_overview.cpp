// The waveform view repaints after every block a run hands over; its cost is one pass over the
// whole history for the overview plus the layout. Ten seconds at 44.1 kHz on a wide box.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "uWavDispMath.h"

static void BM_OverviewFullHistory(benchmark::State& state) {
    const auto width = static_cast<std::int32_t>(state.range(0));
    std::vector<std::int16_t> history(441000);
    for (std::size_t i = 0; i < history.size(); ++i)
        history[i] = static_cast<std::int16_t>(20000 * std::sin(0.01 * static_cast<double>(i)));
    const auto n = static_cast<std::int32_t>(history.size());
    for (auto _ : state) {
        const nelvora::TWavDispLayout layout = nelvora::WavDispLayout(width, n, width / 2);
        benchmark::DoNotOptimize(nelvora::WavDispOverview(history, width, layout.span));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(history.size()));
}
BENCHMARK(BM_OverviewFullHistory)->Arg(400)->Arg(1920);
