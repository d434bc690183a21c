#include "uWavDispMath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nelvora;

namespace {

struct CountingHistory : TWavDispHistory {
    int repaints = 0;
    void RequestRepaint() override { ++repaints; }
};

} // namespace

TEST(WavDispMath, LayoutAndReadoutForMousePositions) {
    struct Case {
        std::int32_t w, h, n, x;
        std::int32_t span, start, cursorX;
        std::string readout; // empty: no cursor is drawn
    };
    const Case cases[] = {
        // A short history: the detail starts at 0 whatever the mouse, the cursor snaps to 0.
        {400, 145, 300, 0, 400, 0, 0, "0: 0.0ms,0"},
        {400, 145, 300, 200, 400, 0, 0, "0: 0.0ms,0"},
        {400, 145, 300, 399, 400, 0, 0, "0: 0.0ms,0"},
        // A long history: the mouse picks the stretch in proportion.
        {400, 145, 10400, 200, 10000, 5000, 200, "5200:650.0ms,5200"},
        {400, 145, 10400, 399, 10000, 9975, 399, "10374:1296.8ms,10374"},
        // Dragged to or past the right edge: the newest W samples, and no cursor.
        {400, 145, 10400, 400, 10000, 10000, 400, ""},
        {400, 145, 11400, 400, 11000, 11000, 400, ""},
        {400, 145, 10400, 5000, 10000, 10000, 400, ""},
        // Dragged left of the box.
        {400, 145, 10400, -30, 10000, 0, 0, "0: 0.0ms,0"},
        // Empty history.
        {400, 145, 0, 50, 400, 0, 0, ""},
        // A one-pixel box.
        {1, 145, 5, 0, 4, 0, 0, "0: 0.0ms,0"},
        // A wide box over the largest history: no 32-bit overflow.
        {4000, 145, 1 << 24, 3999, 16773216, 16769022, 3998, "16773020:2096627.5ms,-4196"},
        // No width: nothing is drawn.
        {0, 145, 100, 10, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W=" << c.w << " N=" << c.n << " X=" << c.x);
        const TWavDispLayout l = WavDispLayout(c.w, c.n, c.x);
        EXPECT_EQ(l.span, c.span);
        EXPECT_EQ(l.start, c.start);
        EXPECT_EQ(l.cursorX, c.cursorX);
        EXPECT_EQ(l.sample, l.cursorX + l.start);
        // Every sample of the history holds its own index, wrapping at 16 bits.
        const std::string readout =
            l.hasCursor ? WavDispReadout(l.sample, 8000, static_cast<std::int16_t>(l.sample))
                        : std::string();
        EXPECT_EQ(readout, c.readout);
    }
}

TEST(WavDispMath, FollowsNewestSamplesAtRightEdge) {
    // With the cursor at the right edge each new block moves the detail to the newest W samples.
    TWavDispLayout l = WavDispLayout(400, 10400, 400);
    EXPECT_EQ(l.start, 10000);
    l = WavDispLayout(400, 11400, l.cursorX);
    EXPECT_EQ(l.start, 11000);
    EXPECT_EQ(l.cursorX, 400);
    EXPECT_FALSE(l.hasCursor);
}

TEST(WavDispMath, ReadoutFormat) {
    EXPECT_EQ(WavDispReadout(4000, 8000, 123), "4000:500.0ms,123");
    EXPECT_EQ(WavDispReadout(40, 8000, -5), "40: 5.0ms,-5");
    EXPECT_EQ(WavDispReadout(441000, 44100, -32768), "441000:10000.0ms,-32768");
    EXPECT_EQ(WavDispReadout(7, 0, 1), "7: 0.0ms,1"); // no rate: no time rather than a fault
}

TEST(WavDispMath, RowOfSampleValue) {
    EXPECT_EQ(WavDispY(32767, 145), 0); // mid 72, 72 pixels above it
    EXPECT_EQ(WavDispY(-32768, 145), 144);
    EXPECT_EQ(WavDispY(0, 145), 72);
    EXPECT_EQ(WavDispY(16384, 145), 36);
    EXPECT_EQ(WavDispY(-1, 145), 72);                  // truncation toward zero
    EXPECT_EQ(WavDispY(32767, 100000), 50000 - 49998); // no 32-bit overflow
}

TEST(WavDispMath, OverviewColumnsCoverTheirStretch) {
    const std::vector<std::int16_t> shortHistory = {1, 5, -3, 2};
    // N <= 2W: each column spans two neighbouring samples.
    auto columns = WavDispOverview(shortHistory, 4, 4);
    ASSERT_EQ(columns.size(), 4u);
    const std::pair<int, int> expected[] = {{1, 5}, {-3, 5}, {-3, 2}, {2, 2}};
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(columns[j].lo, expected[j].first) << j;
        EXPECT_EQ(columns[j].hi, expected[j].second) << j;
    }
    // Fewer samples than columns: one column per sample, and no more.
    EXPECT_EQ(WavDispOverview(shortHistory, 400, 400).size(), 4u);

    // N = 12 over W = 4 (span 8): each column spans (N - W) / W = 2 samples plus its neighbour.
    const std::vector<std::int16_t> longHistory = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    columns = WavDispOverview(longHistory, 4, 8);
    ASSERT_EQ(columns.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(columns[j].lo, 2 * j) << j;
        EXPECT_EQ(columns[j].hi, 2 * j + 2) << j;
    }
    EXPECT_TRUE(WavDispOverview({}, 400, 400).empty());
}

TEST(WavDispHistory, StoresUntilFullAndRepaintsOnlyWholeBlocks) {
    CountingHistory h;
    h.ResetHistory(1); // room for ten samples
    ASSERT_EQ(h.Capacity(), 10u);
    const std::int16_t block[] = {1, 2, 3, 4, 5, 6};
    h.AddSamples16(block);
    EXPECT_EQ(h.Count(), 6u);
    EXPECT_EQ(h.repaints, 1);

    // The history fills in the middle of the block: the rest is dropped, no repaint.
    h.AddSamples16(block);
    EXPECT_EQ(h.Count(), 10u);
    EXPECT_EQ(h.repaints, 1);
    EXPECT_EQ(h.Samples()[9], 4);

    // Already full: nothing changes and no repaint is asked for.
    h.AddSamples16(block);
    const std::uint8_t bytes[] = {0};
    h.AddSamples8(bytes);
    EXPECT_EQ(h.Count(), 10u);
    EXPECT_EQ(h.repaints, 1);

    // A reset empties the history; a block that fills it exactly still repaints.
    h.ResetHistory(1);
    const std::int16_t exact[10] = {};
    h.AddSamples16(exact);
    EXPECT_EQ(h.Count(), 10u);
    EXPECT_EQ(h.repaints, 2);
}

TEST(WavDispHistory, KeepsEachSamplesCallSite) {
    CountingHistory h;
    h.ResetHistory(1); // room for ten samples
    const std::int16_t block[] = {1, 2, 3, 4};
    const std::uint16_t sites[] = {7, 8, 9, 10};
    h.AddSamples16(block);                            // samples 0-3: no sites
    h.AddSamples16(block, std::span(sites).first(2)); // 4-7: sites for the first two only
    h.AddSamples16(block, sites);                     // 8-9 fit, 10-11 are cut
    const std::uint16_t expected[] = {0, 0, 0, 0, 7, 8, 0, 0, 7, 8, 0};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(h.SiteOf(i), expected[i]) << "sample " << i;
    // A reset forgets them.
    h.ResetHistory(1);
    h.AddSamples16(block);
    EXPECT_EQ(h.SiteOf(0), 0);
}

TEST(WavDispHistory, ConvertsEightBitSamples) {
    CountingHistory h;
    h.ResetHistory(8000);
    EXPECT_EQ(h.Capacity(), 80000u);
    const std::uint8_t bytes[] = {0, 128, 255, 129};
    h.AddSamples8(bytes);
    ASSERT_EQ(h.Count(), 4u);
    EXPECT_EQ(h.Samples()[0], -32768);
    EXPECT_EQ(h.Samples()[1], 0);
    EXPECT_EQ(h.Samples()[2], 32512);
    EXPECT_EQ(h.Samples()[3], 256);
    EXPECT_EQ(h.repaints, 1);
}

TEST(WavDispHistory, CapacityFollowsRateWithinBounds) {
    CountingHistory h;
    h.ResetHistory(44100);
    EXPECT_EQ(h.Capacity(), 441000u);
    EXPECT_EQ(h.SampleRate(), 44100);
    h.ResetHistory(-8000); // a nonsense rate from a script holds nothing
    EXPECT_EQ(h.Capacity(), 0u);
    const std::int16_t one[] = {1};
    h.AddSamples16(one);
    EXPECT_EQ(h.Count(), 0u);
    h.ResetHistory(2'000'000'000); // ten times this does not fit 32 bits
    EXPECT_EQ(h.Capacity(), static_cast<std::size_t>(TWavDispHistory::kMaxCapacity));
}
