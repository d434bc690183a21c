#pragma once
// Measurements on a rendered lesson, as proxies for what the ear hears: loudness (RMS), the
// frequency of a tone, the strength of a partial, the power in a band. Spectra come from FFTW.

#include <string>
#include <vector>

namespace nelvora::testing {

struct Sound {
    int rate = 0;
    std::vector<double> samples; // -1 .. 1 (full scale 32768)

    double Seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
    // The samples from t0 to t1 seconds (clipped to the sound).
    std::vector<double> Segment(double t0, double t1) const;
};

// Reads a 16-bit mono WAV file; false (and why) when it cannot.
bool ReadSound(const std::string& path, Sound& sound, std::string& why);

double Rms(const std::vector<double>& x);

// The magnitude spectrum of a segment: Hann window, zero-padded to at least eight times its
// length for finely spaced bins, DC removed first.
class Spectrum {
public:
    Spectrum(const std::vector<double>& segment, int rate);

    // The frequency of the strongest component between lo and hi Hz, refined between bins.
    double PeakFrequency(double lo, double hi) const;
    // The strongest magnitude within the window's main lobe around f.
    double Amplitude(double f) const;
    // The power (sum of squared magnitudes) between lo and hi Hz.
    double BandPower(double lo, double hi) const;

private:
    std::size_t Bin(double f) const;
    double binHz_ = 0;
    double lobeHz_ = 0; // half width of the Hann main lobe
    std::vector<double> mag_;
};

// Decibels of a ratio of amplitudes (20 log10) and of powers (10 log10).
double AmplitudeDb(double ratio);
double PowerDb(double ratio);

} // namespace nelvora::testing
