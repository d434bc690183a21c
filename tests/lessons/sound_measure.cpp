/*
 * Reads mono sound files into samples between -1 and 1 and measures level, tone frequency and band
 * power on them. ReadSound fills a Sound, Segment cuts a stretch out of it, and that stretch goes
 * to Rms or into a Spectrum. The Spectrum constructor does the one transform and keeps scaled
 * magnitudes; the queries afterwards only turn frequencies into bins and read them, giving 0 when
 * there was nothing to analyse.
 */
#include "sound_measure.h"

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nelvora::testing {

// Both ends are rounded to the nearest sample and held within the sound. An end before the start
// gives an empty segment, because b is never less than a. At rate 8000, 0.5 to 1.0 s gives samples
// 4000 to 7999.
std::vector<double> Sound::Segment(double t0, double t1) const {
    const auto clip = [&](double t) {
        return static_cast<std::size_t>(
            std::clamp(std::round(t * rate), 0.0, static_cast<double>(samples.size())));
    };
    const std::size_t a = clip(t0), b = std::max(a, clip(t1));
    return {samples.begin() + static_cast<std::ptrdiff_t>(a),
            samples.begin() + static_cast<std::ptrdiff_t>(b)};
}

bool ReadSound(const std::string& path, Sound& sound, std::string& why) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        why = sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 1) {
        sf_close(f);
        why = "not mono";
        return false;
    }
    std::vector<short> raw(static_cast<std::size_t>(info.frames));
    const sf_count_t got = sf_read_short(f, raw.data(), info.frames);
    sf_close(f);
    if (got != info.frames) {
        why = "short read";
        return false;
    }
    // The caller's sound changes only from here on, so a failed read leaves it as it was.
    sound.rate = info.samplerate;
    sound.samples.resize(raw.size());
    std::transform(raw.begin(), raw.end(), sound.samples.begin(),
                   [](short s) { return s / 32768.0; });
    return true;
}

double Rms(const std::vector<double>& x) {
    if (x.empty()) return 0;
    double sum = 0;
    for (double v : x)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

Spectrum::Spectrum(const std::vector<double>& segment, int rate) {
    const std::size_t n = segment.size();
    // The window below divides by n - 1. Returning early leaves mag_ empty, which the queries test
    // for before they use binHz_.
    if (n < 2 || rate <= 0) return;
    std::size_t size = 1;
    // The smallest power of two not below 8 * n: 800 samples give 8192.
    while (size < 8 * n)
        size *= 2;
    double mean = 0;
    for (double v : segment)
        mean += v;
    mean /= static_cast<double>(n);

    double* in = fftw_alloc_real(size);
    fftw_complex* out = fftw_alloc_complex(size / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
    // A sine splits evenly between its positive and negative frequency, so its peak bin reads a *
    // windowSum / 2; the scaling below undoes that.
    double windowSum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i < n) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
            in[i] = (segment[i] - mean) * w;
            windowSum += w;
        } else {
            in[i] = 0;
        }
    }
    fftw_execute(plan);
    mag_.resize(size / 2 + 1);
    // Scaled so that a sine of amplitude a reads about a at its peak.
    for (std::size_t k = 0; k < mag_.size(); ++k)
        mag_[k] = 2 * std::hypot(out[k][0], out[k][1]) / windowSum;
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    binHz_ = static_cast<double>(rate) / static_cast<double>(size);
    // With 800 samples at rate 8000 this is 20 Hz, while the padded bins lie about 0.98 Hz apart.
    lobeHz_ = 2.0 * rate / static_cast<double>(n);
}

std::size_t Spectrum::Bin(double f) const {
    if (mag_.empty()) return 0;
    // Frequencies outside the spectrum land on the first or last bin.
    return std::min(mag_.size() - 1,
                    static_cast<std::size_t>(std::max(0.0, std::round(f / binHz_))));
}

double Spectrum::PeakFrequency(double lo, double hi) const {
    if (mag_.empty()) return 0;
    const std::size_t a = Bin(lo), b = Bin(hi);
    std::size_t best = a;
    for (std::size_t k = a; k <= b; ++k)
        if (mag_[k] > mag_[best]) best = k;
    double shift = 0;
    if (best > 0 && best + 1 < mag_.size()) {
        // Parabola through the logarithms of the peak bin and its neighbours.
        const double l = std::log(mag_[best - 1] + 1e-300), c = std::log(mag_[best] + 1e-300),
                     r = std::log(mag_[best + 1] + 1e-300);
        // Negative where the three points curve downwards. With l = -1, c = 0, r = -0.5, d is -1.5
        // and the shift is about +0.17 bins, towards the stronger neighbour.
        const double d = l - 2 * c + r;
        if (d < 0) shift = 0.5 * (l - r) / d;
    }
    return (static_cast<double>(best) + shift) * binHz_;
}

double Spectrum::Amplitude(double f) const {
    if (mag_.empty()) return 0;
    double best = 0;
    for (std::size_t k = Bin(f - lobeHz_ / 2); k <= Bin(f + lobeHz_ / 2); ++k)
        best = std::max(best, mag_[k]);
    return best;
}

double Spectrum::BandPower(double lo, double hi) const {
    double sum = 0;
    if (mag_.empty()) return sum;
    // Both edge bins are included, so bands that share an edge both count its bin.
    for (std::size_t k = Bin(lo); k <= Bin(hi); ++k)
        sum += mag_[k] * mag_[k];
    return sum;
}

// A ratio of 10 gives 20 dB here and 10 dB in PowerDb; a ratio of 0 gives minus infinity in both.
double AmplitudeDb(double ratio) {
    return 20 * std::log10(ratio);
}
double PowerDb(double ratio) {
    return 10 * std::log10(ratio);
}

} // namespace nelvora::testing
