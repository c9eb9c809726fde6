#include <gtest/gtest.h>

#include "support/temp_home.h"

// Every test binary runs with HOME and XDG_* pointed at a private folder.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vel::test::TempHome home;
    return RUN_ALL_TESTS();
}
