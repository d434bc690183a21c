// TSynthInputMono: double-buffered blocks, take-over, width conversions and the width error.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "MainThread.h"
#include "uAcsSynthInput.h"

using namespace nelvora;

namespace {

struct Stream : ::testing::Test {
    Stream() { s.SetName("SynthInput"); }
    std::vector<std::int16_t> Ramp(int n, int from = 0) {
        std::vector<std::int16_t> v(static_cast<std::size_t>(n));
        std::iota(v.begin(), v.end(), static_cast<std::int16_t>(from));
        return v;
    }
    // Reads n bytes (one ReadData call) as 16-bit samples.
    std::vector<std::int16_t> Read16(int capacity, int* got = nullptr) {
        std::vector<std::int16_t> out(static_cast<std::size_t>(capacity / 2 + 1));
        int r = s.ReadData(out.data(), capacity);
        if (got) *got = r;
        out.resize(static_cast<std::size_t>(std::max(r, 0) / 2));
        return out;
    }
    TSynthInputMono s;
};

} // namespace

TEST_F(Stream, DefaultsAndMonoAlways) {
    EXPECT_EQ(s.BitsPerSample(), 16);
    EXPECT_EQ(s.SampleRate(), 8000);
    EXPECT_EQ(s.Channels(), 1);
    s.InBitsPerSample = 8;
    s.InSampleRate = 44100;
    EXPECT_EQ(s.Channels(), 1);
    EXPECT_EQ(s.SampleRate(), 44100);
}

TEST_F(Stream, IdleStreamDeliversNothingAndKeepsItsBlock) {
    auto block = Ramp(100);
    s.WriteSamples16(block); // writes while idle still append and count
    std::int16_t buf[200];
    EXPECT_EQ(s.ReadData(buf, sizeof buf), 0);
    EXPECT_EQ(s.WriteCount(), 100);
    EXPECT_EQ(s.Position(), 200);
}

TEST_F(Stream, BothBlocksEmptyFiresOnBufferDoneTwiceAndDeliversNothing) {
    int fired = 0;
    s.OnBufferDone = [&](TAcsComponent* sender) {
        EXPECT_EQ(sender, &s);
        ++fired;
    };
    s.BeginStream();
    std::int16_t buf[16];
    EXPECT_EQ(s.ReadData(buf, sizeof buf), 0);
    EXPECT_EQ(fired, 2);
}

TEST_F(Stream, HandlerWritingOnEmptyBecomesTheNewReadBlock) {
    s.BeginStream();
    s.OnBufferDone = [&](TAcsComponent*) {
        if (s.IsWriteBlockEmpty()) s.WriteSamples16(std::vector<std::int16_t>{7, 8, 9});
    };
    int got = 0;
    auto out = Read16(100, &got);
    EXPECT_EQ(got, 6);
    EXPECT_EQ(out, (std::vector<std::int16_t>{7, 8, 9}));
}

TEST_F(Stream, TenThousandSamplesComeOutIn8192ByteReadsThenTheNextBlock) {
    s.BeginStream();
    auto first = Ramp(10000);
    s.WriteSamples16(first);
    EXPECT_FALSE(s.IsWriteBlockEmpty());
    std::vector<std::int16_t> all;
    for (int expected : {8192, 8192, 3616}) {
        int got = 0;
        auto part = Read16(8192, &got);
        EXPECT_EQ(got, expected);
        all.insert(all.end(), part.begin(), part.end());
        EXPECT_TRUE(s.IsWriteBlockEmpty()); // taken over by the first read
    }
    EXPECT_EQ(all, first);
    EXPECT_EQ(s.ReadRemaining(), 0);
    s.WriteSamples16(Ramp(5, 20000));
    EXPECT_EQ(Read16(8192), Ramp(5, 20000));
}

TEST_F(Stream, SmallCapacityDeliversExactlyThatAndContinuesAtTheNextSample) {
    s.BeginStream();
    s.WriteSamples16(Ramp(10));
    EXPECT_EQ(Read16(6), Ramp(3));
    EXPECT_EQ(Read16(4), Ramp(2, 3));
    // An odd capacity never splits a sample: the half sample stays for the next read.
    int got = 0;
    EXPECT_EQ(Read16(5, &got), Ramp(2, 5));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(Read16(100), Ramp(3, 7));
}

TEST_F(Stream, StorageGrowsToExactlyWhatTheBlockNeedsAndEmptyWritesChangeNothing) {
    s.BeginStream();
    EXPECT_EQ(s.WriteCapacity(), 16384u);
    s.WriteSamples16(Ramp(16000));
    s.WriteSamples16(Ramp(1000));
    EXPECT_EQ(s.WriteCapacity(), 17000u);
    s.WriteSamples16({});
    s.WriteSamples8({});
    EXPECT_EQ(s.WriteCount(), 17000);
    EXPECT_EQ(s.Position(), 34000);
    s.InBitsPerSample = 8;
    s.EndStream();
    s.BeginStream();
    EXPECT_EQ(s.WriteCapacity(), 32768u);
}

TEST_F(Stream, SixteenBitSamplesIn8BitMode) {
    s.InBitsPerSample = 8;
    s.BeginStream();
    s.WriteSamples16(std::vector<std::int16_t>{-32768, -1, 0, 255, 256, 32767});
    EXPECT_EQ(s.Position(), 6);
    std::uint8_t out[6];
    ASSERT_EQ(s.ReadData(out, sizeof out), 6);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6),
              (std::vector<std::uint8_t>{0, 128, 128, 128, 129, 255}));
}

TEST_F(Stream, EightBitSamplesIn16BitMode) {
    s.BeginStream();
    s.WriteSamples8(std::vector<std::uint8_t>{0, 128, 255});
    EXPECT_EQ(s.Position(), 6);
    EXPECT_EQ(Read16(100), (std::vector<std::int16_t>{-32768, 0, 32512}));
}

TEST_F(Stream, EightBitSamplesIn8BitModePassUnchanged) {
    s.InBitsPerSample = 8;
    s.BeginStream();
    std::vector<std::uint8_t> in{1, 2, 200};
    s.WriteSamples8(in);
    std::uint8_t out[3];
    ASSERT_EQ(s.ReadData(out, 3), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), in);
}

TEST_F(Stream, PositionCountsBytesAndPositionTimeSeconds) {
    s.BeginStream();
    s.WriteSamples16(Ramp(1000));
    EXPECT_EQ(s.Position(), 2000);
    EXPECT_DOUBLE_EQ(s.PositionTime(), 0.125);
}

TEST_F(Stream, BeginStreamOnABusyStreamKeepsTheFirstBlock) {
    s.BeginStream();
    s.WriteSamples16(Ramp(10));
    s.BeginStream(); // the sink's PrepareOutput does this on the output thread
    EXPECT_EQ(s.WriteCount(), 10);
    EXPECT_EQ(Read16(100), Ramp(10));
    s.EndStream();
    s.BeginStream(); // a fresh stream after EndStream starts from nothing
    EXPECT_EQ(s.WriteCount(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST_F(Stream, WidthOtherThan8Or16IsRefusedWithTheComponentName) {
    s.InBitsPerSample = 24;
    auto expectWidthError = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EAcsException& e) {
            EXPECT_STREQ(e.what(), "SynthInput.InBitsPerSampleの設定が24");
        }
    };
    expectWidthError([&] { s.WriteSamples16(std::vector<std::int16_t>{1}); });
    expectWidthError([&] { s.WriteSamples8(std::vector<std::uint8_t>{1}); });
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.WriteCount(), 0);
    expectWidthError([&] { s.BeginStream(); });
    EXPECT_TRUE(s.Busy()); // already marked busy when the width is found wrong
    std::int16_t buf[4];
    EXPECT_EQ(s.ReadData(buf, sizeof buf), 0);
}

// The producer writes a block whenever the write block is empty, as the script host does; a
// consumer thread drains the stream. Every sample arrives once, in order.
TEST_F(Stream, ProducerAndConsumerThreadsHandOverWholeBlocksInOrder) {
    constexpr int kBlocks = 200, kBlock = 777;
    s.BeginStream();
    std::vector<std::int16_t> received;
    std::atomic<bool> producerDone{false};
    std::thread consumer([&] {
        std::vector<std::int16_t> buf(1000);
        for (;;) {
            int r = s.ReadData(buf.data(), 2000);
            if (r > 0)
                received.insert(received.end(), buf.begin(), buf.begin() + r / 2);
            else if (producerDone.load() && s.IsWriteBlockEmpty())
                break;
            else
                std::this_thread::yield();
        }
    });
    for (int b = 0; b < kBlocks; ++b) {
        while (!s.IsWriteBlockEmpty())
            std::this_thread::yield();
        s.WriteSamples16(Ramp(kBlock, b * kBlock % 30000));
    }
    producerDone = true;
    consumer.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kBlocks * kBlock));
    for (int b = 0; b < kBlocks; ++b)
        for (int i = 0; i < kBlock; i += 97)
            ASSERT_EQ(received[static_cast<std::size_t>(b * kBlock + i)], b * kBlock % 30000 + i);
}

// "More data expected" is what keeps an offline sink waiting instead of ending: it holds only
// while the stream streams and its producer is still at work.
TEST_F(Stream, MoreDataIsExpectedOnlyWhileStreamingWithTheProducerAtWork) {
    EXPECT_FALSE(s.MoreDataExpected());
    s.SetProducerRunning(true);
    EXPECT_FALSE(s.MoreDataExpected()) << "idle stream";
    s.BeginStream();
    EXPECT_TRUE(s.MoreDataExpected());
    std::int16_t buf[8];
    EXPECT_EQ(s.ReadData(buf, sizeof buf), 0);
    EXPECT_TRUE(s.MoreDataExpected()) << "an empty stream is a gap, not the end";
    s.SetProducerRunning(false);
    EXPECT_FALSE(s.MoreDataExpected());
    s.SetProducerRunning(true);
    s.EndStream();
    EXPECT_FALSE(s.MoreDataExpected()) << "ended stream";
}

// A sink waiting for data wakes at once at whatever ends the wait, not at its timeout.
TEST_F(Stream, WaitForDataEndsAtAWriteTheProducersEndOrTheStreamsEnd) {
    const std::pair<const char*, std::function<void()>> wakers[] = {
        {"write", [&] { s.WriteSamples16(Ramp(10)); }},
        {"producer end", [&] { s.SetProducerRunning(false); }},
        {"stream end", [&] { s.EndStream(); }},
    };
    for (const auto& [name, wake] : wakers) {
        s.EndStream();
        s.BeginStream();
        s.SetProducerRunning(true);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread sink([&] { s.WaitForData(60'000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake();
        sink.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << name;
    }
    // Nothing to wait for: returns at once even with a long timeout.
    s.WaitForData(60'000);
}

// A producer waiting for room sleeps in the main thread's message wait; a take-over of a
// non-empty block wakes it when asked, and only then.
TEST_F(Stream, TakeOverWakesTheMainThreadWhenAsked) {
    auto& queue = MainThreadQueue::Instance();
    queue.BindToCurrentThread();
    queue.RunPending();
    s.BeginStream();
    auto takeOverOnAnotherThread = [&] {
        std::thread([&] {
            std::int16_t buf[64];
            while (s.ReadData(buf, sizeof buf) > 0) {
            }
        }).join();
    };
    s.WriteSamples16(Ramp(10));
    takeOverOnAnotherThread();
    EXPECT_FALSE(queue.WaitForWork(0)) << "not asked";

    s.SetWakeOnTakeOver(true);
    takeOverOnAnotherThread(); // both blocks empty: nothing taken, nobody woken
    EXPECT_FALSE(queue.WaitForWork(0));
    s.WriteSamples16(Ramp(10));
    takeOverOnAnotherThread();
    EXPECT_TRUE(queue.WaitForWork(0));
    queue.RunPending();
    s.SetWakeOnTakeOver(false);
}
