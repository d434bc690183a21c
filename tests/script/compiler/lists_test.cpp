/*
 * Checks the helpers the script compiler rests on: pointer and string lists, the hash of names,
 * ASCII case folding and the conversions between text and numbers. The tests are independent, each
 * working on its own local values. They concentrate on the edges, such as indexes past the end,
 * wrapping bits, range limits and malformed numbers, where a small change would go unnoticed
 * elsewhere.
 */
#include "uPSUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace nelvora;

namespace {

TEST(PSList, IndexesPastTheCountAreHarmless) {
    int a = 1, b = 2, c = 3;
    TPSList list;
    EXPECT_EQ(list.Add(&a), 0u);
    EXPECT_EQ(list.Add(&b), 1u);
    EXPECT_EQ(list.Add(&c), 2u);

    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list[1000], nullptr);
    list.Set(3, &a); // ignored
    list.Delete(7);  // ignored
    EXPECT_EQ(list.Count(), 3u);

    list.Delete(0); // shifts down
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list[0], &b);
    EXPECT_EQ(list[1], &c);
    list.Set(1, &a);
    EXPECT_EQ(list[1], &a);
    // Remove returns the index the item had, or -1 when it is absent. The list is b, a here, so b
    // is found at 0 and only a remains for DeleteLast.
    EXPECT_EQ(list.Remove(&b), 0);
    EXPECT_EQ(list.Remove(&b), -1);
    list.DeleteLast();
    EXPECT_EQ(list.Count(), 0u);
    list.DeleteLast(); // on an empty list: nothing
    EXPECT_EQ(list.Last(), nullptr);
}

TEST(PSList, ManyAddsAndDeletesKeepOrder) {
    // Far beyond any growth or compaction step of the storage.
    std::vector<int> values(2000);
    TPSListOf<int> list;
    for (auto& v : values)
        list.Add(&v);
    for (int i = 0; i < 1500; ++i)
        list.Delete(0);
    // ASSERT stops here on a wrong count. Deleting 1500 of 2000 from the front must leave the old
    // items 1500 to 1999 in order.
    ASSERT_EQ(list.Count(), 500u);
    for (std::uint32_t i = 0; i < 500; ++i)
        ASSERT_EQ(list[i], &values[1500 + i]);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list[0], nullptr);
}

TEST(PSStringList, IndexRules) {
    TPSStringList list;
    list.Add("one");
    list.Add("two");
    list.Add("three");
    // Reading past the count gives an empty string, where the pointer list gives null; Set and
    // Delete there change nothing.
    EXPECT_EQ(list[5], "");
    list.Set(5, "x");
    list.Delete(5);
    EXPECT_EQ(list.Count(), 3u);
    list.Delete(1);
    EXPECT_EQ(list[1], "three");
    list.Set(0, "uno");
    EXPECT_EQ(list[0], "uno");
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
}

TEST(NameHash, RotatesLeftBySevenAndAddsEachByte) {
    EXPECT_EQ(MakeHash(""), 0u);
    EXPECT_EQ(MakeHash("A"), 65u);
    EXPECT_EQ(MakeHash("AB"), (65u << 7) + 66u);
    // The high bits wrap round: after five bytes the first has been rotated 28 bits, after six
    // it comes back at bit 3.
    std::uint32_t h = 0;
    // The bytes must be unsigned: \xFF adds 255, while a signed char would add -1.
    for (unsigned char ch : std::string("ABCDEFGHIJ\xFF"))
        h = ((h << 7) | (h >> 25)) + ch;
    EXPECT_EQ(MakeHash("ABCDEFGHIJ\xFF"), h);
    // The hash depends on case, so names are folded to upper case before hashing.
    EXPECT_EQ(MakeHash("INTEGER"), MakeHash(FastUpperCase("Integer")));
}

TEST(CaseFolding, OnlyAsciiLettersChange) {
    const std::string mixed = "aZ_9\xE9\x9F\xB3\xC3\xA4\xFFz";
    EXPECT_EQ(FastUpperCase(mixed), "AZ_9\xE9\x9F\xB3\xC3\xA4\xFFZ");
    EXPECT_EQ(FastLowerCase(mixed), "az_9\xE9\x9F\xB3\xC3\xA4\xFFz");
}

TEST(Conversions, IntegerTexts) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");

    struct Case {
        const char* text;
        std::int32_t value; // 7 is the default, i.e. "not a number"
    };
    // Hexadecimal may fill all 32 bits, so $FFFFFFFF is -1, but decimal 2147483648 is out of range
    // and yields the default.
    for (auto c : {Case{"12", 12}, Case{" -5", -5}, Case{"+3", 3}, Case{"$1F", 31},
                   Case{"0x10", 16}, Case{"$FFFFFFFF", -1}, Case{"2147483647", 2147483647},
                   Case{"-2147483648", -2147483647 - 1}, Case{"2147483648", 7}, Case{"12a", 7},
                   Case{"", 7}, Case{"-", 7}, Case{"$", 7}, Case{"1 2", 7}})
        EXPECT_EQ(StrToIntDef(c.text, 7), c.value) << c.text;
    EXPECT_EQ(StrToInt64Def("9223372036854775807", 0), 9223372036854775807LL);
    EXPECT_EQ(StrToInt64Def("9223372036854775808", 5), 5);
}

TEST(Conversions, FloatTexts) {
    EXPECT_DOUBLE_EQ(StrToFloat("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat(" -2.5e3 "), -2500.0);
    EXPECT_DOUBLE_EQ(StrToFloat("+.5"), 0.5);
    EXPECT_DOUBLE_EQ(StrToFloat("7"), 7.0);
    // A value too small for a double becomes 0, whereas 1e400, too large, is rejected below.
    EXPECT_EQ(StrToFloat("1e-400"), 0.0);
    for (const char* bad :
         {"", "abc", "1,5", "inf", "nan", "0x1p3", "1e", "1e400", "--1", "+-1", "+", "1.5x"}) {
        try {
            StrToFloat(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const EPSConvertError& e) {
            EXPECT_STREQ(e.what(), "Invalid float");
        }
    }
}

TEST(Conversions, FirstWordComesOff) {
    std::string s = "TComponent  Integer Byte";
    // GRFW shortens its argument, taking the word and the run of spaces after it.
    EXPECT_EQ(GRFW(s), "TComponent");
    EXPECT_EQ(s, "Integer Byte");
    EXPECT_EQ(GRFW(s), "Integer");
    EXPECT_EQ(GRFW(s), "Byte");
    EXPECT_EQ(s, "");
    EXPECT_EQ(GRFW(s), "");
}

} // namespace
