/*
 * Each strike is synthesised one sample per call. Setting up turns two frequencies into
 * fixed-point coefficients and rewinds the envelope; every later call steps both oscillators,
 * scales their sum by the envelope and then advances it. The unscaled sum is kept to modulate both
 * oscillators on the next call. The free functions share one static state, so initialising again
 * restarts the same bell.
 */
#include "uBell.h"

#include "uHostErrors.h"

#include <algorithm>
#include <cmath>

namespace nelvora::host {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// 32-bit wrap-around addition: the fixed-point code relies on plain machine arithmetic.
constexpr int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Round to nearest, ties to even (the FPU's default mode), into 32 bits.
int32_t RoundEven(double v) {
    return static_cast<int32_t>(std::nearbyint(v));
}

void SetUp(TBellResonator& r, double freq, double amplitude, double rate) {
    const double w = kTwoPi * freq / rate;
    r.k = RoundEven(std::sin(w / 2) * 2 * kBellOne);
    r.amp = RoundEven(std::cos(w / 2) * amplitude);
}

int32_t Step(TBellResonator& r, int32_t modulation) {
    const int32_t c = Add(MulQ(r.k, modulation), r.k);
    // The s0 update below must use this new s1; taking the old one would make the amplitude grow
    // with every step.
    r.s1 = Sub(r.s1, MulQ(r.s0, c));
    r.s0 = Add(MulQ(r.s1, c), r.s0);
    return r.s0;
}

} // namespace

void TBellState::Init(int32_t sampleRate) {
    if (sampleRate == 0) throw EZeroDivide();
    if (sampleRate < 0) throw EInvalidOp();
    rate = sampleRate;
    SetUp(r1, 3000, 6291456, rate); // 0.75
    SetUp(r2, 1180, 2097152, rate); // 0.25
    shift1 = 3;
    shift2 = 4;
    // At 44100 Hz this is 8192, so env climbs from -8388608 to 0 in 1024 samples.
    attack = static_cast<int32_t>(int64_t{sampleRate} * 8192 / 44100);
    decay = static_cast<int32_t>(int64_t{sampleRate} * 512 / 44100);
    env = -kBellOne; // `out` keeps its value: the feedback carries over into the next strike
}

int32_t TBellState::Next() {
    if (env == -kBellOne) {
        r1.s0 = 0;
        r1.s1 = r1.amp;
        r2.s0 = 0;
        r2.s1 = r2.amp;
    }
    const int32_t o1 = Step(r1, out / (int32_t{1} << shift1));
    const int32_t o2 = Step(r2, out / (int32_t{1} << shift2));
    const int32_t sum = Add(o1, o2);
    out = sum;
    if (env < 0) {
        const int32_t result = MulQ(sum, env + kBellOne);
        env = Add(env, attack);
        return result;
    }
    const int32_t g = kBellOne - env;
    const int32_t result = MulQ(sum, g);
    // With decay 512, a full gain of 8388608 moves env by 513. The added 1 keeps env moving once
    // the product truncates to 0, and the cap keeps the gain at 1 or more.
    env = static_cast<int32_t>(std::min<int64_t>(int64_t{env} + MulQ(decay, g) + 1, kBellOne - 1));
    return result;
}

TBellState& Bell() {
    static TBellState state;
    return state;
}

void BellInit(int32_t sampleRate) {
    Bell().Init(sampleRate);
}
int32_t BellNext() {
    return Bell().Next();
}

} // namespace nelvora::host
