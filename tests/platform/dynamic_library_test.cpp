// Libraries loaded when first needed: a missing library or routine is reported by name instead
// of crashing at the first call.

#include "DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nelvora::platform {
namespace {

TEST(DynamicLibrary, FindsRoutinesAndNamesWhatIsMissing) {
    DynamicLibrary libm("libm.so.6");
    double (*cosine)(double) = nullptr;
    libm.Find("cos", cosine);
    ASSERT_NE(cosine, nullptr) << libm.Error();
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(libm.Error().empty());

    void (*missing)() = nullptr;
    libm.Find("nelvora_no_such_routine", missing);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(libm.Error(), "libm.so.6 has no nelvora_no_such_routine");

    DynamicLibrary absent("libnelvora-no-such-library.so.0");
    absent.Find("cos", cosine);
    EXPECT_EQ(cosine, nullptr);
    EXPECT_NE(absent.Error().find("libnelvora-no-such-library.so.0"), std::string::npos)
        << absent.Error();
}

// Tables as NELVORA_LIBRARY_TABLE declares them: one whose routines are all there, and one with
// a routine that is not.
#define NELVORA_TEST_LIBC_ROUTINES(X) X(strlen)
NELVORA_LIBRARY_TABLE(LibcApi, NELVORA_TEST_LIBC_ROUTINES);
struct PartlyMissingApi {
    std::size_t (*strlen)(const char*) = nullptr;
    void (*missing)() = nullptr;
    void FindIn(DynamicLibrary& library) {
        library.Find("strlen", strlen);
        library.Find("nelvora_no_such_routine", missing);
    }
};

TEST(DynamicLibrary, ATableIsLoadedWholeOrNotAtAll) {
    std::string why;
    const LibcApi* whole = LoadOnce<LibcApi>("libc.so.6", &why);
    ASSERT_NE(whole, nullptr) << why;
    EXPECT_EQ(whole->strlen("Nelvora"), 7u);
    EXPECT_EQ(LoadOnce<LibcApi>("libc.so.6"), whole); // loaded once

    EXPECT_EQ(LoadOnce<PartlyMissingApi>("libc.so.6", &why), nullptr);
    EXPECT_EQ(why, "libc.so.6 has no nelvora_no_such_routine");
}

} // namespace
} // namespace nelvora::platform
