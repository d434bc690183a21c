/*
 * Compiles the default lesson and checks that the reader accepts its bytes.
 */
#include "compiler_test_util.h"

#include <gtest/gtest.h>

using namespace nelvora;
using namespace nelvora::testing;

TEST(CompilerLesson, DefaultLessonCompiles) {
    auto r = Compile(DefaultLesson());
    EXPECT_TRUE(r.ok) << r.Errors();
    EXPECT_TRUE(r.parsed);
}
