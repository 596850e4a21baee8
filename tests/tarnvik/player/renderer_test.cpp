// The renderer step by step with recording engines: where events land, what
// swaps, fades and panics do, what the key ring hears, the volume stage.
#include <gtest/gtest.h>

#include <cmath>

#include "rig.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::player {
namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;
using tarnvik_core::stream::testing::FakeState;
using testing::Rig;

TEST(Renderer, EventsLandAtTheirOffsetLateOnesAtZeroAndSameFrameOnesInSendOrder) {
    auto [engine, state] = fake();
    Rig rig(std::move(engine));
    rig.steps(2);  // rendered = 256
    struct Case {
        std::uint64_t frame;
        std::uint8_t key;
        std::size_t offset;
    };
    const Case cases[] = {{256 + 5, 60, 5}, {256 + 127, 61, 127}, {10, 62, 0}, {256 + 5, 63, 5}, {256 + 128, 64, 0}};
    for (const Case& c : cases) rig.send(c.frame, 0, EventKind::NoteOff{c.key});
    rig.step();
    // The event at 384 belongs to the next step.
    ASSERT_EQ(state->events.size(), 4u);
    EXPECT_EQ(state->events[0].kind, EventKind(EventKind::NoteOff{62})) << "the late one comes first";
    EXPECT_EQ(state->events[0].offset, 0u);
    EXPECT_EQ(state->events[1].kind, EventKind(EventKind::NoteOff{60}));
    EXPECT_EQ(state->events[2].kind, EventKind(EventKind::NoteOff{63})) << "same frame: send order";
    EXPECT_EQ(state->events[2].offset, 5u);
    EXPECT_EQ(state->events[3].offset, 127u);
    EXPECT_EQ(rig.stats->late_notes.load(), 1u);
    rig.step();
    EXPECT_EQ(state->events.at(4).offset, 0u);
    EXPECT_EQ(rig.stats->late_notes.load(), 1u) << "due at the step's first frame is not late";
}

TEST(Renderer, EventsOnChannelsAbove15OrKeysAbove127AreDroppedWhenScheduled) {
    auto [engine, state] = fake();
    Rig rig(std::move(engine));
    rig.send(0, 16, EventKind::Sustain{127});
    rig.send(0, 200, EventKind::NoteOff{1});
    rig.send(0, 0, EventKind::NoteOn{128, 100});
    rig.send(0, 0, EventKind::NoteOff{200});
    rig.send(0, 0, EventKind::NoteBend{130, 100});
    rig.send(0, 15, EventKind::NoteOff{127});
    rig.step();
    ASSERT_EQ(state->events.size(), 1u);
    EXPECT_EQ(state->events[0].channel, 15);
    EXPECT_TRUE(state->prefetched.empty());
}

TEST(Renderer, AFullScheduleDropsTheEventDueLatestAndCountsIt) {
    auto [engine, state] = fake();
    state->record = false;
    Rig rig(std::move(engine));
    for (std::size_t i = 0; i < Renderer::SCHEDULE; ++i) rig.renderer->schedule(1'000'000 + i, 0, EventKind::NoteOff{1});
    rig.renderer->schedule(5, 0, EventKind::NoteOff{2});               // due soon: displaces the latest
    rig.renderer->schedule(99'000'000, 0, EventKind::NoteOff{3});  // later than all: dropped itself
    EXPECT_EQ(rig.renderer->waiting(), Renderer::SCHEDULE);
    EXPECT_EQ(rig.stats->late_notes.load(), 2u);
    state->record = true;
    rig.step();
    ASSERT_EQ(state->events.size(), 1u);
    EXPECT_EQ(state->events[0].kind, EventKind(EventKind::NoteOff{2}));
}

TEST(Renderer, ASwapGivesTheNewEngineTheHeldSustainFirst) {
    auto [first, old_state] = fake();
    Rig rig(std::move(first));
    rig.send(0, 3, EventKind::Sustain{100});
    rig.send(0, 5, EventKind::Level{-6.0f});
    rig.send(0, 0, EventKind::Tempo{90.0f});
    rig.step();
    auto [second, state] = fake();
    rig.command(Cmd{Cmd::Swap{std::move(second)}});
    rig.send(128, 0, EventKind::NoteOn{60, 90});
    rig.step();
    ASSERT_GE(state->events.size(), 4u);
    EXPECT_EQ(state->events[0].kind, EventKind(EventKind::Sustain{100}));
    EXPECT_EQ(state->events[0].channel, 3);
    EXPECT_EQ(state->events[1].kind, EventKind(EventKind::Level{-6.0f}));
    EXPECT_EQ(state->events[2].kind, EventKind(EventKind::Tempo{90.0f}));
    EXPECT_EQ(state->events[3].kind, EventKind(EventKind::NoteOn{60, 90}));
    EXPECT_EQ(rig.renderer->engine_count(), 2u);
    EXPECT_EQ(old_state->events.size(), 3u) << "the retired engine gets no new note";
}

TEST(Renderer, FourQuickSwapsHurryTheTwoOldestRetiredEngines) {
    auto [first, s0] = fake();
    Rig rig(std::move(first));
    rig.steps(10);
    const std::uint64_t now = rig.renderer->rendered();
    for (int i = 0; i < 4; ++i) rig.command(Cmd{Cmd::Swap{fake().first}});
    rig.renderer->take();
    const auto& fades = rig.renderer->fades();
    ASSERT_EQ(fades.size(), 4u);
    const std::uint64_t quarter = 12000;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_LE(fades[i].end, now + quarter) << i;
        EXPECT_EQ(fades[i].length, quarter) << i;
    }
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(fades[i].end, now + 6 * 48000) << i;
        EXPECT_EQ(fades[i].length, 4u * 48000) << i;
    }
    rig.steps(12000 / 128 + 2);
    EXPECT_EQ(rig.renderer->engine_count(), 3u) << "the two hurried ones have gone";
    rig.collect_garbage();
    EXPECT_TRUE(s0->destroyed) << "destroyed by whoever reclaims, not the renderer";
}

TEST(Renderer, SwapsBeyondTheFadeCapacityLetTheOldestRetiredEngineGoAtOnce) {
    auto [first, s0] = fake();
    Rig rig(std::move(first));
    for (std::size_t i = 0; i < Renderer::FADES + 1; ++i) rig.command(Cmd{Cmd::Swap{fake().first}});
    rig.renderer->take();
    EXPECT_EQ(rig.renderer->fades().size(), Renderer::FADES);
    EXPECT_EQ(rig.renderer->engine_count(), Renderer::FADES + 1);
    rig.collect_garbage();
    EXPECT_TRUE(s0->destroyed) << "the first engine was the oldest";
}

TEST(Renderer, AnIdleRetiredEngineGoesAtTheNextStepAndItsCountersJoinTheSnapshot) {
    auto [first, s0] = fake();
    Rig rig(std::move(first));
    rig.command(Cmd{Cmd::Swap{fake().first}});
    rig.step();
    EXPECT_EQ(rig.renderer->engine_count(), 2u);
    s0->idle = true;
    rig.step();
    EXPECT_EQ(rig.renderer->engine_count(), 1u);
    EXPECT_FALSE(s0->destroyed);
    rig.collect_garbage();
    EXPECT_TRUE(s0->destroyed);
}

// A mixer with one fake layer listening only to `channels`.
std::pair<std::unique_ptr<tarnvik_core::stream::layers::LayerMix>, std::shared_ptr<FakeState>> mixer_with(
    std::size_t slot, std::uint16_t channels) {
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(48000.0);
    auto [engine, state] = fake();
    mix->set(slot, std::move(engine), tarnvik_core::stream::layers::LayerSettings{.channels = channels});
    return {std::move(mix), state};
}

TEST(Renderer, PanicReachesALayerListeningOnlyToChannel2AndClearsTheKeys) {
    auto [mix, state] = mixer_with(0, 1u << 2);
    Rig rig(std::move(mix));
    rig.send(0, 2, EventKind::NoteOn{60, 100});
    rig.send(100000, 2, EventKind::NoteOn{62, 100});
    rig.step();
    EXPECT_TRUE(rig.keys->at(0).is_down(60));
    rig.command(Cmd{Cmd::Panic{}});
    rig.step();
    bool released = false;
    for (const auto& r : state->events) released |= r.kind == EventKind(EventKind::NoteOff{60}) && r.channel == 2;
    EXPECT_TRUE(released);
    EXPECT_EQ(rig.renderer->waiting(), 0u) << "the later note never sounds";
    EXPECT_FALSE(rig.keys->at(128).is_down(60));
    EXPECT_EQ(state->forgets, 1);
}

TEST(Renderer, KeyEntriesFollowTheLayersThatHearTheChannel) {
    auto [mix, state] = mixer_with(1, 1u << 0);
    Rig rig(std::move(mix));
    rig.send(0, 0, EventKind::NoteOn{60, 0});   // a press at velocity 0: key, no light
    rig.send(0, 4, EventKind::NoteOn{61, 90});  // a channel nobody hears: nothing
    rig.send(0, 4, EventKind::Sustain{90});     // likewise
    rig.step();
    const KeysHeard heard = rig.keys->at(1000);
    EXPECT_TRUE(heard.is_down(60));
    EXPECT_FALSE(heard.is_down(61));
    EXPECT_EQ(heard.pedals[0], 0);
    EXPECT_FALSE(heard.lit[1].lit);
    ASSERT_FALSE(state->events.empty()) << "the unheard note still reached the mixer";
    rig.send(200, 0, EventKind::NoteOn{62, 90});
    rig.step();
    EXPECT_EQ(rig.keys->at(1000).lit[1], (KeysHeard::Light{true, 200}));
}

TEST(Renderer, LayersClosuresRunOnTheMixerAndAreDroppedWithoutOne) {
    auto [mix, state] = mixer_with(0, 0xFFFF);
    Rig rig(std::move(mix));
    int runs = 0;
    rig.command(Cmd{Cmd::Layers{[&](tarnvik_core::stream::layers::LayerMix& m) { runs += m.layer(0) ? 1 : 0; }}});
    rig.step();
    EXPECT_EQ(runs, 1);
    rig.command(Cmd{Cmd::Swap{fake().first}});
    rig.command(Cmd{Cmd::Layers{[&](tarnvik_core::stream::layers::LayerMix&) { ++runs; }}});
    rig.step();
    EXPECT_EQ(runs, 1);
}

TEST(Renderer, Volume0dBHandsAboutTwoToTheLimiter) {
    Rig rig(fake().first);
    EXPECT_NEAR(rig.renderer->gain(), 1.995f, 0.001f);
    rig.stats->volume_db = -6.0f;
    rig.step();
    EXPECT_FLOAT_EQ(rig.renderer->gain(), 1.0f);
}

TEST(Renderer, AnEngineWithoutPiecesIsWrappedAndHearsEventsAtItsBlockBoundaries) {
    Rig rig(fake().first);
    auto [engine, state] = fake();
    state->can_piece = false;
    rig.command(Cmd{Cmd::Swap{std::move(engine)}});
    rig.send(300, 0, EventKind::NoteOn{60, 90});
    rig.steps(16);
    EXPECT_EQ(state->blocks, 2u);
    ASSERT_EQ(state->events.size(), 1u);
    EXPECT_EQ(state->events[0].offset, 0u);
    EXPECT_EQ(state->events[0].block, 1u) << "applied at the second block, frame 1024";
}

}  // namespace
}  // namespace tarnvik::player
