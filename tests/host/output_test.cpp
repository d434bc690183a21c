#include "host_fakes.h"

#include "Exceptions.h"
#include "acs_audio.h"
#include "uBell.h"
#include "uHostErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace nelvora;
using namespace nelvora::host;
using namespace nelvora::host::testing;

TEST(HostOutput, PrepareRunSizesTheBlockFromTheOutputBuffer) {
    HostFixture f;
    f.host.PrepareRun();
    EXPECT_EQ(f.host.BlockLength, 8192); // 16384 bytes of 16-bit samples
    EXPECT_EQ(f.host.Block16.size(), 8192u);
    EXPECT_TRUE(f.host.Block8.empty());
    EXPECT_TRUE(f.stream.Busy());
    EXPECT_EQ(f.host.LevelPower, 10.0);
    EXPECT_EQ(f.view.Capacity(), 80000u); // ten seconds at 8000 Hz

    f.stream.InBitsPerSample = 8;
    f.stream.EndStream();
    f.host.PrepareRun();
    EXPECT_EQ(f.host.BlockLength, 16384);
    EXPECT_TRUE(f.host.Block16.empty());

    f.stream.InBitsPerSample = 24;
    f.stream.EndStream();
    try {
        f.host.PrepareRun();
        FAIL() << "width 24 accepted";
    } catch (const EAcsException& e) {
        EXPECT_STREQ(e.what(), "BitsPerSampleの設定が24");
    }
}

TEST(HostOutput, AutoStopOnAQuietFirstSample) {
    HostFixture f;
    f.window.autoStop = true;
    f.Start();
    EXPECT_FALSE(f.host.OutData(0)); // LevelPower 10 -> 7, below 8
    EXPECT_DOUBLE_EQ(f.host.LevelPower, 7.0);
    EXPECT_TRUE(f.run.StopFlag);

    HostFixture g; // unchecked: the same sample does not stop
    g.Start();
    EXPECT_TRUE(g.host.OutData(0));

    HostFixture h; // a loud sample keeps the level up
    h.window.autoStop = true;
    h.Start();
    EXPECT_TRUE(h.host.OutData(1000));
    EXPECT_DOUBLE_EQ(h.host.LevelMean, 10.0);
    EXPECT_DOUBLE_EQ(h.host.LevelPower, 10.0 + (1e6 - 10.0) * 0.3);
}

TEST(HostOutput, ClampsAndReportsOnlyTheFirstOverRange) {
    HostFixture f;
    f.Start();
    f.host.OutData(40000);
    f.host.OutData(5);
    f.host.OutData(-40000);
    f.host.OutData(32767);
    f.host.OutData(-32768);
    EXPECT_EQ(f.host.Block16[0], 32767);
    EXPECT_EQ(f.host.Block16[2], -32768);
    EXPECT_EQ(f.host.Block16[3], 32767);
    EXPECT_EQ(f.host.Block16[4], -32768);
    EXPECT_EQ(f.run.OverRangeCount, 2);
    EXPECT_EQ(f.window.messages, (std::vector<std::string>{"0sample data +over"}));

    // The message names the samples accepted before the clamped one.
    HostFixture g;
    g.Start();
    g.host.OutData(1);
    g.host.OutData(2);
    g.host.OutData(-99999);
    EXPECT_EQ(g.window.messages, (std::vector<std::string>{"2sample data -over"}));
}

TEST(HostOutput, EightBitStorage) {
    HostFixture f;
    f.stream.InBitsPerSample = 8;
    f.Start();
    for (int y : {0, -32768, 32767, -1, 255, 256})
        f.host.OutData(y);
    EXPECT_EQ(std::vector<std::uint8_t>(f.host.Block8.begin(), f.host.Block8.begin() + 6),
              (std::vector<std::uint8_t>{128, 0, 255, 127, 128, 129}));
}

TEST(HostOutput, FirstBlockStartsTheOutputAndLaterBlocksWaitForRoom) {
    HostFixture f;
    f.output.bufferSize = 8; // 4 samples per block
    f.Start();
    for (int i = 1; i <= 4; ++i)
        f.host.OutData(i);
    EXPECT_EQ(f.output.runs, 1);
    EXPECT_EQ(f.host.BlocksHandedOver, 1);
    EXPECT_EQ(f.view.Count(), 4u);
    EXPECT_EQ(f.window.waits, 0);

    // The second block waits until the output thread has taken the first one.
    int waitsUntilTaken = 3;
    std::vector<std::int16_t> played;
    f.window.onWait = [&] {
        if (--waitsUntilTaken == 0) played = f.Drain();
    };
    for (int i = 5; i <= 8; ++i)
        f.host.OutData(i);
    EXPECT_EQ(f.window.waits, 3);
    EXPECT_EQ(played, (std::vector<std::int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(f.host.BlocksHandedOver, 2);
    EXPECT_EQ(f.Drain(), (std::vector<std::int16_t>{5, 6, 7, 8}));
    EXPECT_EQ(f.output.runs, 1);
    EXPECT_EQ(f.host.SamplesHandedOver(), 8);
    EXPECT_DOUBLE_EQ(f.host.SecondsHandedOver(), 8 / 8000.0);
}

TEST(HostOutput, WaitEndsOnStopOrWhenTheOutputEnded) {
    for (bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop request" : "output ended");
        HostFixture f;
        f.output.bufferSize = 4; // 2 samples per block
        f.Start();
        f.host.OutData(1);
        f.host.OutData(2); // first block, output started; nobody takes it
        f.window.onWait = [&] {
            if (byStop)
                f.run.StopFlag = true; // F9 pressed while the host waits
            else
                f.output.active = false;
        };
        f.host.OutData(3);
        EXPECT_EQ(f.host.OutData(4), !byStop);
        EXPECT_EQ(f.window.waits, 1);
        // The block is appended to the one still waiting in the stream.
        EXPECT_EQ(f.stream.WriteCount(), 4);
    }
}

TEST(HostOutput, ShortScriptIsHeardAtFinishRun) {
    HostFixture f;
    f.Start();
    for (int i = 0; i < 100; ++i)
        f.host.OutData(1000);
    EXPECT_EQ(f.output.runs, 0);
    EXPECT_EQ(f.host.BlocksHandedOver, 0);
    f.host.FinishRun();
    EXPECT_EQ(f.output.runs, 1);
    EXPECT_EQ(f.stream.WriteCount(), 100);
    EXPECT_EQ(f.view.Count(), 100u);
    EXPECT_TRUE(f.run.StopFlag);
    EXPECT_EQ(f.runView.caption, "実行(F9)");

    HostFixture g; // no samples at all: the output never starts
    g.Start();
    g.host.FinishRun();
    EXPECT_EQ(g.output.runs, 0);
    EXPECT_EQ(g.host.SamplesHandedOver(), 0);
}

TEST(HostOutput, IsStopReportsAnOutputThatRanDryOnce) {
    HostFixture f;
    f.output.bufferSize = 4;
    f.Start();
    f.window.onWait = [&] { f.Drain(); }; // the output thread takes blocks as they come
    for (int i = 0; i < 4; ++i)
        f.host.OutData(i + 100); // two blocks: one started the output, one handed over
    f.Drain();
    EXPECT_FALSE(f.host.isStop());
    f.output.active = false; // played everything and ended while the script still runs
    f.host.OutData(7);
    EXPECT_TRUE(f.host.isStop());
    EXPECT_EQ(f.window.messages, (std::vector<std::string>{std::string(kTooSlowText)}));
    EXPECT_EQ(f.stream.WriteCount(), 1); // FinishRun handed over the partial block
    EXPECT_EQ(f.runView.caption, "実行(F9)");
    EXPECT_TRUE(f.host.isStop());
    EXPECT_EQ(f.window.messages.size(), 1u);
}

TEST(HostOutput, SetMode) {
    HostFixture f;
    f.Start();
    f.host.SetMode(8000, 10); // 20 bytes < 64: current rate and size, nothing happens
    EXPECT_EQ(f.output.closes, 0);

    f.host.OutData(5);
    f.host.SetMode(44100, 10); // only the rate changes
    EXPECT_EQ(f.stream.SampleRate(), 44100);
    EXPECT_EQ(f.output.BufferSize(), 16384);
    EXPECT_EQ(f.output.closes, 1);
    EXPECT_EQ(f.host.BlockIndex, 0); // bookkeeping restarted
    EXPECT_EQ(f.host.SampleCount, 0);
    EXPECT_EQ(f.view.Capacity(), 441000u);

    f.host.SetMode(44100, 1024); // block of 1024 samples
    EXPECT_EQ(f.output.BufferSize(), 2048);
    EXPECT_EQ(f.host.BlockLength, 1024);
    EXPECT_EQ(f.output.closes, 2);
    f.host.SetMode(44100, 1024);
    EXPECT_EQ(f.output.closes, 2);

    f.stream.InBitsPerSample = 8;
    f.host.SetMode(44100, 1024); // 1024 bytes in 8-bit mode
    EXPECT_EQ(f.output.BufferSize(), 1024);
    f.stream.InBitsPerSample = 12;
    EXPECT_THROW(f.host.SetMode(8000, 1024), EAcsException);
}

TEST(HostOutput, CmdNames) {
    HostFixture f;
    f.Start();
    struct Case {
        const char* text;
        double value;
    };
    for (const Case& c :
         {Case{"fs", 8000}, Case{"FS", 8000}, Case{"Fs*2", 16000}, Case{"bufsize", 16384},
          Case{"BufSize", 16384}, Case{"vr1", 1.0}, Case{"VR2", 1.0}, Case{"pi", kCmdPi},
          Case{"PI", kCmdPi}, Case{"e", kCmdE}, Case{"sin(0)+cos(0)", 1.0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f.host.cmd(c.text), c.value);
    }
    std::uint64_t bits;
    std::memcpy(&bits, &kCmdE, sizeof bits);
    EXPECT_EQ(bits, 0x4005BF0A8B14576Au);

    EXPECT_EQ(f.host.cmd("vr1=0.5"), 0.5);
    EXPECT_EQ(f.window.position[1], 50);
    EXPECT_EQ(f.host.cmd("vr1"), 0.5);
    EXPECT_EQ(f.host.cmd("++vr1"), 1.0);
    EXPECT_EQ(f.window.position[1], 51);
    f.host.cmd("--Vr2");
    EXPECT_EQ(f.window.position[2], 99);
    f.host.cmd("vr2=7"); // the slider keeps its range
    EXPECT_EQ(f.window.position[2], 100);

    f.output.active = true;
    EXPECT_EQ(f.host.cmd("fs=44.1K"), 44100);
    EXPECT_EQ(f.stream.InSampleRate, 44100);
    EXPECT_EQ(f.host.GetSampleRate(), 44100);
    EXPECT_EQ(f.output.closes, 0); // the running output is left alone
    EXPECT_EQ(f.host.cmd("fs=8000.5,bufsize=2048"), 2048);
    EXPECT_EQ(f.stream.InSampleRate, 8000); // ties to even
    EXPECT_EQ(f.output.bufferSize, 2048);
    EXPECT_EQ(f.host.BlockLength, 8192); // the block follows only at the next PrepareRun

    EXPECT_THROW(f.host.cmd("nosuch"), nelvora::EAbort);
    // Labels are found in any case, functions only in lower case.
    EXPECT_THROW(f.host.cmd("SIN(0)"), nelvora::EAbort);
    EXPECT_THROW(f.host.cmd("pi=3"), nelvora::EAbort);
    EXPECT_THROW(f.host.cmd("fs=1e20"), EMathError);
    f.window.max[1] = 0;
    EXPECT_THROW(f.host.cmd("vr1"), EMathError);
}

TEST(HostOutput, CmdBell) {
    HostFixture f;
    f.stream.InSampleRate = 44100;
    EXPECT_EQ(f.host.cmd("kane"), 0); // no kaneinit yet in this process
    EXPECT_EQ(f.host.cmd("KANE"), 0);
    f.host.cmd("kaneinit");
    EXPECT_EQ(Bell().attack, 8192);
    EXPECT_EQ(f.host.cmd("kane"), 0);
    EXPECT_EQ(f.host.cmd("kane"), 5389);
}

TEST(HostOutput, ARunStartedDuringPlayOutReportsOnlyItsOwnSamples) {
    HostFixture f;
    f.output.bufferSize = 8; // 4 samples per block
    std::vector<std::int16_t> played;
    f.window.onWait = [&] { // the output thread takes what waits
        const auto got = f.Drain();
        played.insert(played.end(), got.begin(), got.end());
    };
    f.Start();
    for (int i = 1; i <= 4; ++i)
        f.host.OutData(i);
    f.host.FinishRun();
    ASSERT_TRUE(f.stream.Busy()); // still playing out: the next run joins this stream

    f.Start();
    for (int i = 1; i <= 6; ++i)
        f.host.OutData(i);
    f.host.FinishRun();
    EXPECT_EQ(f.host.SamplesHandedOver(), 6);
    EXPECT_DOUBLE_EQ(f.host.SecondsHandedOver(), 6 / 8000.0);
    // Both runs are played, the second after the first.
    const auto rest = f.Drain();
    played.insert(played.end(), rest.begin(), rest.end());
    EXPECT_EQ(played, (std::vector<std::int16_t>{1, 2, 3, 4, 1, 2, 3, 4, 5, 6}));
}
