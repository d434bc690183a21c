// The numbers behind the FFT and IIR views: spectra of known signals, and the response, poles
// and zeros of filters whose answers are known in closed form.
#include "uFilterMath.h"
#include "uSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace nelvora;

namespace {

std::vector<std::int16_t> Tones(std::size_t n, double fs,
                                std::initializer_list<std::pair<double, double>> tones) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0;
        for (auto [hz, amp] : tones)
            v += amp * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / fs);
        s[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return s;
}

TEST(Spectrum, SinePeaksInItsBinAtItsLevel) {
    const auto take = Tones(20000, 8000, {{440, 16384}});
    for (std::size_t size : {1024u, 4096u, 16384u}) {
        // Near the end of the take the window slides back inside it.
        const TSpectrum s = SpectrumAround(take, 19000, size, 8000);
        ASSERT_EQ(s.levelDb.size(), size / 2 + 1);
        const auto peaks = StrongestPeaks(s, 3);
        ASSERT_FALSE(peaks.empty()) << size;
        EXPECT_EQ(peaks[0].bin, s.BinOf(440)) << size;
        EXPECT_NEAR(peaks[0].frequency, 440, s.BinHz() / 4) << size;
        // Half of full scale is -6 dB; the Hann window loses at most 1.5 dB between bins.
        EXPECT_NEAR(peaks[0].levelDb, -6.0, 1.6) << size;
    }
}

TEST(Spectrum, StrongestPeaksComeFirstAndSilenceHasNone) {
    const auto take = Tones(4096, 8000, {{500, 3000}, {1500, 20000}, {2500, 300}});
    const auto peaks = StrongestPeaks(MagnitudeSpectrum(take, 0, 4096, 8000), 3, -60);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_NEAR(peaks[0].frequency, 1500, 1);
    EXPECT_NEAR(peaks[1].frequency, 500, 1);
    EXPECT_NEAR(peaks[2].frequency, 2500, 1);

    const std::vector<std::int16_t> silence(2048, 0);
    const TSpectrum quiet = MagnitudeSpectrum(silence, 0, 2048, 8000);
    EXPECT_TRUE(StrongestPeaks(quiet, 5).empty());
    EXPECT_EQ(quiet.levelDb[10], TSpectrum::kFloorDb);
    // A stretch past the end of a short take is padded with silence, not read out of bounds.
    EXPECT_EQ(SpectrumAround(silence, 2000, 8192, 8000).levelDb.size(), 4097u);
}

TEST(Spectrum, ReadoutAndCsv) {
    EXPECT_EQ(SpectrumReadout(880.0, -3.21), "880.0 Hz  \u22123.2 dB");
    EXPECT_EQ(SpectrumReadout(100.04, 0.01), "100.0 Hz  0.0 dB");
    const TSpectrum s = MagnitudeSpectrum(Tones(8, 8000, {{1000, 100}}), 0, 8, 8000);
    const std::string csv = SpectrumCsv(s);
    EXPECT_EQ(csv.rfind("frequency_hz,level_db\n0.0000,", 0), 0u) << csv;
    EXPECT_NE(csv.find("\n4000.0000,"), std::string::npos) << csv;
}

TEST(FilterMath, ResonatorOfTheDemonstrationLesson) {
    // f = 880 Hz, T = 0.3 s at 8000 Hz: b[0] = 2 r cos w, b[1] = -r^2.
    const double fs = 8000, w = 2 * std::numbers::pi * 880 / fs, r = std::exp(-1.0 / fs / 0.3);
    const TFilterCoefficients f{{}, {2 * std::cos(w) * r, -r * r}};
    const auto poles = FilterPoles(f);
    ASSERT_EQ(poles.size(), 2u);
    for (const auto& p : poles) {
        EXPECT_NEAR(std::abs(p), r, 1e-12);
        EXPECT_NEAR(std::fabs(std::arg(p)), w, 1e-12);
    }
    EXPECT_LT(std::arg(poles[0]), 0); // sorted by angle
    EXPECT_TRUE(FilterZeros(f).empty());
    EXPECT_NEAR(FilterPeakFrequency(f, fs), 880.0, 0.05);
    EXPECT_EQ(PoleReadout(poles[1], fs), "r=0.9996  880.0 Hz");
}

TEST(FilterMath, ClosedFormCases) {
    // Each output is the value three steps back: poles at the cube roots of unity.
    const auto delay = FilterPoles({{}, {0, 0, 1}});
    ASSERT_EQ(delay.size(), 3u);
    for (const auto& p : delay)
        EXPECT_NEAR(std::abs(p), 1.0, 1e-12);
    EXPECT_NEAR(std::arg(delay[0]), -2 * std::numbers::pi / 3, 1e-9);
    EXPECT_NEAR(std::arg(delay[1]), 0, 1e-9);

    // The two-point average: a zero at z = -1, 0 dB at DC, nothing at fs/2.
    const TFilterCoefficients avg{{0.5, 0.5}, {0}};
    const auto zeros = FilterZeros(avg);
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_NEAR(zeros[0].real(), -1, 1e-12);
    const auto db = FilterResponseDb(avg, 5);
    EXPECT_NEAR(db.front(), 0.0, 1e-9);
    EXPECT_NEAR(db[2], 20 * std::log10(std::sqrt(0.5)), 1e-9); // fs/4
    EXPECT_LT(db.back(), -150);

    const std::vector<double> quad{1, -3, 2}; // (x - 1)(x - 2)
    const auto roots = PolynomialRoots(quad);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_NEAR(roots[0].real(), 1, 1e-12);
    EXPECT_NEAR(roots[1].real(), 2, 1e-12);
    const std::vector<double> leadingZero{0, 2, -1};
    ASSERT_EQ(PolynomialRoots(leadingZero).size(), 1u);
    EXPECT_TRUE(PolynomialRoots(std::vector<double>{0, 0}).empty());
}

} // namespace
