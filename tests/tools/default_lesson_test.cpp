// The demonstration lesson the window starts with, rendered headless: the decaying 880 Hz tone
// of a two-pole resonator, ended by AutoStop once it has faded.
#include "run_tool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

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
