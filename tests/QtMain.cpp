// GoogleTest on a real application object: offscreen unless a display is asked for.
#include <cstdlib>
#include <gtest/gtest.h>

#include "Application.h"

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TARVEK_ADAPTER", "sim", 0);
    ::testing::InitGoogleTest(&argc, argv);
    framework::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
