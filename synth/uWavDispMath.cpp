/*
 * Computes what a waveform box has to show and keeps the samples it shows. WavDispLayout maps a
 * mouse column to a stretch of the history, and its span is the scale WavDispOverview expects.
 * TWavDispHistory has to be reset before it stores anything, since its capacity starts at 0. Each
 * block is then cut to the room left, with call sites kept in a parallel vector whose indices
 * match the samples.
 */
#include "uWavDispMath.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace nelvora {

// With width 100, count 1000 and x 50, span is 900, start 450, cursorX 50 and sample 500. A width
// below 1 returns the empty layout, which also keeps the divisions valid.
TWavDispLayout WavDispLayout(std::int32_t width, std::int32_t count, std::int32_t x) {
    TWavDispLayout l;
    if (width < 1) return l;
    const std::int64_t w = width, n = std::max<std::int32_t>(count, 0);
    const std::int64_t span = std::max(w, n - w);
    // 64-bit products: a wide box over a long history overflows 32 bits.
    std::int64_t start = (static_cast<std::int64_t>(x) * span) / w;
    // The detail trace may not run past the last sample; a history shorter than the box makes this
    // negative, and the next line brings it back to 0.
    if (start + w > n) start = n - w;
    if (start < 0) start = 0; // also for a mouse left of the box
    l.span = static_cast<std::int32_t>(span);
    l.start = static_cast<std::int32_t>(start);
    l.cursorX = static_cast<std::int32_t>((start * w) / span);
    l.sample = l.cursorX + l.start;
    l.hasCursor = l.sample < n;
    return l;
}

// Rows count downwards, so positive values are subtracted: in a height of 100, 16384 lands on row
// 25.
std::int32_t WavDispY(std::int32_t value, std::int32_t height) {
    const std::int32_t mid = height / 2;
    return mid - static_cast<std::int32_t>((static_cast<std::int64_t>(value) * height) / 65536);
}

std::string WavDispReadout(std::int32_t sample, std::int32_t sampleRate, std::int32_t value) {
    // The time is kept in single precision, as the readout has always shown it.
    const float ms = sampleRate > 0 ? static_cast<float>(sample * 1000.0 / sampleRate) : 0.0f;
    char text[64];
    std::snprintf(text, sizeof text, "%d:%4.1fms,%d", sample, static_cast<double>(ms), value);
    return text;
}

std::vector<TWavDispColumn> WavDispOverview(std::span<const std::int16_t> history,
                                            std::int32_t width, std::int32_t span) {
    std::vector<TWavDispColumn> columns;
    if (width < 1 || span < 1) return columns;
    const std::size_t n = history.size();
    columns.reserve(static_cast<std::size_t>(std::min<std::size_t>(width, n)));
    std::int64_t a = 0;
    std::size_t i = 0;
    for (std::int32_t j = 0; j < width && i < n; ++j) {
        std::int16_t lo = history[i], hi = history[i];
        // Each sample adds width and each column takes off span, so the remainder carries over:
        // width 100 and span 250 advance by 3, 2, 3, 2 samples. The sample that ends a column also
        // begins the next, so neighbouring ranges share a value.
        while (a < span) {
            a += width;
            if (++i >= n) break;
            lo = std::min(lo, history[i]);
            hi = std::max(hi, history[i]);
        }
        a -= span;
        columns.push_back({lo, hi});
    }
    return columns;
}

void TWavDispHistory::ResetHistory(std::int32_t sampleRate) {
    FSampleRate = sampleRate;
    // Multiplied in 64 bits before clamping: 8000 Hz gives 80000 samples, and a negative rate
    // gives no room.
    const std::int64_t capacity =
        std::clamp<std::int64_t>(std::int64_t{kSeconds} * sampleRate, 0, kMaxCapacity);
    FCapacity = static_cast<std::size_t>(capacity);
    History.clear();
    History.reserve(FCapacity);
    Sites.clear();
}

// Has to run before the samples are stored, because Count() is then the index of the first new
// one. Sites missing at the end of a block read as 0 and are filled in by the next call that
// brings sites.
void TWavDispHistory::StoreSites(std::span<const std::uint16_t> sites, std::size_t n) {
    if (sites.empty()) return;
    Sites.reserve(FCapacity);
    // Samples stored earlier without sites have none (0).
    Sites.resize(Count(), 0);
    Sites.insert(Sites.end(), sites.begin(), sites.begin() + std::min(n, sites.size()));
}

void TWavDispHistory::AddSamples16(std::span<const std::int16_t> samples,
                                   std::span<const std::uint16_t> sites) {
    // Uses the same cut as the sample overload, so sites stop where the samples do.
    StoreSites(sites, std::min(FCapacity - Count(), samples.size()));
    AddSamples16(samples);
}

void TWavDispHistory::AddSamples16(std::span<const std::int16_t> samples) {
    // Cannot wrap below zero, since no block is stored beyond the room left.
    const std::size_t room = FCapacity - Count();
    if (room == 0) return;
    const std::size_t n = std::min(room, samples.size());
    History.insert(History.end(), samples.begin(), samples.begin() + n);
    if (n < samples.size()) return; // filled up in the middle of the block
    RequestRepaint();
}

void TWavDispHistory::AddSamples8(std::span<const std::uint8_t> samples,
                                  std::span<const std::uint16_t> sites) {
    const std::size_t room = FCapacity - Count();
    if (room == 0) return;
    const std::size_t n = std::min(room, samples.size());
    StoreSites(sites, n);
    // Maps 0 to -32768, 128 to 0 and 255 to 32512.
    std::transform(samples.begin(), samples.begin() + n, std::back_inserter(History),
                   [](std::uint8_t b) { return static_cast<std::int16_t>(b * 256 - 32768); });
    if (n < samples.size()) return;
    RequestRepaint();
}

} // namespace nelvora
