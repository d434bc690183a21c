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
    EXPECT_NE(lines[0].find("サンプル分("), std::string::npos) << lines[0];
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

    ASSERT_GE(samples.size(), 4u);
    EXPECT_EQ(samples[0], 20706);
    EXPECT_EQ(samples[1], 31896);
    EXPECT_EQ(samples[2], 28443);
    EXPECT_EQ(samples[3], 11943);
    // AutoStop ends the run once the tone has faded below its threshold, a few seconds in:
    // well before the 0.3 s time constant would let it ring for ever, and not at the start.
    EXPECT_GT(samples.size(), 8000u);
    EXPECT_LT(samples.size(), 8000u * 10);
}
