#include "Exceptions.h"
#include "Format.h"

#include <gtest/gtest.h>

#include <vector>

using nelvora::Format;
using nelvora::FormatArg;

namespace {

struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, Formats) {
    const auto& c = GetParam();
    EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FormatTable,
    ::testing::Values(
        FormatCase{"%d", {42}, "42"}, FormatCase{"%d", {-7}, "-7"},
        FormatCase{"%5d|", {42}, "   42|"}, FormatCase{"%-5d|", {42}, "42   |"},
        FormatCase{"%.4d", {-42}, "-0042"}, FormatCase{"%d", {2147483647LL * 3}, "6442450941"},
        FormatCase{"%u", {-1}, "4294967295"}, FormatCase{"%x", {255}, "FF"},
        FormatCase{"%.4x", {255}, "00FF"}, FormatCase{"%x", {-1}, "FFFFFFFF"},
        FormatCase{"%f", {3.14159}, "3.14"}, FormatCase{"%5.3f", {1.0}, "1.000"},
        FormatCase{"%5.3f", {0.5}, "0.500"}, FormatCase{"%8.3f|", {-2.5}, "  -2.500|"},
        FormatCase{"%.0f", {2.4}, "2"}, FormatCase{"%n", {1234567.891}, "1,234,567.89"},
        FormatCase{"%e", {1234.5}, "1.23450000000000E+003"},
        FormatCase{"%.3e", {-0.00125}, "-1.25E-003"}, FormatCase{"%g", {1234.5}, "1234.5"},
        FormatCase{"%g", {0.1}, "0.1"}, FormatCase{"%g", {1e20}, "1E+20"},
        FormatCase{"%g", {100.0}, "100"}, FormatCase{"%s", {"abc"}, "abc"},
        FormatCase{"%5s|", {"ab"}, "   ab|"}, FormatCase{"%-5s|", {"ab"}, "ab   |"},
        FormatCase{"%.2s", {"abcdef"}, "ab"}, FormatCase{"%s", {'x'}, "x"},
        FormatCase{"%s", {"日本"}, "日本"}, FormatCase{"100%%", {}, "100%"},
        FormatCase{"%*d|", {4, 7}, "   7|"}, FormatCase{"%.*f", {1, 2.25}, "2.2"},
        FormatCase{"%1:s %0:s", {"a", "b"}, "b a"}, FormatCase{"%f", {1.0 / 0.0}, "INF"},
        FormatCase{"処理時間%5.3f秒で%dサンプル分(%5.3f秒)処理  ",
                   {0.25, 8000, 1.0},
                   "処理時間0.250秒で8000サンプル分(1.000秒)処理  "},
        FormatCase{"fs=%d,bufsize=%d", {8000, 16384}, "fs=8000,bufsize=16384"}));

TEST(Format, ArgumentsThatDoNotSuitTheDirectiveAreConvertErrors) {
    struct Bad {
        const char* format;
        std::vector<FormatArg> args;
    };
    for (const auto& b : std::vector<Bad>{{"%d", {1.5}},
                                          {"%f", {1}},
                                          {"%s", {3}},
                                          {"%d", {}},
                                          {"%d %d", {1}},
                                          {"%q", {1}},
                                          {"abc%", {}}})
        EXPECT_THROW(Format(b.format, b.args), nelvora::EConvertError) << b.format;
}

} // namespace
