// The wave-out service: the software device's queue semantics, pacing, reset and recording, the
// process-wide choice of service, and the ALSA back end's failure paths (no real card is used).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "WaveOut.h"

using namespace nelvora::waveout;
using namespace std::chrono_literals;

namespace {

// Tests never touch a real sound card: the software device is made the only one before any test
// asks for the wave-out service (test.sh sets this too, but a bare ctest or test binary may not).
const bool kSoftwareAudioOnly = [] { return setenv("NELVORA_AUDIO", "software", 1) == 0; }();

// Collects finished blocks in the order in which the device reports them. The reports can come
// from the device's thread while the test is looking, so the mutex guards the list.
struct Completions {
    std::mutex mutex;
    std::vector<WaveHeader*> order;
    // Static, because the device takes a plain function pointer. `instance` is the pointer passed
    // to Open(), so the Completions object has to outlive the device.
    static void Callback(void* instance, WaveHeader* h) {
        auto* self = static_cast<Completions*>(instance);
        std::lock_guard lock(self->mutex);
        self->order.push_back(h);
    }
    // Takes the lock for the count. The tests read `order` directly only after this count has
    // shown that all the expected blocks are in.
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

// Looks at the flag every millisecond and returns false after the timeout, so a stuck device fails
// the test instead of hanging it. The steady clock keeps changes of the system time out of the
// wait.
bool WaitDone(const WaveHeader& h, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!h.Done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class SoftwareDeviceTest : public ::testing::Test {
protected:
    // The options and the recording belong to the process and not to the service object, so they
    // are reset here for the next test. The test's device is a local and already gone at this
    // point.
    void TearDown() override {
        SetSoftwareOptions({});
        FinishRecording();
    }
    // The options are set first so that the device opens with them. An ASSERT cannot be used in a
    // function that returns a value, so a failed open is recorded and the test goes on.
    std::unique_ptr<OutputDevice> Open(const PcmFormat& f, bool paced, std::string record = {}) {
        SetSoftwareOptions({paced, std::move(record)});
        std::unique_ptr<OutputDevice> dev;
        EXPECT_EQ(service->Open(0, f, &Completions::Callback, &done, dev), Result::Ok);
        return dev;
    }
    // A service of the test's own, apart from the process-wide one that SystemService() gives.
    std::unique_ptr<Service> service = MakeSoftwareService();
    Completions done;
};

} // namespace

TEST(WaveOutSystem, SoftwareOnlyWhenAskedByTheEnvironment) {
    // These two checks are ASSERTs because going on without the variable could reach a real sound
    // card.
    ASSERT_TRUE(kSoftwareAudioOnly);
    ASSERT_STREQ(std::getenv("NELVORA_AUDIO"), "software");
    EXPECT_TRUE(SystemServiceIsSoftware());
    EXPECT_EQ(SystemService().DeviceCount(), 1);
}

TEST(WaveOutFormat, RecordFieldsFollowFromChannelsRateAndWidth) {
    PcmFormat f = PcmFormat::Make(2, 44100, 16);
    EXPECT_EQ(f.formatTag, 1);
    // Two channels of 2 bytes make 4 bytes a frame, and 44100 * 4 = 176400 bytes a second.
    EXPECT_EQ(f.avgBytesPerSec, 176400u);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.cbSize, 0);
}

TEST_F(SoftwareDeviceTest, CapabilitiesAndQuery) {
    DeviceCaps caps;
    ASSERT_EQ(service->Capabilities(0, caps), Result::Ok);
    EXPECT_FALSE(caps.name.empty());
    EXPECT_EQ(caps.formats, 0xFFFu);
    // The software service has one device, number 0, so 1 is the first bad id. Query() turns it
    // down as well, although the format is a good one.
    EXPECT_EQ(service->Capabilities(1, caps), Result::BadDeviceId);
    EXPECT_EQ(service->Query(0, PcmFormat::Make(1, 8000, 16)), Result::Ok);
    EXPECT_EQ(service->Query(0, PcmFormat::Make(1, 8000, 8)), Result::Ok);
    // Widths of 8 and 16 bits pass, while 24 bits and a rate of 0 are refused as formats.
    EXPECT_EQ(service->Query(0, PcmFormat::Make(1, 8000, 24)), Result::BadFormat);
    EXPECT_EQ(service->Query(0, PcmFormat::Make(1, 0, 16)), Result::BadFormat);
    EXPECT_EQ(service->Query(1, PcmFormat::Make(1, 8000, 16)), Result::BadDeviceId);
}

TEST_F(SoftwareDeviceTest, HeaderProtocolErrors) {
    // Pacing holds the block for its full second, so it is still playing while the calls below are
    // made in the wrong state.
    auto dev = Open(PcmFormat::Make(1, 8000, 16), /*paced=*/true);
    std::vector<std::byte> data(16000); // one second
    WaveHeader h;
    h.data = data.data();
    h.length = 16000;
    // A header has to pass through Prepare() before Write() accepts it.
    EXPECT_EQ(dev->Write(h), Result::Unprepared);
    ASSERT_EQ(dev->Prepare(h), Result::Ok);
    ASSERT_EQ(dev->Write(h), Result::Ok);
    EXPECT_EQ(dev->Write(h), Result::StillPlaying);
    EXPECT_EQ(dev->Unprepare(h), Result::StillPlaying);
    EXPECT_EQ(dev->Close(), Result::StillPlaying);
    // Reset() ends the block at once. Only after that can the header be unprepared and the device
    // closed, in this order.
    EXPECT_EQ(dev->Reset(), Result::Ok);
    EXPECT_TRUE(h.Done());
    EXPECT_EQ(dev->Unprepare(h), Result::Ok);
    EXPECT_EQ(dev->Close(), Result::Ok);
}

TEST_F(SoftwareDeviceTest, PacedBlocksCompleteInOrderNoSoonerThanTheirPlayingTime) {
    auto dev = Open(PcmFormat::Make(1, 8000, 16), true);
    std::vector<std::byte> data(3200);
    WaveHeader a, b;
    // Both headers use the same bytes, since only order and time matter here.
    for (WaveHeader* h : {&a, &b}) {
        h->data = data.data();
        h->length = 1600; // 0.1 s each at 8000 Hz, 16-bit mono
        dev->Prepare(*h);
    }
    // Taken before the first write, so the measured span covers both blocks: 2 * 0.1 s is the 200
    // ms checked below.
    auto start = std::chrono::steady_clock::now();
    dev->Write(a);
    dev->Write(b);
    ASSERT_TRUE(WaitDone(b));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    ASSERT_EQ(done.Count(), 2u);
    EXPECT_EQ(done.order[0], &a);
    EXPECT_EQ(done.order[1], &b);
}

TEST_F(SoftwareDeviceTest, ResetDropsWhatIsQueuedAtOnceWithoutCompletingIt) {
    auto path = std::filesystem::temp_directory_path() / "nelvora_waveout_reset.wav";
    auto dev = Open(PcmFormat::Make(1, 8000, 16), true, path.string());
    std::vector<std::byte> data(16000);
    WaveHeader h[3];
    // Three blocks of one second each are queued, and the reset follows long before the first
    // could have played out.
    for (auto& x : h) {
        x.data = data.data();
        x.length = 16000;
        dev->Prepare(x);
        dev->Write(x);
    }
    dev->Reset();
    for (auto& x : h)
        EXPECT_TRUE(x.Done());
    // Reset() marks the headers done but does not report them through the callback, so code that
    // counts completions must not wait for these.
    EXPECT_EQ(done.Count(), 0u);
    // The device goes first, then the recording is finished, and only then is the file read back.
    dev.reset();
    FinishRecording();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // The file is still a readable WAV file, but none of the dropped sound is in it.
    EXPECT_EQ(info.frames, 0);
    sf_close(f);
    std::filesystem::remove(path);
}

TEST_F(SoftwareDeviceTest, UnpacedDeviceRecordsEveryBlockInOrder) {
    struct Case {
        int bits;
        int format;
    };
    for (Case c : {Case{16, SF_FORMAT_PCM_16}, Case{8, SF_FORMAT_PCM_U8}}) {
        SCOPED_TRACE(c.bits);
        auto path = std::filesystem::temp_directory_path() / "nelvora_waveout_record.wav";
        auto dev = Open(PcmFormat::Make(1, 22050, c.bits), /*paced=*/false, path.string());
        std::vector<std::uint8_t> bytes(6000);
        std::iota(bytes.begin(), bytes.end(), 0); // wraps every 256 bytes
        WaveHeader h[3];
        for (int i = 0; i < 3; ++i) {
            // The blocks start at bytes 0, 2000 and 4000. As 2000 is no multiple of 256 they begin
            // with the values 0, 208 and 160, so swapped blocks would show in the comparison.
            h[i].data = reinterpret_cast<std::byte*>(bytes.data()) + i * 2000;
            h[i].length = 2000;
            dev->Prepare(h[i]);
            dev->Write(h[i]);
        }
        ASSERT_TRUE(WaitDone(h[2]));
        dev.reset();
        FinishRecording();
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.samplerate, 22050);
        // The mask cuts off the container type and leaves the sample format, which must follow the
        // width asked for.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.format);
        std::vector<std::uint8_t> back(6000);
        // A raw read gives the stored bytes without converting samples, so one comparison serves
        // both widths.
        EXPECT_EQ(sf_read_raw(f, back.data(), 6000), 6000);
        EXPECT_EQ(back, bytes);
        sf_close(f);
        std::filesystem::remove(path);
    }
}

TEST(AlsaWaveOut, OpenFailureNamesTheAlsaCall) {
    auto service = MakeAlsaService({{"nelvora_no_such_device", "Nowhere"}});
    // The count and the capabilities come from the list passed in, without opening the device, so
    // a device that does not exist still has its place and name.
    EXPECT_EQ(service->DeviceCount(), 1);
    DeviceCaps caps;
    ASSERT_EQ(service->Capabilities(0, caps), Result::Ok);
    EXPECT_EQ(caps.name, "Nowhere");
    std::unique_ptr<OutputDevice> dev;
    EXPECT_EQ(service->Open(0, PcmFormat::Make(1, 8000, 16), nullptr, nullptr, dev),
              Result::NoDriver);
    EXPECT_EQ(dev, nullptr);
    EXPECT_NE(service->LastError().find("snd_pcm_open"), std::string::npos) << service->LastError();
    // An id outside the list gives another result than a listed device that cannot be opened.
    EXPECT_EQ(service->Open(1, PcmFormat::Make(1, 8000, 16), nullptr, nullptr, dev),
              Result::BadDeviceId);
}

// ALSA's "null" plugin is no sound card: it swallows what it is given. It exercises the device
// thread (writing, completion tracking, reset) where alsa-lib's configuration is installed.
TEST(AlsaWaveOut, NullPluginPlaysAndResets) {
    auto service = MakeAlsaService({{"null", "Null"}});
    Completions done;
    std::unique_ptr<OutputDevice> dev;
    Result opened =
        service->Open(0, PcmFormat::Make(1, 8000, 16), &Completions::Callback, &done, dev);
    if (opened != Result::Ok) GTEST_SKIP() << "no ALSA null plugin: " << service->LastError();
    std::vector<std::byte> data(8000);
    WaveHeader h[3];
    for (auto& x : h) {
        x.data = data.data();
        x.length = 800; // 0.05 s
        ASSERT_EQ(dev->Prepare(x), Result::Ok);
        ASSERT_EQ(dev->Write(x), Result::Ok);
    }
    for (auto& x : h)
        ASSERT_TRUE(WaitDone(x));
    ASSERT_EQ(done.Count(), 3u);
    EXPECT_EQ(done.order[0], &h[0]);
    EXPECT_EQ(done.order[2], &h[2]);
    // Half a second of sound, reset right after the write. Some of it may have played by then, so
    // the test asks only that the header is done and the device can be closed, not for a
    // completion.
    WaveHeader big;
    big.data = data.data();
    big.length = 8000;
    dev->Prepare(big);
    dev->Write(big);
    EXPECT_EQ(dev->Reset(), Result::Ok);
    EXPECT_TRUE(big.Done());
    EXPECT_EQ(dev->Unprepare(big), Result::Ok);
    EXPECT_EQ(dev->Close(), Result::Ok);
}

// A last stretch shorter than the start threshold (half the buffer) is started by hand: it
// completes instead of waiting in the buffer for ever. A run that plays without a gap has no
// underrun and no failure to report.
TEST(AlsaWaveOut, NullPluginPlaysAStretchShorterThanTheStartThreshold) {
    auto service = MakeAlsaService({{"null", "Null"}});
    Completions done;
    std::unique_ptr<OutputDevice> dev;
    if (service->Open(0, PcmFormat::Make(1, 8000, 16), &Completions::Callback, &done, dev) !=
        Result::Ok)
        GTEST_SKIP() << "no ALSA null plugin: " << service->LastError();
    std::vector<std::byte> data(200);
    WaveHeader h;
    h.data = data.data();
    h.length = 200; // 100 frames, 12.5 ms
    ASSERT_EQ(dev->Prepare(h), Result::Ok);
    ASSERT_EQ(dev->Write(h), Result::Ok);
    // The wait allows 10 seconds for 12.5 ms of sound, so it runs out only if the block is never
    // started.
    ASSERT_TRUE(WaitDone(h));
    EXPECT_EQ(done.Count(), 1u);
    EXPECT_EQ(dev->Underruns(), 0u);
    EXPECT_EQ(dev->Failure(), "");
    EXPECT_EQ(dev->Unprepare(h), Result::Ok);
    EXPECT_EQ(dev->Close(), Result::Ok);
}

TEST(WaveOutSystem, ChoiceCannotChangeOnceMade) {
    // Makes the process-wide choice now in case no earlier test has, so the test also works when
    // run alone.
    SystemService();
    // False means that the call came too late, even though it asks for the service already in use.
    EXPECT_FALSE(UseSoftwareServiceOnly());
    EXPECT_TRUE(SystemServiceIsSoftware());
}
