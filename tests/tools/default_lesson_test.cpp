// The demonstration lesson the window starts with, rendered headless: the decaying 880 Hz tone
// of a two-pole resonator, ended by AutoStop once it has faded.
#include "run_tool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using nelvora::testing::RunTool;

TEST(DefaultLesson, RendersTheDecayingToneAndStopsByAutoStop) {
    const std::string wav = ::testing::TempDir() + "nelvora_default_lesson.wav";
    const auto r =
        RunTool(NELVORA_RUN, {"--wav", wav, NELVORA_TEST_DATA "/default_lesson.pas.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto lines = r.Lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("処理時間", 0), 0u) << lines[0];
    // AutoStop ends the run once the tone has faded below its threshold.
    EXPECT_NE(lines[0].find("秒で20869サンプル分(2.609秒)処理  "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "OutEnd");

    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    ASSERT_EQ(sf_read_short(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    std::remove(wav.c_str());

    // Rendered unpaced, every sample the run handed over is in the file.
    ASSERT_EQ(samples.size(), 20869u);
    EXPECT_EQ(samples[0], 20706);
    EXPECT_EQ(samples[1], 31896);
    EXPECT_EQ(samples[2], 28443);
    EXPECT_EQ(samples[3], 11943);
}

TEST(DefaultLesson, SpectrumAndFilterNumbersShowThe880HzResonator) {
    const std::string spectrum = ::testing::TempDir() + "nelvora_default_spectrum.csv";
    const std::string filters = ::testing::TempDir() + "nelvora_default_filters.csv";
    const auto r = RunTool(NELVORA_RUN, {"--spectrum", spectrum, "--filters", filters,
                                         NELVORA_TEST_DATA "/default_lesson.pas.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    auto readLines = [](const std::string& path) {
        std::vector<std::string> lines;
        std::FILE* f = std::fopen(path.c_str(), "r");
        char buf[512];
        while (f && std::fgets(buf, sizeof buf, f)) {
            std::string l(buf);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            lines.push_back(l);
        }
        if (f) std::fclose(f);
        std::remove(path.c_str());
        return lines;
    };

    // The whole take's strongest bin is the bin of 880 Hz.
    const auto spec = readLines(spectrum);
    ASSERT_GT(spec.size(), 2u);
    EXPECT_EQ(spec[0], "frequency_hz,level_db");
    double bestHz = 0, bestDb = -1e9, secondHz = 0;
    for (std::size_t i = 1; i < spec.size(); ++i) {
        double hz = 0, db = 0;
        ASSERT_EQ(std::sscanf(spec[i].c_str(), "%lf,%lf", &hz, &db), 2) << spec[i];
        if (i == 2) secondHz = hz;
        if (db > bestDb) bestDb = db, bestHz = hz;
    }
    EXPECT_NEAR(bestHz, 880.0, secondHz / 2 + 1e-9);

    // One filter, d, set up on line 11; its poles sit at r = exp(-1/(fs T)) and 880 Hz.
    const auto rows = readLines(filters);
    ASSERT_GT(rows.size(), 1u);
    const double radius = std::exp(-1.0 / 8000 / 0.3);
    int poles = 0;
    bool peak = false;
    for (const auto& row : rows) {
        if (row.rfind("1,d,11,pole,", 0) == 0) {
            double re = 0, im = 0, rad = 0, hz = 0;
            int index = 0;
            ASSERT_EQ(std::sscanf(row.c_str(), "1,d,11,pole,%d,%lf,%lf,%lf,%lf", &index, &re, &im,
                                  &rad, &hz),
                      5)
                << row;
            EXPECT_NEAR(rad, radius, 1e-9);
            EXPECT_NEAR(std::fabs(hz), 880.0, 1e-6);
            ++poles;
        } else if (row.rfind("1,d,11,peak,", 0) == 0) {
            double hz = 0;
            ASSERT_EQ(std::sscanf(row.c_str(), "1,d,11,peak,0,,,,%lf", &hz), 1) << row;
            EXPECT_NEAR(hz, 880.0, 0.05);
            peak = true;
        }
        EXPECT_EQ(row.rfind("2,", 0), std::string::npos) << "only one filter: " << row;
    }
    EXPECT_EQ(poles, 2);
    EXPECT_TRUE(peak);
}
