#include "tarnvik_core/fatal.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace tarnvik_core {
namespace {

void shout_hook(std::string_view message) {
    std::fprintf(stderr, "hook saw: %.*s\n", static_cast<int>(message.size()), message.data());
}

TEST(FatalDeathTest, PrintsRunsTheHookAndAborts) {
    EXPECT_DEATH(
        {
            set_failure_hook(shout_hook);
            fatal("unknown param wobble");
        },
        "unknown param wobble\nhook saw: .*fatal_test.cpp:[0-9]+:[0-9]+: unknown param wobble");
}

void chained_hook(std::string_view message) {
    std::fprintf(stderr, "first restored\n");
    shout_hook(message);
}

// A hook set over another gets the one before, and can run it after its own work.
TEST(FatalDeathTest, AHookSetOverAnotherCanRunIt) {
    EXPECT_DEATH(
        {
            set_failure_hook(shout_hook);
            if (set_failure_hook(chained_hook) == shout_hook) fatal("stuck");
        },
        "stuck\nfirst restored\nhook saw: .*: stuck");
}

}  // namespace
}  // namespace tarnvik_core
