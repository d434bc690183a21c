/*
 * Checks Format against tables of exact results. A FormatCase holds a format, its arguments and
 * the expected text, and the one parameterised test runs the cases of both instantiations.
 * Conversions that must fail have no expected text, so they stand in a test of their own that
 * looks for EConvertError.
 */
#include "Exceptions.h"
#include "Format.h"

#include <gtest/gtest.h>

#include <vector>

using nelvora::Format;
using nelvora::FormatArg;

namespace {

// The arguments are a list of FormatArg, so one case can mix integers, floating values and
// strings. A bar in a format marks where the field ends and makes trailing padding visible.
struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

// Empty on purpose: it only ties the parameter type to the name that the instantiations refer to.
class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, Formats) {
    const auto& c = GetParam();
    // The format goes into the failure message because the generated test names carry only an
    // index.
    EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

// Precision on an integer pads with zeros after the sign, so -42 under %.4d is -0042. %u and %x
// show -1 as a 32-bit pattern, yet %d prints 2147483647 * 3 in full as 6442450941. A star takes
// its number from the arguments ahead of the value: {4, 7} is width 4, value 7. An index such as
// %1: picks the argument by position, counted from 0.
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
        FormatCase{"%*d|", {4, 7}, "   7|"}, FormatCase{"%.*f", {1, 2.25}, "2.3"},
        FormatCase{"%1:s %0:s", {"a", "b"}, "b a"}, FormatCase{"%f", {1.0 / 0.0}, "INF"},
        FormatCase{"処理時間%5.3f秒で%dサンプル分(%5.3f秒)処理  ",
                   {0.25, 8000, 1.0},
                   "処理時間0.250秒で8000サンプル分(1.000秒)処理  "},
        FormatCase{"fs=%d,bufsize=%d", {8000, 16384}, "fs=8000,bufsize=16384"}));

// A tie of the decimal digits goes away from zero in every floating directive; a value just
// below or above a tie (0.15 is 0.1499999... in binary) rounds to its nearer neighbour.
INSTANTIATE_TEST_SUITE_P(
    TiesAwayFromZero, FormatTable,
    ::testing::Values(FormatCase{"%.0f|%.0f|%.1f|%.2f", {0.5, 2.5, 0.25, 0.125}, "1|3|0.3|0.13"},
                      FormatCase{"%.0f|%.0f|%.2f", {-2.5, -0.5, -0.125}, "-3|-1|-0.13"},
                      FormatCase{"%.0f|%.1f|%.1f", {9.5, 99.95, 0.15}, "10|100.0|0.1"},
                      FormatCase{"%.1f|%.1f",
                                 {1125899906842624.25, 0.35000000000000003},
                                 "1125899906842624.3|0.4"},
                      FormatCase{"%5.3f", {0.0625}, "0.063"}, FormatCase{"%.2f", {1.0}, "1.00"},
                      FormatCase{"%.1e|%.1e|%.2e", {2.5, -0.25, 0.125}, "3E+000|-3E-001|1.3E-001"},
                      FormatCase{"%.2e|%.1e", {9.95, 9.5}, "9.9E+000|1E+001"},
                      FormatCase{"%.1g|%.2g|%.3g", {2.5, 0.125, 1234.5}, "3|0.13|1.23E+3"},
                      FormatCase{"%.1g", {9.5}, "1E+1"},
                      FormatCase{"%.0n|%n|%.1n", {2500.5, 1234.125, -0.25}, "2,501|1,234.13|-0.3"},
                      FormatCase{"%m|%.0m", {0.125, 1999.5}, "0.13|2,000"}));

// Types are not converted to suit a directive: %d refuses 1.5 and %f refuses the integer 1. Too
// few arguments, an unknown letter and a percent sign at the very end must throw as well.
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
