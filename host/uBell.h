#pragma once
// The bell generator behind the cmd names "kaneinit" and "kane": two sine oscillators with
// feedback frequency modulation under an attack/decay envelope, in 32-bit fixed point where
// 8388608 (2^23) stands for 1.0. Products are taken in 64 bits; everything else wraps at 32 bits
// like the original integer code, so the sample sequence is bit-exact across platforms.

#include <cstdint>

namespace nelvora::host {

inline constexpr int32_t kBellOne = 8388608; // 1.0 in the bell's fixed-point scale

// One resonator: the sine s0, its quadrature partner s1, the frequency coefficient k
// (2 sin(pi f / rate) scaled by 2^23) and amp, the value s1 starts from.
struct TBellResonator {
    int32_t s0 = 0;
    int32_t s1 = 0;
    int32_t k = 0;
    int32_t amp = 0;
};

// Bell state. Zero-initialised it yields silence: BellNext returns 0 until the first BellInit.
struct TBellState {
    TBellResonator r1; // first partial, 3000 Hz
    TBellResonator r2; // second partial, 1180 Hz
    int32_t env = 0;   // -2^23 .. -1 while attacking, 0 .. 2^23-1 while decaying
    int32_t attack = 0;
    int32_t decay = 0;
    int32_t out = 0; // last summed oscillator output, fed back as modulation
    int32_t shift1 = 0;
    int32_t shift2 = 0;
    double rate = 44100.0; // the rate of the last set-up

    // Prepares the bell for `rate` Hz; the oscillators restart at the next Next().
    // A rate below 1 Hz has no meaning for the oscillators and raises EZeroDivide (rate 0) or
    // EInvalidOp (negative), as the floating set-up would under the host's FPU settings.
    void Init(int32_t sampleRate);
    // The next sample, full scale +-8388608.
    int32_t Next();
};

// (a * b) / 2^23 truncated toward zero, as a 32-bit value.
constexpr int32_t MulQ(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<int64_t>(a) * b / kBellOne);
}

// The process-wide bell that scripts reach through cmd.
TBellState& Bell();
void BellInit(int32_t sampleRate);
int32_t BellNext();

} // namespace nelvora::host
