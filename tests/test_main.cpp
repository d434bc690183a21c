// The main of every test program: tests run headless, on Qt's offscreen platform and the software
// audio device, whether they are started by ctest or by hand. A value set by the caller wins.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("NELVORA_AUDIO", "software", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
