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
    // Only the exclusive notice, and the raised lead's when the sink's period asked for it.
    const std::string notice =
        "Exclusive mode isn't available (the sound output could not be asked). Bellowyn plays through the system's "
        "mixer.";
    const std::string& status = app->core.status;
    ASSERT_TRUE(status.starts_with(notice)) << status;
    const std::string rest = status.substr(notice.size());
    EXPECT_TRUE(rest.empty() || (rest.find(" takes ") != std::string::npos && rest.ends_with(" (no dropouts)."))) << status;
    EXPECT_EQ(rest.empty(), !app->output.player->raised) << status;
}

}  // namespace
}  // namespace tarnvik::live
