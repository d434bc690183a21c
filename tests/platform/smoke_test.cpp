/*
 * Passes once the test executable builds, links and starts, with no further checks.
 */
#include <gtest/gtest.h>

TEST(Build, Runs) { SUCCEED(); }
