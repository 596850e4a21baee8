// The renderer step by step with recording engines: where events land, what
// swaps, fades and panics do, what the key ring hears, the volume stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "rig.hpp"
#include "support/realtime_guard.hpp"
#include "tarnvik_core/realtime.hpp"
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
    // With 256 rendered, the step covers 256..383: 261 gives offset 5, 383 gives 127, frame 10 is
    // late and goes to offset 0, the second 261 goes after the first, and 384 waits for the next
    // step.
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
    // Only the frame-10 event counts as late; the others fall inside the step.
    EXPECT_EQ(rig.stats->late_notes.load(), 1u);
    rig.step();
    // The event at 384 is applied at offset 0 of the step that starts at 384.
    EXPECT_EQ(state->events.at(4).offset, 0u);
    EXPECT_EQ(rig.stats->late_notes.load(), 1u) << "due at the step's first frame is not late";
}

TEST(Renderer, EventsOnChannelsAbove15OrKeysAbove127AreDroppedWhenScheduled) {
    auto [engine, state] = fake();
    Rig rig(std::move(engine));
    // Channel 16, channel 200, key 128, key 200 and a bend on key 130 are each out of range;
    // channel 15 with key 127 sits on the upper edge and is kept.
    rig.send(0, 16, EventKind::Sustain{127});
    rig.send(0, 200, EventKind::NoteOff{1});
    rig.send(0, 0, EventKind::NoteOn{128, 100});
    rig.send(0, 0, EventKind::NoteOff{200});
    rig.send(0, 0, EventKind::NoteBend{130, 100});
    rig.send(0, 15, EventKind::NoteOff{127});
    rig.step();
    ASSERT_EQ(state->events.size(), 1u);
    EXPECT_EQ(state->events[0].channel, 15);
    // A dropped event also leaves no entry in the engine's prefetched list.
    EXPECT_TRUE(state->prefetched.empty());
}

TEST(Renderer, AFullScheduleRefusesTheNewestEventAndKeepsItsLastPlacesForWhatIsDueSoon) {
    auto [engine, state] = fake();
    // The fake stops logging while the schedule is filled, and logging resumes just before the
    // step, so only the events of that step are seen.
    state->record = false;
    Rig rig(std::move(engine));
    rig.steps(10);  // "due soon" counts from the next frame to render, 1280
    // NEAR_S seconds past the next frame to render is the first frame that counts as far; one
    // frame earlier is due soon.
    const std::uint64_t soon = 1280 + static_cast<std::uint64_t>(Renderer::NEAR_S * 48000.0);  // the first far frame
    for (std::size_t i = 0; i < Renderer::SCHEDULE; ++i) rig.renderer->schedule(soon + i, 0, EventKind::NoteOff{1});
    // Of SCHEDULE far events, SCHEDULE − RESERVE are taken and the last RESERVE refused, keeping
    // those places for events that are due soon.
    EXPECT_EQ(rig.renderer->waiting(), Renderer::SCHEDULE - Renderer::RESERVE) << "far-ahead events stop short";
    EXPECT_EQ(rig.stats->refused_events.load(), Renderer::RESERVE);
    EXPECT_EQ(rig.stats->late_notes.load(), Renderer::RESERVE) << "a refused event counts as late";

    rig.renderer->schedule(soon, 0, EventKind::NoteOff{2});       // far: refused
    rig.renderer->schedule(soon - 1, 0, EventKind::NoteOff{3});   // due soon: a kept place
    rig.renderer->schedule(1300, 0, EventKind::NoteOff{4});       // due in the next step
    // The far one at 641 was refused; the two due soon took reserved places.
    EXPECT_EQ(rig.renderer->waiting(), Renderer::SCHEDULE - Renderer::RESERVE + 2);
    while (rig.renderer->waiting() < Renderer::SCHEDULE) rig.renderer->schedule(2000, 0, EventKind::NoteOff{5});
    rig.renderer->schedule(1290, 0, EventKind::NoteOff{6});  // full: even what is due soon is refused
    // RESERVE from the first flood, plus the far event at 641, plus this one.
    EXPECT_EQ(rig.stats->refused_events.load(), Renderer::RESERVE + 2);

    // The step covers 1280..1407, so only the event at 1300 lands in it; 1290 was refused and
    // every other event is later.
    state->record = true;
    rig.step();
    ASSERT_EQ(state->events.size(), 1u);
    EXPECT_EQ(state->events[0].kind, EventKind(EventKind::NoteOff{4}));
}

// Whatever arrives, one step's work has a bound: what it cannot take waits in
// the channels, what it cannot apply waits in the schedule (and is late), and
// every refusal is counted. Each step runs on a thread marked real-time.
TEST(Renderer, EveryStepStaysWithinItsBudgetWhateverArrives) {
    constexpr std::uint64_t FAR = 20 * 48000;  // 20 s ahead
    struct Case {
        const char* what;
        bool full;             // the schedule starts full
        std::size_t events;    // sent at `at` in one go
        std::uint64_t at;
        std::size_t panics;    // sent before the events
    };
    const Case cases[] = {
        {"1,000 far-ahead events on a full schedule", true, 1000, FAR, 0},
        {"70,000 far-ahead events on a full schedule", true, 70000, FAR, 0},
        {"70,000 events due at one frame", false, 70000, 0, 0},
        {"10,000 panics, then a note", false, 1, 0, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [engine, state] = fake();
        state->record = false;
        Rig rig(std::move(engine));
        if (c.full) {
            // Distinct far frames fill the schedule to its far-ahead limit, leaving only the
            // reserved places.
            for (std::size_t i = 0; rig.renderer->waiting() < Renderer::SCHEDULE - Renderer::RESERVE; ++i) {
                rig.renderer->schedule(FAR + i, 0, EventKind::NoteOff{1});
            }
            // Due soon, but after the flood has been taken.
            while (rig.renderer->waiting() < Renderer::SCHEDULE) rig.renderer->schedule(100000, 0, EventKind::NoteOff{2});
        }
        for (std::size_t i = 0; i < c.panics; ++i) rig.command(Cmd{Cmd::Panic{}});
        for (std::size_t i = 0; i < c.events; ++i) rig.send(c.at, 0, EventKind::NoteOn{60, 100});

        tarnvik_core::testing::reset_breaches();
        std::chrono::nanoseconds longest{0};
        std::size_t steps = 0;
        // Busy while the event or command channel still holds work that earlier steps had no room
        // to take.
        const auto busy = [&] { return rig.events.waiting() > 0 || rig.cmds.waiting() > 0; };
        // At least one step is always run, then more until both channels are drained, capped at
        // 100000 steps.
        for (bool first = true; (first || busy()) && steps < 100000; first = false) {
            const auto began = tarnvik_core::testing::thread_cpu_time();
            // Only the step runs marked, so an allocation or lock taken inside it is counted as a
            // breach, while the garbage collection outside it is not.
            tarnvik_core::realtime::mark_thread();
            rig.step();
            tarnvik_core::realtime::mark_thread(false);
            longest = std::max(longest, tarnvik_core::testing::thread_cpu_time() - began);
            ++steps;
            rig.collect_garbage();
        }
        const auto breaches = tarnvik_core::testing::breaches();
        EXPECT_EQ(breaches.count, 0u) << breaches.first;
        EXPECT_LE(longest, tarnvik_core::testing::STEP_BUDGET) << longest.count() << " ns";
        // For example, 70000 events need at least 70000 / EVENTS_PER_STEP steps to be taken from
        // the channel.
        EXPECT_GE(steps, c.events / EVENTS_PER_STEP + c.panics / Renderer::COMMANDS_PER_STEP) << "taken over several steps";
        if (c.full) {
            // On a full schedule every far event sent is refused, and the reserved places stay
            // taken.
            EXPECT_EQ(rig.stats->refused_events.load(), c.events);
            EXPECT_EQ(rig.renderer->waiting(), Renderer::SCHEDULE);
        } else {
            EXPECT_EQ(rig.stats->refused_events.load(), 0u);
            // A few more steps apply whatever the schedule still holds.
            rig.steps(c.events / EVENTS_PER_STEP + 1);
            EXPECT_EQ(rig.renderer->waiting(), 0u) << "every event was applied";
        }
        if (c.panics > 0) {
            EXPECT_TRUE(rig.keys->at(rig.renderer->rendered()).is_down(60)) << "no panic sent before the note cleared it";
        }
    }
}

TEST(Renderer, ASwapGivesTheNewEngineTheHeldSustainFirst) {
    auto [first, old_state] = fake();
    Rig rig(std::move(first));
    // The sustain, level and tempo set before the swap are held state that the renderer replays to
    // the new engine.
    rig.send(0, 3, EventKind::Sustain{100});
    rig.send(0, 5, EventKind::Level{-6.0f});
    rig.send(0, 0, EventKind::Tempo{90.0f});
    rig.step();
    auto [second, state] = fake();
    rig.command(Cmd{Cmd::Swap{std::move(second)}});
    rig.send(128, 0, EventKind::NoteOn{60, 90});
    rig.step();
    // The new engine gets the held sustain, the level and the tempo in that order, and only then
    // the note.
    ASSERT_GE(state->events.size(), 4u);
    EXPECT_EQ(state->events[0].kind, EventKind(EventKind::Sustain{100}));
    EXPECT_EQ(state->events[0].channel, 3);
    EXPECT_EQ(state->events[1].kind, EventKind(EventKind::Level{-6.0f}));
    EXPECT_EQ(state->events[2].kind, EventKind(EventKind::Tempo{90.0f}));
    EXPECT_EQ(state->events[3].kind, EventKind(EventKind::NoteOn{60, 90}));
    // The old engine is still there, fading, beside the new one.
    EXPECT_EQ(rig.renderer->engine_count(), 2u);
    // It received only the three events sent before the swap.
    EXPECT_EQ(old_state->events.size(), 3u) << "the retired engine gets no new note";
}

TEST(Renderer, FourQuickSwapsHurryTheTwoOldestRetiredEngines) {
    auto [first, s0] = fake();
    Rig rig(std::move(first));
    rig.steps(10);
    const std::uint64_t now = rig.renderer->rendered();
    for (int i = 0; i < 4; ++i) rig.command(Cmd{Cmd::Swap{fake().first}});
    // take() takes the waiting commands, so the swaps happen without rendering any audio.
    rig.renderer->take();
    const auto& fades = rig.renderer->fades();
    ASSERT_EQ(fades.size(), 4u);
    // 12000 frames is a quarter of a second at 48000 Hz.
    const std::uint64_t quarter = 12000;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_LE(fades[i].end, now + quarter) << i;
        EXPECT_EQ(fades[i].length, quarter) << i;
    }
    for (std::size_t i = 2; i < 4; ++i) {
        // The two newest retired engines fade over 4 s, ending 6 s from now, so their fades start
        // 2 s from now.
        EXPECT_EQ(fades[i].end, now + 6 * 48000) << i;
        EXPECT_EQ(fades[i].length, 4u * 48000) << i;
    }
    // 12000 / 128 = 93 steps, plus 2, is 12160 frames: past the end of both hurried fades.
    rig.steps(12000 / 128 + 2);
    // One live engine plus the two slower fades.
    EXPECT_EQ(rig.renderer->engine_count(), 3u) << "the two hurried ones have gone";
    rig.collect_garbage();
    EXPECT_TRUE(s0->destroyed) << "destroyed by whoever reclaims, not the renderer";
}

TEST(Renderer, SwapsBeyondTheFadeCapacityLetTheOldestRetiredEngineGoAtOnce) {
    auto [first, s0] = fake();
    Rig rig(std::move(first));
    // One more retired engine than there are fade places.
    for (std::size_t i = 0; i < Renderer::FADES + 1; ++i) rig.command(Cmd{Cmd::Swap{fake().first}});
    rig.renderer->take();
    rig.renderer->take();  // a step takes at most COMMANDS_PER_STEP commands
    EXPECT_EQ(rig.renderer->fades().size(), Renderer::FADES);
    // The live engine plus FADES retired ones; the oldest retired engine was not kept.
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
    // An idle retired engine leaves at the next step without waiting for its fade to end.
    s0->idle = true;
    rig.step();
    EXPECT_EQ(rig.renderer->engine_count(), 1u);
    // The renderer hands the engine to the garbage ring; it is destroyed only when the garbage is
    // collected.
    EXPECT_FALSE(s0->destroyed);
    rig.collect_garbage();
    EXPECT_TRUE(s0->destroyed);
}

// A mixer with one fake layer listening only to `channels`.
std::pair<std::unique_ptr<tarnvik_core::stream::layers::LayerMix>, std::shared_ptr<FakeState>> mixer_with(
    std::size_t slot, std::uint16_t channels) {
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(48000.0);
    auto [engine, state] = fake();
    // channels is a bitmask with one bit per channel, so 1u << 2 means channel 2 only.
    mix->set(slot, std::move(engine), tarnvik_core::stream::layers::LayerSettings{.channels = channels});
    return {std::move(mix), state};
}

TEST(Renderer, PanicReachesALayerListeningOnlyToChannel2AndClearsTheKeys) {
    auto [mix, state] = mixer_with(0, 1u << 2);
    Rig rig(std::move(mix));
    rig.send(0, 2, EventKind::NoteOn{60, 100});
    // Stamped far ahead, this note waits in the schedule when the panic comes.
    rig.send(100000, 2, EventKind::NoteOn{62, 100});
    rig.step();
    EXPECT_TRUE(rig.keys->at(0).is_down(60));
    rig.command(Cmd{Cmd::Panic{}});
    rig.step();
    bool released = false;
    // The panic sends a release for the held key on the channel the layer listens to.
    for (const auto& r : state->events) released |= r.kind == EventKind(EventKind::NoteOff{60}) && r.channel == 2;
    EXPECT_TRUE(released);
    EXPECT_EQ(rig.renderer->waiting(), 0u) << "the later note never sounds";
    EXPECT_FALSE(rig.keys->at(128).is_down(60));
    // One panic made the engine forget exactly once.
    EXPECT_EQ(state->forgets, 1);
}

TEST(Renderer, KeyEntriesFollowTheLayersThatHearTheChannel) {
    // The layer sits in slot 1 and hears channel 0 only.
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
    // Slot 1's light stays off because the press had velocity 0.
    EXPECT_FALSE(heard.lit[1].lit);
    ASSERT_FALSE(state->events.empty()) << "the unheard note still reached the mixer";
    rig.send(200, 0, EventKind::NoteOn{62, 90});
    rig.step();
    // A press with velocity 90 lights slot 1, and the light holds the frame of that press, 200.
    EXPECT_EQ(rig.keys->at(1000).lit[1], (KeysHeard::Light{true, 200}));
}

TEST(Renderer, LayersClosuresRunOnTheMixerAndAreDroppedWithoutOne) {
    auto [mix, state] = mixer_with(0, 0xFFFF);
    Rig rig(std::move(mix));
    int runs = 0;
    // The closure runs once on the live mixer and finds a layer in slot 0.
    rig.command(Cmd{Cmd::Layers{[&](tarnvik_core::stream::layers::LayerMix& m) { runs += m.layer(0) ? 1 : 0; }}});
    rig.step();
    EXPECT_EQ(runs, 1);
    // After the swap the live engine is a bare fake, not a mixer, so the next Layers closure has
    // nothing to run on and is dropped.
    rig.command(Cmd{Cmd::Swap{fake().first}});
    rig.command(Cmd{Cmd::Layers{[&](tarnvik_core::stream::layers::LayerMix&) { ++runs; }}});
    rig.step();
    EXPECT_EQ(runs, 1);
}

TEST(Renderer, Volume0dBHandsAboutTwoToTheLimiter) {
    Rig rig(fake().first);
    // Both values fit 10^((dB + 6) / 20): 10^(6/20) ≈ 1.995 at 0 dB and exactly 1 at −6 dB.
    EXPECT_NEAR(rig.renderer->gain(), 1.995f, 0.001f);
    rig.stats->volume_db = -6.0f;
    rig.step();
    EXPECT_FLOAT_EQ(rig.renderer->gain(), 1.0f);
}

TEST(Renderer, AnEngineWithoutPiecesIsWrappedAndHearsEventsAtItsBlockBoundaries) {
    Rig rig(fake().first);
    auto [engine, state] = fake();
    // An engine that cannot render in pieces gets wrapped, and it renders whole blocks.
    state->can_piece = false;
    rig.command(Cmd{Cmd::Swap{std::move(engine)}});
    rig.send(300, 0, EventKind::NoteOn{60, 90});
    // 16 steps × 128 = 2048 frames, which is two blocks of 1024.
    rig.steps(16);
    EXPECT_EQ(state->blocks, 2u);
    ASSERT_EQ(state->events.size(), 1u);
    // The event at frame 300 reaches the engine at the start of a block, at offset 0, not at frame
    // 300.
    EXPECT_EQ(state->events[0].offset, 0u);
    EXPECT_EQ(state->events[0].block, 1u) << "applied at the second block, frame 1024";
}

}  // namespace
}  // namespace tarnvik::player
