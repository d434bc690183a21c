// The output functions over a device that misbehaves (the fake device of the audio tests behind
// the real wave-out driver): its repaired underruns become one line of the run's messages, and a
// device that fails mid-run ends the script's run with a message and no "too slow" verdict,
// after which the next run plays as before.

#include "pipeline_fixture.h"

#include "../audio/fake_waveout.h"
#include "MainThread.h"
#include "acs_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

using namespace nelvora;
using namespace nelvora::host;
using namespace nelvora::host::testing;

namespace {

// The fake service comes first among the bases: it must outlive the output's devices.
struct WithFakeService {
    test::FakeWaveService service;
};

struct FaultyDeviceRun : ::testing::Test, WithFakeService, PipelineRig {
    void Start() {
        window.messages.clear();
        PipelineRig::Start();
    }
    // A script's loop "while OutData(...) do;" with a bound; the samples it got in.
    int OutDataLoop(int most) {
        int n = 0;
        while (n < most && host.OutData(n % 100 * 100)) {
            ++n;
            if (host.isStop()) break;
        }
        return n;
    }
};

} // namespace

TEST_F(FaultyDeviceRun, UnderrunsBecomeOneMessageLineAfterTheRun) {
    service.script.underrunsAfterBlock = 1;
    service.script.underruns = 3;
    host.SetMode(8000, 256);
    Start();
    EXPECT_EQ(OutDataLoop(6 * 256), 6 * 256);
    host.FinishRun();
    ASSERT_TRUE(ServeUntil([&] { return OutEnded(); }));
    EXPECT_EQ(window.messages, (std::vector<std::string>{"音切れ 3回", "OutEnd"}));
}

TEST_F(FaultyDeviceRun, AFailingDeviceEndsTheRunWithAMessageAndTheNextRunPlays) {
    service.script.failAfterBlock = 3;
    service.script.blockMs = 20;
    host.SetMode(8000, 256);
    Start();
    // Without the failure the loop would run to its bound of many seconds of audio.
    const int got = OutDataLoop(8000 * 600);
    EXPECT_LT(got, 8000 * 600);
    EXPECT_TRUE(run.StopFlag);
    host.FinishRun();
    ASSERT_TRUE(ServeUntil([&] { return OutEnded(); }));
    const std::string failed = std::string(kDeviceFailedText) + "snd_pcm_writei: No such device";
    EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), failed), 1);
    EXPECT_EQ(std::count(window.messages.begin(), window.messages.end(), std::string(kTooSlowText)),
              0);
    EXPECT_EQ(runView.caption, "実行(F9)");

    service.script = {};
    Start();
    EXPECT_EQ(OutDataLoop(4 * 256), 4 * 256);
    host.FinishRun();
    ASSERT_TRUE(ServeUntil([&] { return OutEnded(); }));
    EXPECT_EQ(window.messages, std::vector<std::string>{"OutEnd"});
}
