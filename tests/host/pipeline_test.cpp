// The output functions on the real pipeline: the audio output with the wave-out driver on the
// software device, the synth input stream and the view history.

#include "pipeline_fixture.h"

#include "MainThread.h"
#include "WaveOut.h"
#include "acs_audio.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace nelvora;
using namespace nelvora::host;
using namespace nelvora::host::testing;

namespace {

struct Pipeline : ::testing::Test, PipelineRig {
    ~Pipeline() override {
        waveout::SetSoftwareOptions({});
        waveout::FinishRecording();
    }
    // The samples and rate of a recording the software device wrote.
    static std::vector<short> ReadWav(const std::string& path, int& rate) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) return {};
        std::vector<short> samples(static_cast<std::size_t>(info.frames));
        sf_read_short(f, samples.data(), info.frames);
        sf_close(f);
        rate = info.samplerate;
        return samples;
    }
};

} // namespace

// A short script is heard only when it ends: FinishRun hands the partial block over and starts
// the output, which then plays everything out.
TEST_F(Pipeline, ShortScriptPlaysAfterFinishRun) {
    const std::string wav =
        (std::filesystem::temp_directory_path() / "nelvora_host_short.wav").string();
    std::filesystem::remove(wav);
    waveout::SetSoftwareOptions({.paced = false, .recordPath = wav});
    Start();
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(host.OutData(i * 100 - 15000));
    EXPECT_FALSE(out.Active());
    host.FinishRun();
    EXPECT_TRUE(out.Active() || !window.messages.empty());
    ASSERT_TRUE(ServeUntil([&] { return OutEnded(); }));
    EXPECT_EQ(window.messages, (std::vector<std::string>{"OutEnd"}));
    EXPECT_EQ(host.SamplesHandedOver(), 300);
    waveout::FinishRecording();

    int rate = 0;
    const auto samples = ReadWav(wav, rate);
    EXPECT_EQ(rate, 8000);
    ASSERT_EQ(samples.size(), 300u);
    EXPECT_EQ(samples[0], -15000);
    EXPECT_EQ(samples[299], 14900);
    std::filesystem::remove(wav);
}

// A script slower than real time: the output plays what it has, runs dry and ends; the next
// isStop says so once and finishes the run.
TEST_F(Pipeline, IsStopReportsAScriptSlowerThanRealTime) {
    waveout::SetSoftwareOptions({.paced = true, .recordPath = {}});
    host.SetMode(8000, 256); // 32 ms blocks
    Start();
    ASSERT_EQ(host.BlockLength, 256);
    for (int i = 0; i < 3 * 256; ++i)
        ASSERT_TRUE(host.OutData(1000 * ((i / 8) % 2 ? 1 : -1)));
    EXPECT_FALSE(host.isStop());
    // The script now "computes" for longer than the output holds.
    ASSERT_TRUE(ServeUntil([&] { return OutEnded(); }));
    EXPECT_FALSE(out.Active());
    host.OutData(1000);
    EXPECT_TRUE(host.isStop());
    EXPECT_EQ(window.messages, (std::vector<std::string>{"OutEnd", std::string(kTooSlowText)}));
    EXPECT_EQ(runView.caption, "実行(F9)");
}

// The same slow script on the unpaced device (offline rendering): the output waits for the
// script instead of running dry, so isStop stays quiet and every sample is played.
TEST_F(Pipeline, SlowScriptOnAnUnpacedDeviceLosesNothingAndIsNotTooSlow) {
    const std::string wav =
        (std::filesystem::temp_directory_path() / "nelvora_host_slow_unpaced.wav").string();
    std::filesystem::remove(wav);
    waveout::SetSoftwareOptions({.paced = false, .recordPath = wav});
    host.SetMode(8000, 256);
    Start();
    constexpr int kSamples = 4 * 256 + 100;
    for (int i = 0; i < kSamples; ++i) {
        if (i % 256 == 255) // each block takes the script longer than it plays
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_TRUE(host.OutData(i % 200 * 10 - 1000));
        ASSERT_FALSE(host.isStop()) << "sample " << i;
    }
    host.FinishRun();
    ASSERT_TRUE(ServeUntil([&] { return OutEnded(); }));
    EXPECT_EQ(window.messages, (std::vector<std::string>{"OutEnd"}));
    waveout::FinishRecording();

    int rate = 0;
    const auto samples = ReadWav(wav, rate);
    ASSERT_EQ(samples.size(), std::size_t{kSamples});
    for (int i = 0; i < kSamples; ++i)
        ASSERT_EQ(samples[static_cast<std::size_t>(i)], i % 200 * 10 - 1000) << "sample " << i;
    std::filesystem::remove(wav);
}
