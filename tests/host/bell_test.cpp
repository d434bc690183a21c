#include "uBell.h"
#include "uHostErrors.h"

#include <gtest/gtest.h>

#include <vector>

using namespace nelvora::host;

namespace {

std::vector<int32_t> Take(TBellState& bell, int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(bell.Next());
    return out;
}

} // namespace

TEST(Bell, SetUpFollowsTheRate) {
    struct Case {
        int32_t rate, attack, decay, k1, amp1, k2, amp2;
    };
    for (const Case& c : {Case{44100, 8192, 512, 3558291, 6148325, 1408645, 2089747},
                          Case{8000, 1486, 92, 15500126, 2407636, 7499057, 1875996}}) {
        SCOPED_TRACE(c.rate);
        TBellState bell;
        bell.Init(c.rate);
        EXPECT_EQ(bell.attack, c.attack);
        EXPECT_EQ(bell.decay, c.decay);
        EXPECT_EQ(bell.r1.k, c.k1);
        EXPECT_EQ(bell.r1.amp, c.amp1);
        EXPECT_EQ(bell.r2.k, c.k2);
        EXPECT_EQ(bell.r2.amp, c.amp2);
        EXPECT_EQ(bell.env, -kBellOne);
        EXPECT_EQ(bell.rate, c.rate);
    }
}

// Reference values computed by an independent implementation of the fixed-point steps
// (arbitrary-precision integers with explicit truncation and 32-bit wrap-around).
TEST(Bell, FirstSamplesAfterInit) {
    TBellState bell;
    bell.Init(8000);
    EXPECT_EQ(Take(bell, 12), (std::vector<int32_t>{0, -1208, 1891, 720, -7393, 1246, 6761, -16600,
                                                    6733, 26998, -101513, -121484}));
    TBellState bell44;
    bell44.Init(44100);
    EXPECT_EQ(Take(bell44, 8),
              (std::vector<int32_t>{0, 5389, 13923, 21668, 24526, 20135, 8861, -6641}));
}

TEST(Bell, AttackThenDecay) {
    TBellState bell;
    bell.Init(44100);
    Take(bell, 1023);
    EXPECT_EQ(bell.env, -8192); // the attack lasts exactly 1024 samples at 44100 Hz
    bell.Next();
    EXPECT_EQ(bell.env, 0);
    // Decay: env grows by decay * (1 - env) + 1 per sample and stops one below full scale.
    bell.Next();
    EXPECT_EQ(bell.env, 513);
    EXPECT_EQ(Take(bell, 10),
              (std::vector<int32_t>{-105181, -2797260, -4797163, -5918194, -6103647, -5390165,
                                    -3897195, -1839294, 454991, 2547366}));
    Take(bell, 200000);
    EXPECT_EQ(bell.env, kBellOne - 1);
    const int32_t last = bell.Next();
    EXPECT_EQ(last, bell.out / kBellOne); // gain 1/2^23: the bell has died away

    bell.Init(8000); // slower envelope in samples: 5646 attack steps of 1486
    Take(bell, 5645);
    EXPECT_EQ(bell.env, -138);
    bell.Next();
    EXPECT_EQ(bell.env, 1348);
}

TEST(Bell, SilentBeforeInitAndRepeatedInitActsOnce) {
    TBellState fresh;
    for (int32_t v : Take(fresh, 100))
        EXPECT_EQ(v, 0);

    TBellState once, twice;
    once.Init(8000);
    twice.Init(8000);
    twice.Init(8000);
    EXPECT_EQ(Take(once, 300), Take(twice, 300));
}

TEST(Bell, ReInitRestartsTheStrike) {
    TBellState bell;
    bell.Init(8000);
    const std::vector<int32_t> first = Take(bell, 5);
    Take(bell, 50);
    bell.Init(8000); // oscillators restart; only the feedback value `out` carries over
    EXPECT_EQ(bell.Next(), 0);
    EXPECT_NE(bell.out, 0);
    EXPECT_EQ(first[0], 0);
}

TEST(Bell, RateBelowOneIsAMathError) {
    TBellState bell;
    EXPECT_THROW(bell.Init(0), EZeroDivide);
    EXPECT_THROW(bell.Init(-8000), EInvalidOp);
    EXPECT_EQ(bell.Next(), 0); // state untouched
}
