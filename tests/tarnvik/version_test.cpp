/*
 * Checks the exact version line: program name, version, then the build.
 */
#include "tarnvik/version.hpp"

#include <gtest/gtest.h>

TEST(Version, LineNamesTheProgramThenTheVersion) {
    EXPECT_EQ(tarnvik::version_line("bellowyn-cli"), "bellowyn-cli 1.0.0 (build eb603e3)");
}
