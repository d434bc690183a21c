// The wave-out driver on the software device: block sizes and queue depth, the end of a run,
// played time, the format record, device checks, closing from the main thread, and the whole
// path from main-thread blocks through the stream to the recorded WAV file.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <sndfile.h>

#include "acs_audio.h"
#include "acs_stdaudio.h"
#include "pipeline_test_util.h"
#include "uAcsSynthInput.h"

using namespace nelvora;
using namespace std::chrono_literals;
using nelvora::test::PatternSource;
using nelvora::test::ServeUntil;

namespace {

// Block lengths the software device played, in order.
struct PlayedBlocks {
    std::mutex mutex;
    std::vector<std::uint32_t> lengths;
    PlayedBlocks() {
        waveout::SetSoftwareWriteObserver([this](const waveout::WaveHeader& h) {
            std::lock_guard lock(mutex);
            lengths.push_back(h.length);
        });
    }
    ~PlayedBlocks() { waveout::SetSoftwareWriteObserver(nullptr); }
    std::vector<std::uint32_t> Get() {
        std::lock_guard lock(mutex);
        return lengths;
    }
};

struct Driver : ::testing::Test {
    Driver() {
        MainThreadQueue::Instance().BindToCurrentThread();
        out.OnDone = [this](TAcsComponent*) { done = true; };
        out.OnThreadException = [this](TAcsComponent*, const std::exception& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e.what());
        };
    }
    ~Driver() override {
        waveout::SetSoftwareOptions({});
        waveout::FinishRecording();
    }
    void Start(TAcsCustomInput& src, bool paced) {
        waveout::SetSoftwareOptions({.paced = paced, .recordPath = record});
        out.SetDriver("Wavemapper");
        out.SetInput(&src);
        out.SetDelay(-1);
        out.Run();
    }
    TStdAudioOut& Drv() { return static_cast<TStdAudioOut&>(*out.Driver()); }

    std::string record;
    TAcsAudioOut out;
    bool done = false;
    std::mutex mutex;
    std::vector<std::string> errors;
    PlayedBlocks played;
};

} // namespace

TEST_F(Driver, ConstructionDefaultsAndErrorTexts) {
    TStdAudioOut d;
    EXPECT_EQ(d.Delay(), 6);
    EXPECT_EQ(d.ConfiguredBufferSize(), 32768);
    EXPECT_EQ(d.ChunkCount(), 4);
    EXPECT_EQ(d.Volume, 255);
    EXPECT_EQ(d.Device(), 0);
    EXPECT_EQ(WaveOutErrorText(waveout::Result::InvalidHandle),
              "Specified device handle is invalid");
    EXPECT_EQ(WaveOutErrorText(waveout::Result::Unprepared),
              "The data block pointed to by the pwh parameter hasn't been prepared");
    EXPECT_EQ(WaveOutErrorText(waveout::Result::BadFormat), "");
}

TEST_F(Driver, SixteenBitSourceAt8000HzQueues8192ByteBlocksAtMostFourAtOnce) {
    PatternSource src(-1);
    int maxQueued = 0;
    out.OnProgress = [&](TAcsComponent*) { maxQueued = std::max(maxQueued, Drv().QueuedCount()); };
    Start(src, /*paced=*/true);
    // The first block takes 0.512 s to play, so the queue fills up long before it completes.
    ASSERT_TRUE(ServeUntil([&] { return played.Get().size() >= 2; }));
    EXPECT_EQ(maxQueued, 4);
    EXPECT_EQ(Drv().ChunkSize(), 8192);
    EXPECT_EQ(Drv().PrefetchAmount(), 8192);
    out.Stop();
    EXPECT_TRUE(done);
    for (auto length : played.Get())
        EXPECT_EQ(length, 8192u);
}

TEST_F(Driver, ShortSourceGivesOneHeaderAndTheRunEndsAfterIt) {
    PatternSource src(3000);
    Start(src, false);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_EQ(played.Get(), (std::vector<std::uint32_t>{3000}));
    EXPECT_FALSE(out.Active());
    EXPECT_FALSE(Drv().DeviceOpen());
    EXPECT_EQ(src.endCalls, 1);
}

TEST_F(Driver, SilentSourceEndsTheRunAtTheFirstStep) {
    PatternSource src(0);
    Start(src, true);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_TRUE(played.Get().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Driver, TimePlayedAfter16000BytesAt8000HzIsOneSecond) {
    PatternSource src(16000);
    Start(src, false);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_EQ(played.Get(), (std::vector<std::uint32_t>{8192, 7808}));
    EXPECT_NEAR(out.TimeElapsed(), 1.0, 1e-12);
}

TEST_F(Driver, FormatRecordOfA44100HzStereoSource) {
    PatternSource src(0, 16, 2, 44100);
    Start(src, false);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_EQ(Drv().FrameSize(), 4);
    EXPECT_EQ(Drv().ChunkSize(), 8192);
    auto f = Drv().WaveFormat();
    EXPECT_EQ(f.avgBytesPerSec, 176400u);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.channels, 2);
}

TEST_F(Driver, UnplayableFormatEndsTheRunWithoutSoundOrError) {
    PatternSource src(-1, 24);
    Start(src, false);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_TRUE(played.Get().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Driver, DeviceChecks) {
    out.SetDriver("Wavemapper");
    auto expectText = [](auto&& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EAcsException& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    expectText([&] { out.SetDevice(1); }, "Channel 1 is not available");
    // A negative index is accepted, and refused as a failure of the next run.
    out.SetDevice(-1);
    PatternSource src(-1);
    Start(src, false);
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Channel -1 is not available");
    out.SetDevice(0);
    // During a run the device cannot change.
    done = false;
    Start(src, true);
    expectText([&] { out.SetDevice(0); }, "The component is busy");
    out.Stop();
}

TEST_F(Driver, CloseOutputFromTheMainThreadStopsTheSoundAtOnce) {
    PatternSource src(-1);
    Start(src, true);
    ASSERT_TRUE(ServeUntil([&] { return Drv().QueuedCount() == 4; }));
    out.CloseOutput(); // what the script host does before a change of rate
    EXPECT_FALSE(Drv().DeviceOpen());
    EXPECT_EQ(Drv().QueuedCount(), 0);
    EXPECT_TRUE(played.Get().empty()); // the queued two seconds were dropped, not played
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_FALSE(out.Active());
    EXPECT_TRUE(errors.empty());
}

// Blocks written on the main thread as the script host writes them (the first one before Run,
// each later one once the stream took the one before) reach the recording device whole: every
// sample is in the WAV file, in order, none lost or repeated.
TEST_F(Driver, EndToEndFromMainThreadBlocksToTheRecordedFile) {
    constexpr int kRate = 48000, kBlock = 4800, kBlocks = 10;
    record = (std::filesystem::temp_directory_path() / "nelvora_end_to_end.wav").string();
    std::filesystem::remove(record);
    TSynthInputMono stream;
    stream.SetName("SynthInput");
    stream.InSampleRate = kRate;
    auto sample = [](int i) { return static_cast<std::int16_t>((i * 37) % 65536 - 32768); };
    std::vector<std::int16_t> block(kBlock);
    auto fill = [&](int b) {
        for (int i = 0; i < kBlock; ++i)
            block[static_cast<std::size_t>(i)] = sample(b * kBlock + i);
    };
    stream.BeginStream();
    fill(0);
    stream.WriteSamples16(block);
    Start(stream, /*paced=*/true);
    for (int b = 1; b < kBlocks; ++b) {
        ASSERT_TRUE(ServeUntil([&] { return stream.IsWriteBlockEmpty() || !out.Active(); }));
        ASSERT_TRUE(out.Active()) << "the output ran dry at block " << b;
        fill(b);
        stream.WriteSamples16(block);
    }
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(stream.Position(), kBlocks * kBlock * 2);
    waveout::FinishRecording();

    SF_INFO info{};
    SNDFILE* f = sf_open(record.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << record;
    EXPECT_EQ(info.samplerate, kRate);
    EXPECT_EQ(info.channels, 1);
    ASSERT_EQ(info.frames, kBlocks * kBlock);
    std::vector<std::int16_t> back(static_cast<std::size_t>(info.frames));
    ASSERT_EQ(sf_read_short(f, back.data(), info.frames), info.frames);
    sf_close(f);
    for (int i = 0; i < kBlocks * kBlock; ++i)
        ASSERT_EQ(back[static_cast<std::size_t>(i)], sample(i)) << "sample " << i;
    std::filesystem::remove(record);
}

// A producer slower than the device, with gaps far longer than a block plays. On an unpaced
// device the driver waits for a producer still at work and every sample is played; on a paced
// one the gap outlasts the queue and ends the run, as it always has (the script host's "too
// slow" case).
TEST_F(Driver, GapsEndTheRunOnlyOnAPacedDeviceOrOnceTheProducerHasFinished) {
    constexpr int kRate = 48000, kBlock = 480, kBlocks = 5; // 10 ms blocks
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "unpaced");
        done = false;
        TSynthInputMono stream;
        stream.InSampleRate = kRate;
        const std::vector<std::int16_t> block(kBlock, 1000);
        auto playedBytes = [&] {
            std::uint32_t sum = 0;
            for (auto length : played.Get())
                sum += length;
            return sum;
        };
        const std::uint32_t before = playedBytes();
        stream.BeginStream();
        stream.SetProducerRunning(true);
        stream.WriteSamples16(block);
        Start(stream, paced);
        bool endedInAGap = false;
        for (int b = 1; b < kBlocks && !endedInAGap; ++b) {
            // The script computes for 100 ms, ten times what the device holds.
            const auto until = std::chrono::steady_clock::now() + 100ms;
            ServeUntil([&] { return std::chrono::steady_clock::now() > until; });
            ASSERT_TRUE(ServeUntil([&] { return stream.IsWriteBlockEmpty() || !out.Active(); }));
            endedInAGap = !out.Active();
            stream.WriteSamples16(block);
        }
        EXPECT_EQ(endedInAGap, paced);
        if (!paced) {
            EXPECT_TRUE(out.Active()) << "the producer is still at work";
        }
        stream.SetProducerRunning(false);
        ASSERT_TRUE(ServeUntil([&] { return done; }));
        EXPECT_FALSE(out.Active());
        if (!paced) {
            EXPECT_EQ(playedBytes() - before, std::uint32_t{kBlocks * kBlock * 2});
        }
        EXPECT_TRUE(errors.empty());
        out.Stop();
        out.SetInput(nullptr);
    }
}
