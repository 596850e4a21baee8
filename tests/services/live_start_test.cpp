// Building the live state on the test sound server (started by scripts/services).
#include <cstdlib>

#include <gtest/gtest.h>

#include "tarnvik/live/harness.hpp"

namespace tarnvik::live {
namespace {

using player::OutputMode;

class LiveStartOnTheServer : public testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        LiveHarness::SetUp();
    }
};

TEST_F(LiveStartOnTheServer, AnExclusiveStartThatFailsPlaysThroughTheMixerAndSaysOnlyWhy) {
    LiveArgs options = args();
    options.silent = false;
    options.exclusive = true;
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->output.mode, OutputMode::Shared);
    EXPECT_DOUBLE_EQ(app->output.rate_hz, 48000.0);  // the null sink's
    EXPECT_TRUE(app->core.status.starts_with("Exclusive mode isn't available (")) << app->core.status;
    EXPECT_TRUE(app->core.status.ends_with("). Bellowyn plays through the system's mixer.")) << app->core.status;
}

}  // namespace
}  // namespace tarnvik::live
