/*
 * Turns a stretch of 16-bit samples into windowed levels per frequency bin, then picks peaks from
 * them and formats them as text. SpectrumAround and WholeTakeSpectrum only choose the stretch;
 * MagnitudeSpectrum does the transform, borrowing a plan from the process-wide PlanCache. The FFT
 * library is fetched on demand, and when that fails the result has no bins but carries the error
 * text. StrongestPeaks and SpectrumCsv work on the finished result and need no library.
 */
#include "uSpectrum.h"

#include "Fftw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

namespace nelvora {

namespace {

// Memory from fftw_malloc has to go back through fftw_free, which is reached through the loaded
// table, so each buffer carries a pointer to it.
struct FftwFree {
    const FftwApi* fftw;
    void operator()(void* p) const { fftw->fftw_free(p); }
};
template <class T> using FftwBuffer = std::unique_ptr<T[], FftwFree>;

// FFTW's planner is not thread-safe and plans are worth keeping: one plan per size, made once
// under a lock, and executed on buffers of that size with the new-array interface.
class PlanCache {
public:
    static PlanCache& Instance() {
        static PlanCache cache;
        return cache;
    }
    // Needs n doubles in and n / 2 + 1 complex values out, in separate arrays aligned like those
    // the plan was made with; taking both from fftw_malloc meets this.
    void Run(const FftwApi& fftw, std::size_t n, double* in, fftw_complex* out) {
        fftw_plan plan = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = plans_.find(n);
            if (it == plans_.end()) {
                // FFTW_ESTIMATE leaves the arrays untouched, so the caller's data survives.
                plan = fftw.fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
                plans_.emplace(n, plan);
            } else {
                plan = it->second;
            }
        }
        // Executing a finished plan on the caller's own arrays is thread-safe in FFTW, so the lock
        // covers only lookup and planning, and transforms can run side by side.
        fftw.fftw_execute_dft_r2c(plan, in, out);
    }
    ~PlanCache() {
        // Without this return, a program that made no plan would load the library at exit just to
        // destroy nothing.
        if (plans_.empty()) return;
        const FftwApi* fftw = Fftw(); // loaded, since it made the plans
        for (auto& [n, p] : plans_)
            fftw->fftw_destroy_plan(p);
    }

private:
    std::mutex mutex_;
    std::map<std::size_t, fftw_plan> plans_;
};

// The amplitude is raised to 1e-8 before the logarithm, so silence reads -160 dB, not minus
// infinity.
double ToDb(double amplitude) {
    const double floor = std::pow(10.0, TSpectrum::kFloorDb / 20.0);
    return 20.0 * std::log10(std::max(amplitude, floor));
}

} // namespace

// At 8000 Hz and size 1024 a bin is 7.8125 Hz wide, so 880 Hz gives 112.64 and bin 113. Clamping
// happens before the cast because a negative double does not convert to an unsigned index.
std::size_t TSpectrum::BinOf(double hz) const {
    if (levelDb.empty() || BinHz() <= 0) return 0;
    const double b = std::round(hz / BinHz());
    return static_cast<std::size_t>(std::clamp(b, 0.0, static_cast<double>(levelDb.size() - 1)));
}

TSpectrum MagnitudeSpectrum(std::span<const std::int16_t> take, std::size_t first, std::size_t size,
                            double sampleRate) {
    TSpectrum s;
    s.sampleRate = sampleRate;
    if (size < 2) return s;
    const FftwApi* fftw = Fftw(&s.error);
    if (!fftw) return s;
    // Set only once the library is there, so a failed result keeps size 0 and BinHz returns 0.
    s.size = size;
    FftwBuffer<double> in(static_cast<double*>(fftw->fftw_malloc(sizeof(double) * size)), {fftw});
    // The spectrum of real input is mirrored, so FFTW writes only bins 0 to size / 2.
    FftwBuffer<fftw_complex> out(
        static_cast<fftw_complex*>(fftw->fftw_malloc(sizeof(fftw_complex) * (size / 2 + 1))),
        {fftw});
    double windowSum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The periodic Hann window: its coherent gain is exactly one half.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(size));
        // Padding counts towards the sum too, so a stretch that is partly silence reads lower than
        // a full one.
        windowSum += w;
        const std::size_t at = first + i;
        in[i] = at < take.size() ? w * take[at] : 0.0;
    }
    PlanCache::Instance().Run(*fftw, size, in.get(), out.get());
    // A sine of amplitude A gives |X| = A * windowSum / 2 at its bin; full scale is 32767.
    const double scale = 2.0 / (windowSum * 32767.0);
    s.levelDb.resize(size / 2 + 1);
    for (std::size_t k = 0; k <= size / 2; ++k) {
        double m = std::hypot(out[k][0], out[k][1]) * scale;
        // Without the halving, a constant full-scale signal would read about +6 dB at bin 0.
        if (k == 0 || (size % 2 == 0 && k == size / 2)) m /= 2; // no mirror image to fold in
        s.levelDb[k] = ToDb(m);
    }
    return s;
}

TSpectrum SpectrumAround(std::span<const std::int16_t> take, std::size_t centre, std::size_t size,
                         double sampleRate) {
    // The comparison keeps the unsigned subtraction from wrapping near the start. In a take of
    // 8000 with size 1024, centre 7900 gives 7388, which the cap below pulls back to 6976.
    std::size_t first = centre > size / 2 ? centre - size / 2 : 0;
    if (take.size() >= size)
        first = std::min(first, take.size() - size);
    else
        first = 0;
    return MagnitudeSpectrum(take, first, size, sampleRate);
}

TSpectrum WholeTakeSpectrum(std::span<const std::int16_t> take, double sampleRate) {
    // A single sample would otherwise be rounded up to size 2 and produce bins.
    if (take.size() < 2) {
        TSpectrum empty;
        empty.sampleRate = sampleRate;
        return empty;
    }
    return MagnitudeSpectrum(take, 0, take.size() + take.size() % 2, sampleRate);
}

std::vector<TSpectrumPeak> StrongestPeaks(const TSpectrum& s, std::size_t count,
                                          double minLevelDb) {
    const auto& L = s.levelDb;
    std::vector<TSpectrumPeak> candidates;
    for (std::size_t k = 1; k + 1 < L.size(); ++k) {
        // Equality is allowed on the left only, so two equal neighbouring maxima yield one
        // candidate, the right-hand one. The end bins lack a neighbour and are never candidates.
        if (L[k] < minLevelDb || L[k] < L[k - 1] || L[k] <= L[k + 1]) continue;
        // The vertex of the parabola through the three levels around the maximum.
        const double a = L[k - 1], b = L[k], c = L[k + 1];
        const double denom = a - 2 * b + c;
        // Levels -10, -4, -8 give denom -10 and delta 0.1, so the peak lies a tenth of a bin to
        // the right at -3.95 dB.
        const double delta = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
        candidates.push_back(
            {k, s.BinHz() * (static_cast<double>(k) + delta), b - 0.25 * (a - c) * delta});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& x, const auto& y) { return x.levelDb > y.levelDb; });
    std::vector<TSpectrumPeak> peaks;
    // Strongest first, so a candidate is dropped only for a peak at least as strong. With bin 100
    // kept, bin 102 is dropped and bin 103 can stay.
    for (const auto& p : candidates) {
        if (peaks.size() >= count) break;
        const bool inLobe = std::any_of(peaks.begin(), peaks.end(), [&](const auto& q) {
            return (p.bin > q.bin ? p.bin - q.bin : q.bin - p.bin) <= 2;
        });
        if (!inLobe) peaks.push_back(p);
    }
    return peaks;
}

std::string SpectrumReadout(double hz, double levelDb) {
    char buf[64];
    // Levels that would round to 0.0 get no minus sign, so -0.04 prints as 0.0. The sign is
    // written separately, hence the absolute value.
    std::snprintf(buf, sizeof buf, "%.1f Hz  %s%.1f dB", hz, levelDb < -0.05 ? "\u2212" : "",
                  std::fabs(levelDb));
    return buf;
}

std::string SpectrumCsv(const TSpectrum& s) {
    std::string csv = "frequency_hz,level_db\n";
    char buf[64];
    for (std::size_t k = 0; k < s.levelDb.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%.4f,%.3f\n", s.FrequencyOf(k), s.levelDb[k]);
        csv += buf;
    }
    return csv;
}

} // namespace nelvora
