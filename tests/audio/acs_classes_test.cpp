// The pipeline base: the output thread's life cycle, its events on the main thread, prefetch
// amounts, Delay and BufferSize rules, failures on the output thread, and source exchange.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "acs_classes.h"
#include "pipeline_test_util.h"

using namespace nelvora;
using nelvora::test::PatternSource;
using nelvora::test::ServeUntil;

namespace {

// A sink whose step reads up to 64 bytes from its source through the ring; the step's result
// (and any failure) comes from `step`, so each test decides when the run ends.
class StepSink : public TAcsCustomOutput {
public:
    // The thread uses this class's OutputStep and its step function, so it must be finished before
    // those members are destroyed.
    ~StepSink() override { StopAndWait(); }
    bool OutputStep(bool abort) override {
        // An aborting call is not counted and reads nothing, so steps holds the number of ordinary
        // steps alone.
        if (abort) return false;
        ++steps;
        FillBufferOnce();
        // The count passed on starts at 1. With no function set the run goes on until something
        // stops it.
        return step ? step(steps.load()) : true;
    }
    void CloseOutput() override {
        // Counted so that tests can tell that a run closes its output once, even when it ends
        // through a failure; the base class still does the closing.
        closeCalls.fetch_add(1);
        TAcsCustomOutput::CloseOutput();
    }
    // Runs on the output thread, so tests set it before Run, and what it throws is raised there.
    std::function<bool(int)> step;
    // Written on the output thread while the test reads them on the main thread, hence atomic.
    std::atomic<int> steps{0}, closeCalls{0};
    using TAcsCustomOutput::SetConfiguredBufferSize;
};

// The source is declared before the sink, so the sink is destroyed first and its thread has
// stopped while the source still exists. Binding the queue makes the test's thread the one that
// receives the events.
struct Pipeline : ::testing::Test {
    Pipeline() {
        MainThreadQueue::Instance().BindToCurrentThread();
        sink.SetInput(&source);
        sink.SetDelay(-1);
    }
    PatternSource source{-1};
    StepSink sink;
};

} // namespace

// The amounts are fractions of the configured 32768 bytes: three quarters are 24576 and an eighth
// is 4096. The automatic mode gives the same 8192 as a quarter.
TEST_F(Pipeline, PrefetchAmountForEachMode) {
    struct Case {
        TAcsPrefetchMode mode;
        int amount;
    };
    sink.SetConfiguredBufferSize(32768);
    for (Case c :
         {Case{TAcsPrefetchMode::pmAuto, 8192}, Case{TAcsPrefetchMode::pmNone, 0},
          Case{TAcsPrefetchMode::pmFetch3_4, 24576}, Case{TAcsPrefetchMode::pmFetch1_2, 16384},
          Case{TAcsPrefetchMode::pmFetch1_4, 8192}, Case{TAcsPrefetchMode::pmFetch1_8, 4096}}) {
        sink.SetPrefetchMode(c.mode);
        sink.PrepareOutput();
        EXPECT_EQ(sink.PrefetchAmount(), c.amount) << static_cast<int>(c.mode);
        // PrepareOutput has started the source's stream, and starting a busy source raises, so it
        // is ended before the next mode is tried.
        source.EndStream();
    }
}

TEST_F(Pipeline, RunWithoutInputRaisesAndStaysIdle) {
    // The fixture's sink already has an input, so a separate one is needed.
    StepSink bare;
    try {
        bare.Run();
        ADD_FAILURE() << "no exception";
    } catch (const EAcsException& e) {
        EXPECT_STREQ(e.what(), "Input not Assigned");
    }
    EXPECT_FALSE(bare.Active());
    EXPECT_EQ(bare.Status(), 3);
    bare.Stop(); // without a thread: nothing
}

// 1000 is the largest delay accepted; after 1001 the delay still reads -1.
TEST_F(Pipeline, DelayRules) {
    sink.SetDelay(1001);
    EXPECT_EQ(sink.Delay(), -1);
    sink.SetDelay(1000);
    EXPECT_EQ(sink.Delay(), 1000);
    sink.SetDelay(-1);
    EXPECT_EQ(sink.Delay(), -1);
}

// A size set with SetBufferSize holds only until PrepareOutput, which goes back to the configured
// size: 4000 becomes 16384. Zero and negative sizes are ignored.
TEST_F(Pipeline, BufferSizeRules) {
    sink.SetBufferSize(4000);
    EXPECT_EQ(sink.BufferSize(), 4000);
    sink.SetBufferSize(0);
    sink.SetBufferSize(-5);
    EXPECT_EQ(sink.BufferSize(), 4000);
    EXPECT_EQ(sink.ConfiguredBufferSize(), 16384);
    sink.PrepareOutput();
    EXPECT_EQ(sink.BufferSize(), 16384);
}

TEST_F(Pipeline, RunThatEndsByItselfDeliversEventsOnTheMainThread) {
    std::vector<int> progressAt;
    std::thread::id doneThread;
    TAcsComponent* doneSender = nullptr;
    sink.step = [](int n) { return n < 5; };
    // The handler reads the live step counter. It can see exactly 1, 2, 3, 4 only if the output
    // thread waits for the handler before it takes the next step.
    sink.OnProgress = [&](TAcsComponent*) { progressAt.push_back(sink.steps.load()); };
    sink.OnDone = [&](TAcsComponent* sender) {
        doneThread = std::this_thread::get_id();
        doneSender = sender;
    };
    sink.Run();
    EXPECT_TRUE(sink.Active());
    EXPECT_EQ(sink.Status(), 1);
    sink.Run(); // already active: nothing
    ASSERT_TRUE(ServeUntil([&] { return doneSender != nullptr; }));
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    EXPECT_EQ(doneSender, &sink);
    EXPECT_EQ(progressAt, (std::vector<int>{1, 2, 3, 4})); // one per step that returned true
    EXPECT_FALSE(sink.Active());
    EXPECT_EQ(sink.Status(), 3);
    EXPECT_EQ(source.beginCalls, 1);
    EXPECT_EQ(source.endCalls, 1);
    EXPECT_NE(source.readThread, std::this_thread::get_id());
    // A second run starts cleanly after the first one ended by itself.
    doneSender = nullptr;
    // Without the reset the count would go on at 6, and n < 5 would end the second run at its
    // first step.
    sink.steps = 0;
    sink.Run();
    ASSERT_TRUE(ServeUntil([&] { return doneSender != nullptr; }));
    EXPECT_EQ(source.beginCalls, 2);
}

TEST_F(Pipeline, StopReturnsOnlyAfterOnDone) {
    bool done = false;
    sink.OnProgress = [](TAcsComponent*) {};
    sink.OnDone = [&](TAcsComponent*) { done = true; };
    sink.Run();
    ASSERT_TRUE(ServeUntil([&] { return sink.steps.load() > 3; }));
    // No messages are served between Stop and the check of done, so Stop itself has to let OnDone
    // run on this thread while it waits. A plain join would block the output thread, which needs
    // the main thread for its events.
    sink.Stop();
    EXPECT_TRUE(done);
    EXPECT_FALSE(sink.Active());
    EXPECT_EQ(sink.Thread(), nullptr);
    EXPECT_EQ(sink.closeCalls, 1);
}

// While OnProgress runs, the output thread is waiting for it to return, so Stop must not wait here
// for that thread to finish. At most one more step may follow the third.
TEST_F(Pipeline, StopFromInsideOnProgressEndsTheRunWithoutDeadlock) {
    bool done = false;
    sink.OnProgress = [&](TAcsComponent*) {
        if (sink.steps.load() == 3) sink.Stop();
    };
    sink.OnDone = [&](TAcsComponent*) { done = true; };
    sink.Run();
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_FALSE(sink.Active());
    EXPECT_LE(sink.steps.load(), 4);
}

TEST_F(Pipeline, RestartFromInsideOnDone) {
    int runs = 0;
    // Runs end at counts 3, 6 and 9, so the counter need not be reset between them.
    sink.step = [](int n) { return n % 3 != 0; };
    sink.OnDone = [&](TAcsComponent*) {
        // The first two calls restart the sink and the third does not, which gives three runs. A
        // run must already count as ended when OnDone is called, or Run would do nothing.
        if (++runs < 3) sink.Run();
    };
    sink.Run();
    ASSERT_TRUE(ServeUntil([&] { return runs == 3 && !sink.Active(); }));
    sink.Stop();
    EXPECT_EQ(source.beginCalls, 3);
}

// Status is 1 while running and 2 while paused. No step function is set, so the run cannot end by
// itself between the checks.
TEST_F(Pipeline, PauseAndResume) {
    bool done = false;
    sink.OnDone = [&](TAcsComponent*) { done = true; };
    sink.Run();
    sink.Pause();
    EXPECT_EQ(sink.Status(), 2);
    sink.Resume();
    EXPECT_EQ(sink.Status(), 1);
    sink.Pause();
    sink.Stop(); // a paused run ends too
    EXPECT_TRUE(done);
}

TEST_F(Pipeline, FailureInAStepEndsTheRunThroughHandleException) {
    std::string message;
    std::thread::id failThread;
    bool done = false;
    sink.step = [](int n) -> bool {
        if (n == 2) throw EAcsException("device on fire");
        return true;
    };
    sink.OnThreadException = [&](TAcsComponent* sender, const std::exception& e) {
        EXPECT_EQ(sender, &sink);
        // The text is copied because the exception does not outlive its handling on the output
        // thread. The test reads it only after OnDone has come through the main thread.
        message = e.what();
        failThread = std::this_thread::get_id();
    };
    sink.OnDone = [&](TAcsComponent*) { done = true; };
    sink.Run();
    ASSERT_TRUE(ServeUntil([&] { return done; }));
    EXPECT_EQ(message, "device on fire");
    EXPECT_NE(failThread, std::this_thread::get_id());
    EXPECT_FALSE(sink.Active());
    EXPECT_EQ(sink.closeCalls, 1); // by HandleException; EndOutput found the run already ended
    EXPECT_EQ(source.endCalls, 1);
}

TEST_F(Pipeline, SourceRemovedWhileIdleClearsInput) {
    auto other = std::make_unique<PatternSource>(10);
    sink.SetInput(other.get());
    // Destroying a source must make the sink forget it; otherwise Input would dangle and Run would
    // use a dead object in place of raising.
    other.reset();
    EXPECT_EQ(sink.Input(), nullptr);
    EXPECT_THROW(sink.Run(), EAcsException);
}

TEST_F(Pipeline, ExchangingTheSourceDuringARun) {
    PatternSource second(-1);
    sink.OnProgress = [](TAcsComponent*) {};
    sink.Run();
    ASSERT_TRUE(ServeUntil([&] { return sink.steps.load() > 2; }));
    // When SetInput returns, the old source has been ended and the new one begun, though the
    // output thread keeps running. The wait for delivered bytes then shows that it reads from the
    // new source.
    sink.SetInput(&second);
    EXPECT_EQ(second.beginCalls, 1);
    EXPECT_EQ(source.endCalls, 1);
    ASSERT_TRUE(ServeUntil([&] { return second.Delivered() > 0; }));
    // The second source is local and is destroyed before the fixture's sink, so the run is stopped
    // while it still exists.
    sink.Stop();
    EXPECT_EQ(second.endCalls, 1);
}

TEST(AcsSource, PositionTimeAndBusy) {
    struct Fixed : TAcsCustomInput {
        int rate = 8000;
        int BitsPerSample() override { return 8; }
        int Channels() override { return 1; }
        int SampleRate() override { return rate; }
        void SetPosition(int p) { position_ = p; }
    } src;
    src.SetPosition(4000);
    // At 8 bits mono one byte is one sample, so position 4000 at 8000 Hz is 0.5 s. A rate of zero
    // gives 0.0 and no division by zero.
    EXPECT_DOUBLE_EQ(src.PositionTime(), 0.5);
    src.rate = 0;
    EXPECT_DOUBLE_EQ(src.PositionTime(), 0.0);
    src.BeginStream();
    try {
        src.BeginStream();
        ADD_FAILURE() << "no exception";
    } catch (const EAcsException& e) {
        EXPECT_STREQ(e.what(), "The component is busy");
    }
    // Reset clears the busy state left by the first BeginStream, with no EndStream call needed.
    src.Reset();
    EXPECT_FALSE(src.Busy());
    EXPECT_EQ(ChannelNotAvailableText(3), "Channel 3 is not available");
}
