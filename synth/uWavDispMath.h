#pragma once
// The waveform view's arithmetic and sample history, free of any drawing toolkit so that it can
// be tested on its own. The drawing side (synth/view/uWavDisp.h) paints what these compute.
//
// The view shows three layers on a box W pixels wide and H high over a history of N samples:
// an overview compressing the whole history into W columns, a cursor column with a readout of the
// sample under it, and a one-pixel-per-sample detail trace of the W samples from `start`.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nelvora {

// Where the detail stretch starts and where the cursor stands, for one paint.
struct TWavDispLayout {
    std::int32_t span = 0;    // max(W, N - W): the overview's scale, in samples per W columns
    std::int32_t start = 0;   // first sample of the detail trace
    std::int32_t cursorX = 0; // the cursor column, normalised onto the overview's scale
    std::int32_t sample = 0;  // the sample under the cursor: cursorX + start
    bool hasCursor = false;   // that sample exists (sample < N); otherwise no cursor is drawn
};

// Mouse column X on a box of width W (W >= 1) over N samples.
TWavDispLayout WavDispLayout(std::int32_t width, std::int32_t count, std::int32_t x);

// Row of a sample value in a box H pixels high: mid - (v * H) / 65536, truncated toward zero.
// Full scale reaches about half the height above or below the middle row (mid = H / 2).
std::int32_t WavDispY(std::int32_t value, std::int32_t height);

// The cursor readout "%d:%4.1fms,%d": sample index, its time in milliseconds at the sample rate,
// and its value. "4000:500.0ms,123" at 8000 Hz.
std::string WavDispReadout(std::int32_t sample, std::int32_t sampleRate, std::int32_t value);

// The overview: for each column j from 0 (while j < W and samples remain) the lowest and highest
// value of the stretch of history that the column covers. With N at most 2W each column spans
// two neighbouring samples; with a longer history about (N - W) / W samples, so the whole history
// always fits.
struct TWavDispColumn {
    std::int16_t lo;
    std::int16_t hi;
};
std::vector<TWavDispColumn> WavDispOverview(std::span<const std::int16_t> history,
                                            std::int32_t width, std::int32_t span);

// The samples handed to the audio output during the current run, oldest first, up to a capacity
// fixed at the view reset (ten seconds at the sample rate). Storing never allocates: the room is
// reserved at the reset, and its pages are touched only as samples arrive (a short take does not
// pay for ten seconds of zeros).
class TWavDispHistory {
public:
    static constexpr std::int32_t kSeconds = 10;
    // Bounds the allocation whatever rate a script asks for (ten seconds at 1.6 MHz).
    static constexpr std::int32_t kMaxCapacity = 1 << 24;

    TWavDispHistory() = default;
    virtual ~TWavDispHistory() = default;
    TWavDispHistory(const TWavDispHistory&) = delete;
    TWavDispHistory& operator=(const TWavDispHistory&) = delete;

    // The view reset's history part: empty, with room for ten seconds at sampleRate.
    void ResetHistory(std::int32_t sampleRate);

    // Appends a block. A full history takes nothing; a block that does not fit is cut where the
    // history fills up, and then no repaint is requested. Otherwise RequestRepaint is called.
    void AddSamples16(std::span<const std::int16_t> samples);
    // The same with, for each sample, the call site that produced it (an index the producer
    // hands out; 0 unknown), kept beside the sample for as long as the take is.
    void AddSamples16(std::span<const std::int16_t> samples, std::span<const std::uint16_t> sites);
    // 8-bit unsigned samples (128 is zero), each stored as b * 256 - 32768.
    void AddSamples8(std::span<const std::uint8_t> samples,
                     std::span<const std::uint16_t> sites = {});

    std::span<const std::int16_t> Samples() const { return History; }
    std::size_t Count() const { return History.size(); }
    std::size_t Capacity() const { return FCapacity; }
    // The call site of a stored sample (0 when unknown or out of range).
    std::uint16_t SiteOf(std::size_t sample) const {
        return sample < Count() && sample < Sites.size() ? Sites[sample] : 0;
    }
    std::int32_t SampleRate() const { return FSampleRate; }

protected:
    // Asked after a block has been stored; the drawing side schedules a repaint.
    virtual void RequestRepaint() {}
    // Copies the sites of the next n samples (before they are stored).
    void StoreSites(std::span<const std::uint16_t> sites, std::size_t n);

    std::int32_t FSampleRate = 0;
    std::int32_t CursorX = 0;
    std::vector<std::int16_t> History; // the stored samples; room reserved for FCapacity
    std::vector<std::uint16_t> Sites;  // beside History, once a producer hands out sites
    std::size_t FCapacity = 0;
};

} // namespace nelvora
