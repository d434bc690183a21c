#include "lesson_properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <unistd.h>

namespace nelvora::testing {

namespace fs = std::filesystem;

Rendered Render(const fs::path& lesson, const std::vector<std::string>& extra) {
    static int count = 0;
    const std::string wav = ::testing::TempDir() + "nelvora_lesson_" + std::to_string(getpid()) +
                            "_" + std::to_string(++count) + ".wav";
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--wav", wav, lesson.string()});
    Rendered r;
    r.run = RunTool(NELVORA_RUN, args);
    r.read = ReadSound(wav, r.sound, r.why);
    std::remove(wav.c_str());
    return r;
}

namespace {

using Check = std::function<void(const fs::path& lesson, const Sound& s)>;

// The frequency of the strongest tone between t0 and t1 seconds.
double ToneAt(const Sound& s, double t0, double t1, double lo = 40, double hi = 0) {
    return Spectrum(s.Segment(t0, t1), s.rate).PeakFrequency(lo, hi > 0 ? hi : s.rate / 2.0);
}

// The time of the loudest 10 ms frame between t0 and t1, from t0.
double LoudestAt(const Sound& s, double t0, double t1) {
    double best = 0, at = 0;
    for (double t = t0; t + 0.01 <= t1; t += 0.005) {
        const double rms = Rms(s.Segment(t, t + 0.01));
        if (rms > best) best = rms, at = t + 0.005 - t0;
    }
    return at;
}

// The share of the power that lies within 3 Hz of the multiples of f.
double HarmonicShare(const Spectrum& sp, double f, double nyquist) {
    double harmonic = 0;
    for (double h = f; h < nyquist; h += f)
        harmonic += sp.BandPower(h - 3, h + 3);
    return harmonic / sp.BandPower(20, nyquist);
}

// Keyed by title: what each lesson makes you hear, measured.
const std::map<std::string, Check>& Checks() {
    static const std::map<std::string, Check> checks = {
        {"★2次IIRによるサイン波",
         [](const fs::path&, const Sound& s) { EXPECT_NEAR(ToneAt(s, 0.1, 1.9), 440, 0.5); }},
        {"★０３周波数と周期", // periods of 40, 20, 10 samples at 8000 Hz
         [](const fs::path&, const Sound& s) {
             EXPECT_NEAR(ToneAt(s, 0.05, 0.75), 200, 0.5);
             EXPECT_NEAR(ToneAt(s, 0.85, 1.55), 400, 0.5);
             EXPECT_NEAR(ToneAt(s, 1.65, 2.35), 800, 0.5);
         }},
        {"★０４エイリアシング", // 7000 Hz at 8000 Hz is heard as 1000 Hz
         [](const fs::path&, const Sound& s) { EXPECT_NEAR(ToneAt(s, 4.1, 4.95), 1000, 1); }},
        {"★０５音の大きさとデシベル", // five steps of -6 dB
         [](const fs::path&, const Sound& s) {
             for (int k = 1; k < 5; ++k) {
                 const double before = Rms(s.Segment(0.6 * (k - 1) + 0.05, 0.6 * k - 0.05));
                 const double after = Rms(s.Segment(0.6 * k + 0.05, 0.6 * (k + 1) - 0.05));
                 EXPECT_NEAR(AmplitudeDb(after / before), -6, 0.1) << "step " << k;
             }
         }},
        {"★０６二つの音とうなり", // 440 Hz and 443 Hz beat three times a second
         [](const fs::path&, const Sound& s) {
             std::vector<double> power = s.Segment(1.0, 5.0);
             for (double& v : power)
                 v *= v;
             EXPECT_NEAR(Spectrum(power, s.rate).PeakFrequency(0.5, 20), 3, 0.05);
         }},
        {"★０７音程と平均律", // from do (261.63 Hz) to the do an octave above
         [](const fs::path&, const Sound& s) {
             const double first = ToneAt(s, 0.03, 0.37), last = ToneAt(s, 2.83, 3.17);
             EXPECT_NEAR(first, 261.63, 1);
             EXPECT_NEAR(last / first, 2, 0.005);
             EXPECT_NEAR(ToneAt(s, 0.43, 0.77) / first, std::pow(2, 2 / 12.0), 0.005); // re
         }},
        {"★０８和音", // the third of the chord: equal tempered, then just (5/4)
         [](const fs::path&, const Sound& s) {
             EXPECT_NEAR(ToneAt(s, 0.1, 1.9, 310, 345), 329.63, 0.2);
             EXPECT_NEAR(ToneAt(s, 2.1, 3.9, 310, 345), 261.63 * 5 / 4, 0.2);
         }},
        {"★０９エンベロープ", // the same note with attacks of 5 ms, 50 ms and 300 ms
         [](const fs::path&, const Sound& s) {
             const double attack[] = {0.005, 0.05, 0.3};
             for (int k = 0; k < 3; ++k)
                 EXPECT_NEAR(LoudestAt(s, 1.2 * k, 1.2 * k + 0.6), attack[k], 0.015)
                     << "note " << k + 1;
         }},
        {"★１０矩形波と倍音", // nine odd harmonics of 220 Hz at 1/k, no even ones
         [](const fs::path&, const Sound& s) {
             const Spectrum sp(s.Segment(4.0, 4.5), s.rate);
             const double a1 = sp.Amplitude(220);
             for (int k : {3, 5, 7, 17})
                 EXPECT_NEAR(sp.Amplitude(220.0 * k) / a1, 1.0 / k, 0.01) << "harmonic " << k;
             for (int k : {2, 4, 6})
                 EXPECT_LT(sp.Amplitude(220.0 * k) / a1, 0.01) << "harmonic " << k;
         }},
        {"★１１のこぎり波", // all harmonics; the formula's aliases land between them
         [](const fs::path&, const Sound& s) {
             const Spectrum band(s.Segment(0.1, 1.4), s.rate), naive(s.Segment(1.6, 2.9), s.rate);
             EXPECT_NEAR(band.Amplitude(880) / band.Amplitude(440), 0.5, 0.02);
             // The 10th harmonic, 4400 Hz, folds back to 3600 Hz.
             EXPECT_LT(band.Amplitude(3600) / band.Amplitude(440), 0.003);
             EXPECT_GT(naive.Amplitude(3600) / naive.Amplitude(440), 0.05);
             EXPECT_GT(HarmonicShare(band, 440, 4000), 0.99);
             EXPECT_LT(HarmonicShare(naive, 440, 4000), 0.97);
         }},
        {"★１２乱数でノイズ", // flat noise, then the same 80 samples over again: 100 Hz
         [](const fs::path&, const Sound& s) {
             const Spectrum white(s.Segment(0, 2), s.rate);
             EXPECT_NEAR(PowerDb(white.BandPower(3000, 3900) / white.BandPower(100, 1000)), 0, 1);
             EXPECT_LT(HarmonicShare(white, 100, 4000), 0.2);
             EXPECT_GT(HarmonicShare(Spectrum(s.Segment(2, 4), s.rate), 100, 4000), 0.95);
         }},
        {"★１３ローパスフィルタ", // white noise, then low-passed at 2000, 500 and 125 Hz
         [](const fs::path&, const Sound& s) {
             const auto highToLow = [&](double t) {
                 const Spectrum sp(s.Segment(t + 0.05, t + 0.95), s.rate);
                 return PowerDb(sp.BandPower(2000, 3900) / sp.BandPower(20, 400));
             };
             const double white = highToLow(0);
             EXPECT_NEAR(white, PowerDb(1900 / 380.0), 1);
             EXPECT_LT(highToLow(2) - white, -10);
             EXPECT_LT(highToLow(3) - white, -18);
             // The gain keeps the loudness about the same while the highs go.
             EXPECT_NEAR(AmplitudeDb(Rms(s.Segment(3, 4)) / Rms(s.Segment(0, 1))), 0, 1.5);
         }},
        {"★１４ハイパスフィルタ", // a 100 Hz hum removed by high-passes at 300 and 1500 Hz
         [](const fs::path&, const Sound& s) {
             const auto hum = [&](double t) {
                 return Spectrum(s.Segment(t + 0.1, t + 1.1), s.rate).Amplitude(100);
             };
             // y = p (y1 + x - x1) with p = exp(-2 pi fc / fs), at 100 Hz.
             const auto response = [](double fc) {
                 const double p = std::exp(-2 * std::numbers::pi * fc / 8000);
                 const double w = 2 * std::numbers::pi * 100 / 8000;
                 return p * 2 * std::sin(w / 2) / std::sqrt(1 - 2 * p * std::cos(w) + p * p);
             };
             const double none = hum(0);
             EXPECT_NEAR(AmplitudeDb(hum(1.2) / none), AmplitudeDb(response(300)), 0.5);
             EXPECT_NEAR(AmplitudeDb(hum(2.4) / none), AmplitudeDb(response(1500)), 1);
             EXPECT_LT(AmplitudeDb(hum(2.4) / none), -25);
         }},
        {"★１５移動平均", // 16 samples at 8000 Hz cancel 500 Hz and its multiples
         [](const fs::path&, const Sound& s) {
             const Spectrum sp(s.Segment(2.45, 3.55), s.rate);
             const double pass = sp.BandPower(240, 260);
             for (double f : {500.0, 1000.0, 1500.0})
                 EXPECT_LT(PowerDb(sp.BandPower(f - 10, f + 10) / pass), -20) << f << " Hz";
             const Spectrum four(s.Segment(1.25, 2.35), s.rate);
             EXPECT_LT(PowerDb(four.BandPower(1990, 2010) / four.BandPower(490, 510)), -20);
         }},
        {"★１６共振器", // noise rings at 800 Hz, narrower with each step
         [](const fs::path&, const Sound& s) {
             EXPECT_NEAR(ToneAt(s, 2.5, 3.6), 800, 4);
             const auto share = [&](double t) {
                 const Spectrum sp(s.Segment(t + 0.3, t + 1.2), s.rate);
                 return sp.BandPower(780, 820) / sp.BandPower(20, 3900);
             };
             EXPECT_LT(share(0), share(1.2));
             EXPECT_LT(share(1.2), share(2.4));
             EXPECT_GT(share(2.4), 0.8);
         }},
        {"★１７撥弦", // delays of 48 and 61 samples at 16000 Hz: 16000 / (L + 0.5) Hz
         [](const fs::path&, const Sound& s) {
             // The fundamental, looked for within a fifth around the note.
             EXPECT_NEAR(ToneAt(s, 0.1, 0.45, 250, 400), 16000 / 48.5, 1); // mi
             EXPECT_NEAR(ToneAt(s, 1.0, 1.35, 200, 320), 16000 / 61.5, 1); // do
             // Brighter when plucked than a little later.
             const auto high = [&](double t) {
                 const Spectrum sp(s.Segment(t, t + 0.1), s.rate);
                 return sp.BandPower(2000, 8000) / sp.BandPower(20, 8000);
             };
             EXPECT_LT(high(2.9), high(2.7) / 3);
         }},
        {"★１８鐘の音", // partials near 3000 and 1180 Hz; the last stroke fades until AutoStop
         [](const fs::path&, const Sound& s) {
             EXPECT_NEAR(ToneAt(s, 0.05, 0.75, 2500, 3500), 3000, 40);
             EXPECT_NEAR(ToneAt(s, 0.05, 0.75, 900, 1500), 1180, 30);
             EXPECT_GT(s.Seconds(), 2 * 0.8 + 1);
             EXPECT_LT(Rms(s.Segment(s.Seconds() - 0.05, s.Seconds())),
                       Rms(s.Segment(1.6, 1.8)) / 100);
         }},
        {"★１９VRスライダー", // VR1 sets the pitch from 200 to 800 Hz, VR2 the level over 40 dB
         [](const fs::path& lesson, const Sound& s) {
             EXPECT_NEAR(ToneAt(s, 1, 2), 800, 0.5);
             const Rendered low = Render(lesson, {"--vr1", "0"});
             ASSERT_TRUE(low.read) << low.why;
             EXPECT_NEAR(ToneAt(low.sound, 1, 2), 200, 0.5);
             const Rendered mid = Render(lesson, {"--vr1", "0.5", "--vr2", "0"});
             ASSERT_TRUE(mid.read) << mid.why;
             EXPECT_NEAR(ToneAt(mid.sound, 1, 2), 400, 0.5);
             EXPECT_NEAR(AmplitudeDb(Rms(mid.sound.Segment(1, 2)) / Rms(s.Segment(1, 2))), -40,
                         0.5);
         }},
        {"★２０振幅変調", // 440 Hz modulated at 110 Hz: sidebands at 330 and 550 Hz, m/2
         [](const fs::path&, const Sound& s) {
             const Spectrum sp(s.Segment(3.05, 4.45), s.rate);
             const double carrier = sp.Amplitude(440);
             EXPECT_NEAR(sp.Amplitude(330) / carrier, 0.4, 0.02);
             EXPECT_NEAR(sp.Amplitude(550) / carrier, 0.4, 0.02);
             EXPECT_NEAR(ToneAt(s, 0.1, 1.4), 440, 0.5); // slow tremolo: still one tone
         }},
        {"★２１周波数変調", // fc 500, fm 200, index 1: sidebands by the Bessel functions
         [](const fs::path&, const Sound& s) {
             const Spectrum sp(s.Segment(1.55, 2.95), s.rate);
             const double j0 = std::cyl_bessel_j(0.0, 1.0), j1 = std::cyl_bessel_j(1.0, 1.0),
                          j2 = std::cyl_bessel_j(2.0, 1.0);
             const double carrier = sp.Amplitude(500);
             EXPECT_NEAR(carrier, 12000 / 32768.0 * j0, 0.01);
             EXPECT_NEAR(sp.Amplitude(300) / carrier, j1 / j0, 0.02);
             EXPECT_NEAR(sp.Amplitude(700) / carrier, j1 / j0, 0.02);
             EXPECT_NEAR(sp.Amplitude(900) / carrier, j2 / j0, 0.02);
         }},
        {"★２２小さな曲", // begins and ends on do
         [](const fs::path&, const Sound& s) {
             EXPECT_NEAR(ToneAt(s, 0.005, 0.195, 150, 600), 261.63, 2);
             EXPECT_NEAR(ToneAt(s, 7.2, 7.9, 150, 600), 261.63, 1);
             EXPECT_NEAR(ToneAt(s, 0.205, 0.395, 150, 600), 293.66, 2); // re
         }},
    };
    return checks;
}

} // namespace

void CheckLessonProperty(const fs::path& lesson, const Sound& sound) {
    const std::string name = lesson.filename().string();
    const std::string title = name.substr(0, name.size() - std::string(".pas.txt").size());
    const auto it = Checks().find(title);
    if (it != Checks().end()) it->second(lesson, sound);
}

std::vector<std::string> LessonsWithProperty() {
    std::vector<std::string> titles;
    for (const auto& [title, check] : Checks())
        titles.push_back(title);
    return titles;
}

} // namespace nelvora::testing
