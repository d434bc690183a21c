// The wave-out driver against a device that misbehaves (fake_waveout.h): repaired underruns are
// counted and told at the end of the run, a device that fails mid-run ends the run with its
// failure and the next run plays again, one that will not open says so, and closing the output
// never holds the output lock while the device's service thread is waited for.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "acs_audio.h"
#include "acs_stdaudio.h"
#include "fake_waveout.h"
#include "pipeline_test_util.h"

using namespace nelvora;
using namespace std::chrono_literals;
using nelvora::test::FakeWaveService;
using nelvora::test::PatternSource;
using nelvora::test::ServeUntil;

namespace {

struct FaultyDevice : ::testing::Test {
    FaultyDevice() {
        MainThreadQueue::Instance().BindToCurrentThread();
        out.SetDriver("Wavemapper");
        out.SetDelay(-1);
        out.OnDone = [this](TAcsComponent*) { events.push_back("done"); };
        out.OnRunIncidents = [this](TAcsComponent*, const TAcsRunIncidents& i) {
            events.push_back("incidents");
            incidents.push_back(i);
        };
    }
    ~FaultyDevice() override {
        out.Stop();
        out.SetInput(nullptr);
    }
    void Play(TAcsCustomInput& src) {
        events.clear();
        incidents.clear();
        out.SetInput(&src);
        out.Run();
    }
    bool Done() const { return !events.empty() && events.back() == "done"; }
    TStdAudioOut& Drv() { return static_cast<TStdAudioOut&>(*out.Driver()); }

    FakeWaveService service; // before the output: outlives its devices
    TAcsAudioOut out;
    std::vector<std::string> events; // main thread only
    std::vector<TAcsRunIncidents> incidents;
};

} // namespace

TEST_F(FaultyDevice, RepairedUnderrunsAreToldOnceAtTheEndOfTheRun) {
    service.script.underrunsAfterBlock = 2;
    service.script.underruns = 3;
    PatternSource src(8 * 8192);
    Play(src);
    ASSERT_TRUE(ServeUntil([&] { return Done(); }));
    EXPECT_EQ(src.Delivered(), 8 * 8192); // dropouts are told, not a reason to stop
    EXPECT_EQ(events, (std::vector<std::string>{"incidents", "done"}));
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0], (TAcsRunIncidents{3, ""}));
    EXPECT_EQ(out.RunIncidents(), (TAcsRunIncidents{3, ""}));

    // The next run starts counting afresh; a run without incidents tells none.
    service.script = {};
    PatternSource again(2 * 8192);
    Play(again);
    ASSERT_TRUE(ServeUntil([&] { return Done(); }));
    EXPECT_EQ(events, std::vector<std::string>{"done"});
    EXPECT_EQ(out.RunIncidents(), TAcsRunIncidents{});
}

TEST_F(FaultyDevice, AFailingDeviceEndsTheRunWithItsFailureAndTheNextRunPlays) {
    service.script.failAfterBlock = 2;
    PatternSource endless(-1);
    Play(endless);
    // An endless source on a working device never ends by itself: only the failure ends it.
    ASSERT_TRUE(ServeUntil([&] { return Done(); }, 10s));
    EXPECT_FALSE(out.Active());
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].failure, "snd_pcm_writei: No such device");
    // The source was not drained into the dead device.
    EXPECT_LT(endless.Delivered(), 64 * 8192);

    // The card is back: the same output plays a whole run.
    service.script = {};
    PatternSource src(4 * 8192);
    Play(src);
    ASSERT_TRUE(ServeUntil([&] { return Done(); }));
    EXPECT_EQ(src.Delivered(), 4 * 8192);
    EXPECT_TRUE(incidents.empty());
    EXPECT_EQ(service.opens.load(), 2);
}

TEST_F(FaultyDevice, ADeviceThatWillNotOpenEndsTheRunAndSaysWhy) {
    service.refuseOpen = true;
    PatternSource endless(-1);
    Play(endless);
    ASSERT_TRUE(ServeUntil([&] { return Done(); }));
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].failure,
              "No device driver is present (snd_pcm_open: No such file or directory)");
    EXPECT_EQ(incidents[0].underruns, 0u);
}

TEST_F(FaultyDevice, CloseOutputDoesNotHoldTheOutputLockWhileResetWaitsForTheServiceThread) {
    // The device's service thread needs the output lock while it carries out the reset (here:
    // by asking the driver whether its device is open, which takes that lock).
    std::atomic<int> hookRuns{0};
    service.script.blockMs = 200;
    service.script.onReset = [&] {
        (void)Drv().DeviceOpen();
        hookRuns.fetch_add(1);
    };
    PatternSource endless(-1);
    Play(endless);
    ASSERT_TRUE(ServeUntil([&] { return Drv().QueuedCount() >= 2; }));
    auto closed = std::async(std::launch::async, [&] { Drv().CloseOutput(); });
    if (closed.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "CloseOutput deadlocked against the device's service thread";
        std::abort(); // the threads can never be joined
    }
    closed.get();
    EXPECT_GE(hookRuns.load(), 1);
    EXPECT_FALSE(Drv().DeviceOpen());
    ASSERT_TRUE(ServeUntil([&] { return Done(); }));
}
