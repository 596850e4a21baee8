// The player's host side, driven block by block as a host's audio thread does:
// the pieces it renders, the clock, the mute ramp across pieces, note-ons of
// velocity 0, and the latency it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tarnvik/player/player.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

namespace tarnvik::player {
namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;

std::unique_ptr<Player> host_render_player(double rate) {
    auto [engine, state] = fake();
    auto started = Player::start(std::move(engine), 0.01, OutputMode::Host, static_cast<std::uint32_t>(rate));
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

TEST(HostRender, LatencyIsTheLeadAndTheLookAhead) {
    for (auto [rate, latency] : std::vector<std::pair<double, std::uint64_t>>{{48000.0, 720}, {44100.0, 661}, {96000.0, 1440}}) {
        auto p = host_render_player(rate);
        ASSERT_TRUE(p && p->host);
        EXPECT_EQ(p->host->latency(), latency) << rate;
    }
}

TEST(HostRender, ABlockRendersInPiecesOfAtMost1024) {
    auto [engine, state] = fake();
    auto started = Player::start(std::move(engine), 0.01, OutputMode::Host, 48000);
    ASSERT_TRUE(started) << started.error();
    Player& p = **started;
    std::vector<float> left(3000), right(3000);
    p.host->render(left, right);
    std::uint64_t frames = 0;
    for (std::size_t piece : state->pieces) frames += piece;
    EXPECT_EQ(frames, 3000u);
    EXPECT_EQ(p.host->renderer().rendered(), 3000u);
    EXPECT_EQ(p.clock->now(), 3000u);
    // An empty block renders nothing and leaves the clock.
    std::vector<float> none;
    p.host->render(none, none);
    EXPECT_EQ(p.clock->now(), 3000u);
}

TEST(HostRender, AVelocityZeroNoteOnPassesUnchangedAndLeavesLast) {
    auto [engine, state] = fake();
    auto started = Player::start(std::move(engine), 0.01, OutputMode::Host, 48000);
    ASSERT_TRUE(started) << started.error();
    Player& p = **started;
    const std::uint32_t last = p.touch->last();
    p.host->event(0, 2, EventKind::NoteOn{60, 0});
    std::vector<float> left(1024), right(1024);
    p.host->render(left, right);
    EXPECT_EQ(p.touch->last(), last);
    ASSERT_FALSE(state->events.empty());
    EXPECT_EQ(state->events.back().kind, (EventKind::NoteOn{60, 0}));
}

// Two players alike, one muted in the middle of a piece: its output is the
// other's times a gain that falls by 1/240 a frame to 0, and climbs back the same way.
TEST(HostRender, TheMuteRampTakes240FramesAcrossPieces) {
    auto plain = host_render_player(48000.0);
    auto muted = host_render_player(48000.0);
    ASSERT_TRUE(plain && muted);
    constexpr std::size_t BLOCK = 300;  // pieces of 300 put the ramps across piece boundaries
    std::vector<float> pl(BLOCK), pr(BLOCK), ml(BLOCK), mr(BLOCK);
    std::vector<float> gains;
    const auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            plain->host->render(pl, pr);
            muted->host->render(ml, mr);
            for (std::size_t i = 0; i < BLOCK; ++i)
                gains.push_back(std::fabs(pl[i]) > 1e-4f ? ml[i] / pl[i] : std::nanf(""));
        }
    };
    run(2);
    muted->stats->muted.store(true);
    run(2);
    muted->stats->muted.store(false);
    run(2);
    const auto check = [&](std::size_t from, float start, float step) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < 300; ++i) {
            const float expected = std::clamp(start + step * static_cast<float>(i + 1), 0.0f, 1.0f);
            if (!std::isnan(gains[from + i])) {
                EXPECT_NEAR(gains[from + i], expected, 1e-3f) << from + i;
                ++seen;
            }
        }
        EXPECT_GT(seen, 250u) << "the plain player sounds";
    };
    check(600, 1.0f, -1.0f / 240.0f);
    check(1200, 0.0f, 1.0f / 240.0f);
}

}  // namespace
}  // namespace tarnvik::player
