// Building the live state on the test sound server (started by scripts/services).
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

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
    // Only the exclusive notice (the machine has no sound card of its own, so
    // the reason is the card layer's), and the raised lead's when the sink's
    // period asked for it.
    const std::string opening = "Exclusive mode isn't available (";
    const std::string closing = "). Bellowyn plays through the system's mixer.";
    const std::string& status = app->core.status;
    ASSERT_TRUE(status.starts_with(opening)) << status;
    const std::size_t end = status.find(closing);
    ASSERT_NE(end, std::string::npos) << status;
    const std::string rest = status.substr(end + closing.size());
    EXPECT_TRUE(rest.empty() || (rest.find(" takes ") != std::string::npos && rest.ends_with(" (no dropouts)."))) << status;
    EXPECT_EQ(rest.empty(), !app->output.player->raised) << status;
}

TEST_F(LiveStartOnTheServer, AKeySentToThePlayerIsHeardThroughTheMixer) {
    const auto tap = scratch / "tap.wav";
    set_environment("TARNVIK_TAP_WAV", tap.string());
    LiveArgs options = args();
    options.silent = false;
    ASSERT_TRUE(start(std::move(options)));
    EXPECT_EQ(app->output.mode, OutputMode::Shared);
    EXPECT_EQ(app->core.status.find("Exclusive"), std::string::npos) << app->core.status;

    const player::Player& playing = *app->output.player;
    const std::uint64_t at = playing.clock->now() + playing.lead;
    ASSERT_TRUE(playing.events.send(player::TimedEvent{at, 0, tarnvik_core::midi::EventKind::NoteOn{60, 100}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    app.reset();  // the tap file is finished when the player goes

    SF_INFO info{};
    SNDFILE* file = sf_open(tap.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.01f) << "the starting sound did not sound";
}

}  // namespace
}  // namespace tarnvik::live
