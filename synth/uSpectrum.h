#pragma once
// The magnitude spectrum of a stretch of the take, for the FFT view and nelvora-run --spectrum.
//
// A Hann window over the stretch, a real transform (FFTW), and levels in dB relative to full
// scale: a sine of amplitude 32767 reads about 0 dB at its frequency whatever the window size,
// so a learner can compare takes and window sizes by level.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nelvora {

struct TSpectrum {
    double sampleRate = 0;
    std::size_t size = 0;        // samples transformed (the window length)
    std::vector<double> levelDb; // bins 0 .. size / 2, dB re full scale, floored at kFloorDb
    std::string error;           // why there are no bins when some were asked for

    static constexpr double kFloorDb = -160.0;
    double BinHz() const { return size ? sampleRate / static_cast<double>(size) : 0.0; }
    double FrequencyOf(std::size_t bin) const { return BinHz() * static_cast<double>(bin); }
    // The bin nearest to a frequency (clamped to the bins that exist).
    std::size_t BinOf(double hz) const;
};

// The spectrum of `size` samples starting at `first`; samples past the end of the take count as
// silence, so a stretch at the end of a short take still has the size asked for. size >= 2.
TSpectrum MagnitudeSpectrum(std::span<const std::int16_t> take, std::size_t first, std::size_t size,
                            double sampleRate);

// The stretch of `size` samples around sample `centre`, kept inside the take where it is long
// enough: what the FFT view shows for the waveform view's cursor.
TSpectrum SpectrumAround(std::span<const std::int16_t> take, std::size_t centre, std::size_t size,
                         double sampleRate);

// The spectrum of the whole take in one window (zero-padded to an even length); empty for a
// take of fewer than two samples.
TSpectrum WholeTakeSpectrum(std::span<const std::int16_t> take, double sampleRate);

struct TSpectrumPeak {
    std::size_t bin = 0;
    double frequency = 0; // refined between bins by a parabola through the peak's neighbours
    double levelDb = 0;
};

// Up to `count` local maxima, strongest first, at least minLevelDb, none within the main lobe
// of a stronger one (two bins either side for the Hann window).
std::vector<TSpectrumPeak> StrongestPeaks(const TSpectrum& s, std::size_t count,
                                          double minLevelDb = -90.0);

// The readout of a point of the spectrum: "880.0 Hz  −3.2 dB" (a true minus sign).
std::string SpectrumReadout(double hz, double levelDb);

// "frequency_hz,level_db" and one line per bin: what nelvora-run --spectrum writes.
std::string SpectrumCsv(const TSpectrum& s);

} // namespace nelvora
