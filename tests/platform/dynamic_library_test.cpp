// Libraries loaded when first needed: a missing library or routine is reported by name instead
// of crashing at the first call.

#include "DynamicLibrary.h"

#include <gtest/gtest.h>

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

struct MathApi {
    double (*cosine)(double) = nullptr;
    double (*missing)(double) = nullptr;
};

TEST(DynamicLibrary, ATableIsLoadedWholeOrNotAtAll) {
    std::string why;
    const MathApi* whole = LoadOnce<MathApi>(
        "libm.so.6", [](DynamicLibrary& lib, MathApi& api) { lib.Find("cos", api.cosine); }, &why);
    ASSERT_NE(whole, nullptr) << why;
    EXPECT_EQ(whole->cosine(0.0), 1.0);

    const MathApi* partial = LoadOnce<MathApi>(
        "libm.so.6",
        [](DynamicLibrary& lib, MathApi& api) {
            lib.Find("cos", api.cosine);
            lib.Find("nelvora_no_such_routine", api.missing);
        },
        &why);
    EXPECT_EQ(partial, nullptr);
    EXPECT_EQ(why, "libm.so.6 has no nelvora_no_such_routine");
}

} // namespace
} // namespace nelvora::platform
