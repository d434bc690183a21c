#include "host_fakes.h"
#include "uHostErrors.h"
#include "uIIR.h"
#include "uPSValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <vector>

using namespace nelvora;
using namespace nelvora::host;
using namespace nelvora::host::testing;

namespace {

// The script's record "xs,ys:Integer; y,b,x,a:array of Extended", packed, placed one byte off
// an aligned address as a packed record inside a larger one may be.
class FilterRecord {
public:
    FilterRecord() { std::memset(storage_, 0, sizeof storage_); }
    ~FilterRecord() {
        for (std::size_t off : {8, 16, 24, 32})
            ps::RawArray::release(Field(off), nullptr);
    }
    std::int32_t* v() { return reinterpret_cast<std::int32_t*>(base()); }
    std::int32_t xs() { return ps::ld<std::int32_t>(base()); }
    std::int32_t ys() { return ps::ld<std::int32_t>(base() + 4); }
    std::vector<double> y() { return Values(8); }
    std::vector<double> b() { return Values(16); }
    std::vector<double> x() { return Values(24); }
    std::vector<double> a() { return Values(32); }
    void SetB(std::initializer_list<double> v) { Set(16, v); }
    void SetA(std::initializer_list<double> v) { Set(32, v); }
    void* Field(std::size_t off) { return ps::ld<void*>(base() + off); }

    void Init(std::int32_t xs, std::int32_t ys, std::vector<double> yi) {
        IIRinit(v(), xs, ys, yi.data(), static_cast<std::int64_t>(yi.size()) - 1);
    }

private:
    std::byte* base() { return storage_ + 1; }
    std::vector<double> Values(std::size_t off) {
        auto* p = static_cast<double*>(Field(off));
        return std::vector<double>(p, p + ps::RawArray::length(p));
    }
    void Set(std::size_t off, std::initializer_list<double> v) {
        auto* p = static_cast<double*>(Field(off));
        ASSERT_EQ(ps::RawArray::length(p), static_cast<std::int64_t>(v.size()));
        std::copy(v.begin(), v.end(), p);
    }
    alignas(8) std::byte storage_[48];
};

std::vector<double> Steps(FilterRecord& d, std::initializer_list<double> inputs) {
    std::vector<double> out;
    for (double u : inputs)
        out.push_back(IIR(d.v(), u));
    return out;
}

} // namespace

TEST(IIR, InitSizesAndClears) {
    FilterRecord d;
    d.Init(2, 3, {1, 2});
    EXPECT_EQ(d.xs(), 2);
    EXPECT_EQ(d.ys(), 3);
    EXPECT_EQ(d.y(), (std::vector<double>{1, 2, 0}));
    EXPECT_EQ(d.b(), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(d.x(), (std::vector<double>{0, 0}));
    EXPECT_EQ(d.a(), (std::vector<double>{0, 0}));

    // A second IIRinit keeps a and b as far as the new lengths reach and clears x and y.
    d.SetA({0.5, 0.25});
    d.SetB({1, 2, 3});
    IIR(d.v(), 7);
    d.Init(3, 2, {});
    EXPECT_EQ(d.a(), (std::vector<double>{0.5, 0.25, 0}));
    EXPECT_EQ(d.b(), (std::vector<double>{1, 2}));
    EXPECT_EQ(d.x(), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(d.y(), (std::vector<double>{0, 0}));

    // Initial values beyond ys have no place; yi may be the record's own array.
    d.Init(0, 2, {4, 5, 6});
    EXPECT_EQ(d.y(), (std::vector<double>{4, 5}));
    EXPECT_EQ(d.Field(24), nullptr); // xs = 0: no input arrays
    auto* y = static_cast<double*>(d.Field(8));
    IIRinit(d.v(), 0, 3, y, 1);
    EXPECT_EQ(d.y(), (std::vector<double>{4, 5, 0}));

    EXPECT_THROW(d.Init(-1, 2, {}), EIIRStateError);
}

TEST(IIR, Steps) {
    FilterRecord echo; // each output is the value three steps back
    echo.Init(0, 3, {1, 2, 3});
    echo.SetB({0, 0, 1});
    EXPECT_EQ(Steps(echo, {0, 0, 0, 0, 0, 0, 0}), (std::vector<double>{3, 2, 1, 3, 2, 1, 3}));

    FilterRecord mean; // two-tap moving average with no feedback
    mean.Init(2, 1, {});
    mean.SetA({0.5, 0.5});
    mean.SetB({0});
    EXPECT_EQ(Steps(mean, {2, 4, 6}), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(mean.x(), (std::vector<double>{6, 6}));

    FilterRecord both; // feedback sum and input sum add up
    both.Init(1, 1, {10});
    both.SetA({2});
    both.SetB({0.5});
    EXPECT_EQ(Steps(both, {1, 0}), (std::vector<double>{7, 3.5}));
}

TEST(IIR, UnusableRecordOrUnstableFilterEndsTheScript) {
    FilterRecord none;
    EXPECT_THROW(IIR(none.v(), 0), EIIRStateError); // never initialised

    FilterRecord shrunk;
    shrunk.Init(0, 2, {});
    ps::st<std::int32_t>(reinterpret_cast<std::byte*>(shrunk.v()) + 4, 5); // d.ys := 5
    EXPECT_THROW(IIR(shrunk.v(), 0), EIIRStateError);

    FilterRecord unstable;
    unstable.Init(0, 1, {1e300});
    unstable.SetB({1e10});
    EXPECT_THROW(IIR(unstable.v(), 0), EMathError);
}

// The default lesson: f = 880 Hz, T = 0.3 s at 8000 Hz, a decaying sine from two feedback taps.
TEST(IIR, DefaultLessonThroughIIROut) {
    HostFixture f;
    SetActiveHost(&f.host);
    f.Start();
    const double fs = f.host.cmd("fs");
    const double w = 2 * std::numbers::pi * 880.0 / fs;
    const double r = std::exp(-1.0 / fs / 0.3);
    FilterRecord d;
    d.Init(0, 2, {0, -std::sin(w) * 0x7f00});
    d.SetB({2 * std::cos(w) * r, -r * r});
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(IIROut(d.v(), 0));
    EXPECT_EQ(std::vector<std::int16_t>(f.host.Block16.begin(), f.host.Block16.begin() + 4),
              (std::vector<std::int16_t>{20706, 31896, 28443, 11943}));
    SetActiveHost(nullptr);
    EXPECT_THROW(IIROut(d.v(), 0), std::logic_error);
}
