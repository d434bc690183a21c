// The output component: driver registry and default choice, forwarding to the driver, and the
// device questions of the device menu. The software device is the only wave-out device here.

#include <gtest/gtest.h>

#include "acs_audio.h"
#include "acs_stdaudio.h"
#include "pipeline_test_util.h"

using namespace nelvora;
using nelvora::test::PatternSource;
using nelvora::test::ServeUntil;

namespace {

// A driver with one device and nothing to play: OutputStep returns false at once, so a run on it
// would end at its first step. The registry test below registers it through Create, under several
// names and priorities.
struct FakeDriver : TAcsAudioOutDriver {
    FakeDriver() { devices_.push_back({"Fake device", 3, af1M16, false}); }
    // The output thread calls OutputStep, which belongs to this class, so the thread has to be
    // finished before this part of the object is destroyed.
    ~FakeDriver() override { StopAndWait(); }
    void SetDevice(int index) override { device_ = index; }
    bool OutputStep(bool) override { return false; }
    static std::unique_ptr<TAcsAudioOutDriver> Create() { return std::make_unique<FakeDriver>(); }
};

} // namespace

// Names are checked at both ends of the range: -1, and the count itself, which is one past the
// last entry, give an empty string and no exception.
TEST(AcsRegistry, WavemapperIsRegisteredAndNamesOutOfRangeAreEmpty) {
    ASSERT_GE(TAcsAudioOut::OutDriverCount(), 1);
    EXPECT_EQ(TAcsAudioOut::OutDriverName(0), "Wavemapper");
    EXPECT_EQ(OutDriverInfos()[0].Priority, 110);
    EXPECT_EQ(TAcsAudioOut::OutDriverName(-1), "");
    EXPECT_EQ(TAcsAudioOut::OutDriverName(TAcsAudioOut::OutDriverCount()), "");
    EXPECT_EQ(StdAudioInDeviceCount(), 0);
    EXPECT_TRUE(InDriverInfos().empty());
}

// The driver is chosen lazily. A new component has none, and it is the DeviceCount call that picks
// one, so the null check has to come first.
TEST(AcsAudioOut, AskingForDevicesSelectsTheDefaultDriver) {
    TAcsAudioOut out;
    EXPECT_EQ(out.Driver(), nullptr);
    EXPECT_EQ(out.DeviceCount(), 1);
    EXPECT_EQ(out.DriverName(), "Wavemapper");
    EXPECT_EQ(out.DriverPriority(), 110);
    TAcsDeviceInfo info;
    out.DeviceInfo(0, info);
    EXPECT_FALSE(info.DeviceName.empty());
    EXPECT_TRUE(info.Stereo);
    EXPECT_EQ(info.Formats, 0xFFF);
    EXPECT_EQ(out.Driver()->DeviceName(0), info.DeviceName);
}

// The candidates are 0, 50, 50 and Wavemapper's 110. Zero is passed over, 50 is below 110, and the
// tie between the two fifties goes to the one registered first.
TEST(AcsAudioOut, SmallestPositivePriorityIsTheDefault) {
    // The registry is shared between tests, and others expect Wavemapper to be the default, so the
    // names added below must not outlast this test.
    TAcsRegistryRestorePoint restore;
    RegisterAudioOut("Zero", &FakeDriver::Create, 0);
    RegisterAudioOut("Fifty", &FakeDriver::Create, 50);
    RegisterAudioOut("AlsoFifty", &FakeDriver::Create, 50);
    TAcsAudioOut out;
    // Called for its side effect of selecting the default driver; the count itself is checked
    // further down.
    out.DeviceCount();
    EXPECT_EQ(out.DriverName(), "Fifty");
    EXPECT_EQ(out.DriverPriority(), 50);
    EXPECT_EQ(out.DeviceCount(), 1);
    EXPECT_EQ(out.Driver()->DeviceName(0), "Fake device");
    EXPECT_EQ(out.Driver()->DeviceName(1), "");
    out.SetDriver("Zero"); // chosen by name it is fine, just never by default
    EXPECT_EQ(out.DriverName(), "Zero");
}

TEST(AcsAudioOut, UnknownDriverNameLeavesNoDriver) {
    PatternSource src(0);
    TAcsAudioOut out;
    out.SetDriver("Wavemapper");
    ASSERT_NE(out.Driver(), nullptr);
    out.SetDriver("Bogus");
    EXPECT_EQ(out.Driver(), nullptr);
    EXPECT_EQ(out.DriverName(), "Wavemapper"); // keeps its old text
    EXPECT_FALSE(out.Active());
    // Without a driver the status is 0, unlike the 3 that an idle output reports.
    EXPECT_EQ(out.Status(), 0);
    EXPECT_EQ(out.Delay(), -1);
    out.SetDelay(5); // lost without a driver
    out.CloseOutput();
    out.Stop();
    EXPECT_FALSE(out.OutputStep(false));
    EXPECT_DOUBLE_EQ(out.TimeElapsed(), 0.0);
    out.SetDriver(""); // empty: nothing changes
    EXPECT_EQ(out.Driver(), nullptr);
    // The next Run picks the default driver again.
    MainThreadQueue::Instance().BindToCurrentThread();
    bool done = false;
    out.OnDone = [&](TAcsComponent*) { done = true; };
    out.SetDelay(-1);
    out.SetInput(&src); // selects the default driver too
    ASSERT_NE(out.Driver(), nullptr);
    // SetInput has just selected a driver, so it is dropped again here; otherwise Run would find
    // one in place and its own choice of the default would not be exercised.
    out.SetDriver("Bogus");
    out.Run();
    EXPECT_EQ(out.DriverName(), "Wavemapper");
    ASSERT_TRUE(ServeUntil([&] { return done; }));
}

// The buffer size is set before there is a driver and must reach it when SetDriver creates it; the
// prefetch mode and delay set afterwards must reach the existing driver directly.
TEST(AcsAudioOut, PropertiesAreHandedToTheDriver) {
    TAcsAudioOut out;
    out.SetBufferSize(16384);
    EXPECT_EQ(out.BufferSize(), 16384);
    out.SetPrefetch(TAcsPrefetchMode::pmFetch1_2);
    out.SetDriver("Wavemapper");
    EXPECT_EQ(out.Driver()->BufferSize(), 16384);
    out.SetPrefetch(TAcsPrefetchMode::pmNone);
    EXPECT_EQ(out.Driver()->PrefetchMode(), TAcsPrefetchMode::pmNone);
    out.SetDelay(-1);
    EXPECT_EQ(out.Delay(), -1);
    EXPECT_EQ(out.Driver()->Delay(), -1);
    // Volume does not follow the other properties: with 10 set on the component, the driver still
    // reads 255.
    out.Volume = 10;
    EXPECT_EQ(out.Driver()->Volume, 255);
    EXPECT_EQ(out.Priority(), TThreadPriority::tpNormal);
}

TEST(AcsAudioOut, BadDeviceIndexRaisesFromTheDriver) {
    TAcsAudioOut out;
    // Valid indices run from 0 to count - 1, so count is the first bad one. With the single device
    // here the text is "Channel 1 is not available".
    int count = out.DeviceCount();
    try {
        out.SetDevice(count);
        ADD_FAILURE() << "no exception";
    } catch (const EAcsException& e) {
        EXPECT_EQ(std::string(e.what()), "Channel " + std::to_string(count) + " is not available");
    }
    EXPECT_EQ(out.Device(), count); // the component already holds the new index
    TAcsDeviceInfo info;
    // A marker that shows the caller's record is left untouched when DeviceInfo throws.
    info.DeviceName = "kept";
    EXPECT_THROW(out.DeviceInfo(5, info), EAcsException);
    EXPECT_EQ(info.DeviceName, "kept");
}

TEST(AcsAudioOut, BufferSizeAfterARunIsTheDriversRingAndOnDoneComesFromTheDriver) {
    MainThreadQueue::Instance().BindToCurrentThread();
    waveout::SetSoftwareOptions({.paced = false, .recordPath = {}});
    PatternSource src(3000);
    TAcsAudioOut out;
    TAcsComponent* sender = nullptr;
    out.OnDone = [&](TAcsComponent* s) { sender = s; };
    out.SetBufferSize(16384);
    out.SetDriver("Wavemapper");
    out.SetInput(&src);
    out.SetDelay(-1);
    out.Run();
    ASSERT_TRUE(ServeUntil([&] { return sender != nullptr; }));
    // The sender is the inner driver and not the component, so a handler must not take it for the
    // TAcsAudioOut it was set on.
    EXPECT_EQ(sender, out.Driver());
    // The ring is twice the size asked for: 16384 becomes 32768.
    EXPECT_EQ(out.BufferSize(), 32768);
    waveout::SetSoftwareOptions({});
}

// Run while a run is in progress changes nothing: the driver's ring, which the device plays
// from, keeps its size and contents, and every byte arrives once, in order.
TEST(AcsAudioOut, RunDuringARunLeavesTheDriversRingAlone) {
    MainThreadQueue::Instance().BindToCurrentThread();
    // Pacing keeps the run going long enough for a second Run to fall inside it: 40000 bytes of
    // 16-bit mono at 44100 Hz last about 0.45 s.
    waveout::SetSoftwareOptions({.paced = true, .recordPath = {}});
    std::mutex mutex;
    std::vector<std::uint8_t> played;
    waveout::SetSoftwareWriteObserver([&](const waveout::WaveHeader& h) {
        // The observer may be called from a thread other than the test's, so the collected bytes
        // are guarded.
        std::lock_guard lock(mutex);
        const auto* b = reinterpret_cast<const std::uint8_t*>(h.data);
        played.insert(played.end(), b, b + h.length);
    });
    PatternSource src(40000, 16, 1, 44100);
    TAcsAudioOut out;
    bool done = false;
    out.OnDone = [&](TAcsComponent*) { done = true; };
    out.SetBufferSize(16384);
    out.SetDriver("Wavemapper");
    out.SetInput(&src);
    out.SetDelay(-1);
    out.Run();
    // Once bytes have been delivered the run is surely under way, which is the state the second
    // Run has to meet.
    ASSERT_TRUE(ServeUntil([&] { return src.Delivered() > 0; }));
    out.Run();
    EXPECT_EQ(out.BufferSize(), 32768);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    // The observer captures locals of this test, so it is removed before they go out of scope, and
    // before played is read without the lock.
    waveout::SetSoftwareWriteObserver(nullptr);
    waveout::SetSoftwareOptions({});
    // The length is checked first, so the loop covers the whole stream; a lost or repeated byte
    // would already show here.
    ASSERT_EQ(played.size(), 40000u);
    for (std::size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], PatternSource::ByteAt(static_cast<long>(i))) << "byte " << i;
}
