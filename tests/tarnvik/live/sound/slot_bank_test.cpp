// The live state's slots, layers and engine builds, through the live-state
// harness with the real player (silent) and the real layer mixer; fake engines
// where the exact builds matter.
#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/player/player.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
using testing::FakeBuilds;
using testing::LiveHarness;
using testing::MixerView;

// Fixture that installs FakeBuilds before start(), so every engine build, including those made at
// start, is recorded in fakes->made() in build order; the build indexes in the tests below count
// from that record.
class Slots : public LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<FakeBuilds>();
        ASSERT_TRUE(start());
        settle();
    }

    // The build index of the engine the mixer holds in `slot`; none when empty or unknown.
    std::optional<std::size_t> built_in(const MixerView& view, std::size_t slot) {
        // Matches by engine pointer and returns the position in made(), so a result can be
        // compared with a size taken earlier, e.g. before - 1 is the last build made before that
        // size was read; the null check keeps an empty slot from matching anything.
        const auto made = fakes->made();
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (made[i].engine == view.slots[slot].engine && view.slots[slot].engine != nullptr) return i;
        }
        return std::nullopt;
    }
    void turn_on(std::size_t slot) {
        app->sound().bank().toggle_layer(slot);
        settle();
    }
    void open_box(std::size_t slot) { app->run_action(act::SlotSettings{.slot = slot}); }
};

// Slot A is on from the start and B and C are turned on here, so D and the fifth index are off in
// every case; the mixer is checked for A to C and heard() for all five indexes.
TEST_F(Slots, HeardSlotsAreTheOnlyOnesTheMixerPlays) {
    turn_on(1);
    turn_on(2);
    struct Case {
        const char* what;
        std::array<bool, 4> muted, solo;
        std::array<bool, 5> silent;
    };
    // Fields are muted, solo, silent. In "A solo, C muted" the solo on A silences B as well as the
    // muted C, so only A is heard.
    const Case cases[] = {
        {"three on", {}, {}, {false, false, false, true, true}},
        {"B muted", {false, true, false, false}, {}, {false, true, false, true, true}},
        {"C solo", {}, {false, false, true, false}, {true, true, false, true, true}},
        {"a solo on a slot that is off counts for nothing", {}, {false, false, false, true},
         {false, false, false, true, true}},
        {"A solo, C muted", {false, false, true, false}, {true, false, false, false},
         {false, true, true, true, true}},
    };
    // Each slot's flags put as the case has them, through the Solo and Mute toggles.
    auto put_flags = [&](const std::array<bool, 4>& muted, const std::array<bool, 4>& solo) {
        // solo_or_mute(s, false) toggles mute and (s, true) toggles solo, so each flag is toggled
        // only where the bank's current value differs. Clearing comes before setting, and the
        // flags are read again before every call.
        for (std::size_t s = 0; s < 4; ++s) {
            if (app->sound().bank().muted()[s] && !muted[s]) app->sound().bank().solo_or_mute(s, false);
            if (app->sound().bank().solo()[s] && !solo[s]) app->sound().bank().solo_or_mute(s, true);
            if (muted[s] && !app->sound().bank().muted()[s]) app->sound().bank().solo_or_mute(s, false);
            if (solo[s] && !app->sound().bank().solo()[s]) app->sound().bank().solo_or_mute(s, true);
        }
    };
    for (const Case& c : cases) {
        put_flags(c.muted, c.solo);
        ASSERT_EQ(app->sound().bank().muted(), c.muted) << c.what;
        ASSERT_EQ(app->sound().bank().solo(), c.solo) << c.what;
        const MixerView view = mixer();
        for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(view.slots[s].silenced, c.silent[s]) << c.what << " slot " << s;
        for (std::size_t s = 0; s < 5; ++s) EXPECT_EQ(app->sound().bank().heard(s), !c.silent[s]) << c.what << " slot " << s;
    }
    // With all flags cleared, a solo on D, which is off, leaves A, B and C heard; muting B then
    // drops it from the heard list.
    put_flags({}, {});
    app->sound().bank().solo_or_mute(3, true);
    EXPECT_EQ(app->status(), "Slot D is solo (it is off). Heard now: A + B + C.");
    app->sound().bank().solo_or_mute(1, false);
    EXPECT_EQ(app->status(), "Slot B is muted. Heard now: A + C.");
}

TEST_F(Slots, SwitchingMovesTheEngineWhenNothingAudibleDiffersAndBuildsOtherwise) {
    // Only A is on and nothing differs between A's and B's mix, so switching hands A's engine to
    // B: no build is made, slot 0 empties and slot 1 holds the last build made at start.
    const std::size_t before = fakes->made().size();
    EXPECT_TRUE(app->sound().bank().switch_slot(1));
    EXPECT_EQ(app->status(), "Slot B.");
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{false, true, false, false}));
    settle();
    EXPECT_EQ(fakes->made().size(), before);  // moved, not built
    MixerView view = mixer();
    EXPECT_EQ(view.slots[0].engine, nullptr);
    EXPECT_EQ(built_in(view, 1), before - 1);

    // Another mix: a build for the new slot.
    app->sound().bank().set_mix(2, {.level_db = -6.0f});
    // C's mix now differs, so the switch builds: the new engine is record number `before` and
    // carries the -6 dB level.
    EXPECT_TRUE(app->sound().bank().switch_slot(2));
    settle();
    ASSERT_EQ(fakes->made().size(), before + 1);
    view = mixer();
    EXPECT_EQ(built_in(view, 2), before);
    EXPECT_EQ(view.slots[2].settings.level_db, -6.0f);
    EXPECT_EQ(view.slots[1].engine, nullptr);

    // A build pending for the old slot: the new slot builds too.
    fakes->hold();
    // C's build is held while C's mix is made equal to D's; the switch to D still builds because a
    // build is pending for the slot being left.
    app->sound().bank().start_build_slot(2);
    app->sound().bank().set_mix(2, app->sound().bank().mix(3));
    EXPECT_TRUE(app->sound().bank().switch_slot(3));
    fakes->let_go();
    settle();
    // Two more records: C's held build, which is discarded because C is off, and D's build, whose
    // index is before + 1 or later.
    EXPECT_EQ(fakes->made().size(), before + 3);  // C's is dropped when it arrives: C is off
    view = mixer();
    EXPECT_TRUE(built_in(view, 3).has_value());
    EXPECT_GE(*built_in(view, 3), before + 1);
    EXPECT_EQ(view.slots[2].engine, nullptr);

    // With two on, switching edits another slot and sends nothing.
    turn_on(0);
    // A and B are now on, so switch_slot only moves editing to B, which is off, and returns false;
    // a repeat call does the same and no build follows.
    const std::size_t made = fakes->made().size();
    EXPECT_FALSE(app->sound().bank().switch_slot(1));
    EXPECT_EQ(app->status(), "Editing slot B. It is off: On in its box turns it on.");
    EXPECT_FALSE(app->sound().bank().switch_slot(1));
    settle();
    EXPECT_EQ(fakes->made().size(), made);
}

TEST_F(Slots, TheSharedRoomFollowsTheSlotsThatAreOn) {
    app->sound().bank().switch_slot(1);  // B alone, edited
    // Turning A on beside the edited B shares B's room, with the mask bits for slots 0 and 1.
    turn_on(0);           // A and B: the edited slot's room
    EXPECT_EQ(app->sound().bank().room_slot(), 1u);
    EXPECT_EQ(mixer().room_mask, 0b0011);
    turn_on(3);  // a third keeps the room
    EXPECT_EQ(app->sound().bank().room_slot(), 1u);
    app->sound().bank().switch_slot(3);
    // D is edited and B, the room slot, is turned off, so the room moves to the edited slot, D.
    app->sound().bank().toggle_layer(1);  // the room slot off: the edited slot's room, D
    EXPECT_EQ(app->sound().bank().room_slot(), 3u);
    app->sound().bank().switch_slot(0);
    app->sound().bank().toggle_layer(3);  // off again with A edited: A's
    EXPECT_EQ(app->status(), "Slot D is off.");
    const MixerView view = mixer();
    // Only A is left on, so no room is shared and D's engine is gone; use_room(0) is only noted
    // for later, and A cannot be turned off while it is the only slot sounding.
    EXPECT_EQ(view.room_mask, 0);  // one slot on: no sharing
    EXPECT_EQ(view.slots[3].engine, nullptr);
    app->sound().bank().use_room(0);
    EXPECT_EQ(app->status(), "Slot A's room is used once it is on with another slot.");
    app->sound().bank().toggle_layer(0);
    EXPECT_EQ(app->status(), "Slot A is the only one sounding, so it stays on. Turn another on first.");
}

TEST_F(Slots, TurningTheEditedSlotOffMovesEditingToTheOneThatSounds) {
    turn_on(1);
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, true, false, false}));
    // A was edited and sounding with B; turning A off moves editing to B.
    app->sound().bank().toggle_layer(0);
    EXPECT_EQ(app->status(), "Slot A is off. Editing slot B, the one that sounds.");
    EXPECT_EQ(app->sound().bank().edit_slot(), 1u);
    app->sound().bank().toggle_layer(2);
    EXPECT_EQ(app->status(), "Slot C is on (" + app->sound().bank().slot(2).name + "). Sounding now: B + C.");
}

TEST_F(Slots, LayerEditsStopAtTheirEndsAndChannelsNeverGoSilent) {
    // Edits apply only while a slot's settings box is open, here B's.
    open_box(1);
    struct Step {
        LayerEdit field;
        int value;
        const char* status;
    };
    // Values are relative steps, clamped at their ends: level stops at +12 and -40 dB, octave
    // stops at 3 up (3 - 2 - 1 lands at pitch), and delay stops at 250 ms and at zero. Channel
    // values are 0-based indexes that toggle one channel; from all channels a toggle picks that
    // one alone, and toggling the only one left goes back to all.
    const Step steps[] = {
        {LayerEdit::Level, 100, "Slot B is at +12 dB in the mix."},
        {LayerEdit::Level, -100, "Slot B is at -40 dB in the mix."},
        {LayerEdit::Octave, 5, "Slot B plays 3 octaves up."},
        {LayerEdit::Octave, -2, "Slot B plays 1 octave up."},
        {LayerEdit::Octave, -1, "Slot B plays at pitch."},
        {LayerEdit::Delay, 100, "Slot B plays everything 250 ms later."},
        {LayerEdit::Delay, -60, "Slot B plays without delay."},
        {LayerEdit::Channel, 2, "Slot B listens to channel 3."},        // all → one
        {LayerEdit::Channel, 2, "Slot B listens to all channels."},     // one alone → all
        {LayerEdit::Channel, 0, "Slot B listens to channel 1."},
        {LayerEdit::Channel, 1, "Slot B listens to channels 1,2."},
        {LayerEdit::Channel, 2, "Slot B listens to channels 1-3."},
        {LayerEdit::AllChannels, 0, "Slot B listens to all channels."},
    };
    for (const Step& s : steps) {
        // Steps travel as bytes: the int8 cast turns -100 into 156 in two's complement, which the
        // bank reads back as a negative step.
        app->sound().bank().layer_edit(static_cast<std::uint8_t>(s.field), static_cast<std::uint8_t>(static_cast<std::int8_t>(s.value)));
        EXPECT_EQ(app->status(), s.status);
    }
    // Toggled back to all sixteen, one by one, reads as all channels.
    app->sound().bank().layer_edit(static_cast<std::uint8_t>(LayerEdit::Channel), 0);
    for (std::uint8_t c = 1; c < 16; ++c) app->sound().bank().layer_edit(static_cast<std::uint8_t>(LayerEdit::Channel), c);
    EXPECT_EQ(app->status(), "Slot B listens to all channels.");
    EXPECT_EQ(app->view().slots[1].channels, 0xFFFF);

    app->close_dialog();
    // The box is closed, so the +1 level step is ignored and B stays at -40 dB.
    app->sound().bank().layer_edit(static_cast<std::uint8_t>(LayerEdit::Level), 1);  // no box: nothing
    EXPECT_EQ(app->view().slots[1].level_db, -40.0f);
}

TEST_F(Slots, EditsComeTogetherIntoOneApplyAfterTheLastAndLiveKnobsRetune) {
    app->sound().knobs().set_knob_to("engine", 1.0, false);  // the tonewheel organ: its drawbars change live
    // update_sound(0ms) applies the engine change at once, so the build below is the tonewheel
    // engine whose retunes are counted.
    app->sound().bank().update_sound(0ms);
    settle();
    const std::size_t made = fakes->made().size();
    const auto state = fakes->made().back().state;
    mixer();  // what was sent has run
    const int retunes = state->retunes.load();
    // Three edits 99 ms apart; the wait restarts with each one, so the single apply falls due 250
    // ms after the last. The clock is already 99 ms past it, 150 ms more leaves 1 ms to go, and
    // the last 1 ms applies it as one retune with no new build.
    for (double v : {1.0, 2.0, 3.0}) {
        app->sound().knobs().set_knob_to("upper_8", v, false);
        pump(99ms);
    }
    EXPECT_TRUE(app->sound().bank().edit_waiting());
    clock->advance(250ms - 99ms - 1ms);
    app->tick();
    EXPECT_TRUE(app->sound().bank().edit_waiting());  // 1 ms before the deadline
    clock->advance(1ms);
    app->tick();
    EXPECT_FALSE(app->sound().bank().edit_waiting());
    mixer();  // the retune has run when this closure has
    EXPECT_EQ(state->retunes.load(), retunes + 1);
    EXPECT_EQ(fakes->made().size(), made);
    EXPECT_EQ(app->sound().builds().engine_params(0), app->sound().bank().edited());

    // A rebuild of everything forgets what the engines were built with.
    app->sound().bank().rebuild_all();
    EXPECT_FALSE(app->sound().builds().engine_params(0).has_value());
    settle();
    EXPECT_EQ(fakes->made().size(), made + 1);
}

TEST_F(Slots, AnEditDuringABuildBuildsOnceMoreWithTheNewestSound) {
    // Each 300 ms pump is past the 250 ms wait, so the first edit starts a held build and the
    // later two arrive while it is in flight.
    fakes->hold();
    app->sound().knobs().set_knob_to("gain", -3.0, false);
    pump(300ms);
    ASSERT_TRUE(app->sound().builds().in_flight(0));
    app->sound().knobs().set_knob_to("gain", -4.0, false);
    pump(300ms);
    app->sound().knobs().set_knob_to("gain", -5.0, false);
    pump(300ms);
    const std::size_t made = fakes->made().size();
    fakes->let_go();
    settle();
    const auto all = fakes->made();
    // Two builds arrive after the release, the last with the newest sound, so the -4 dB edit never
    // gets a build of its own; the mixer ends up holding that last build.
    ASSERT_EQ(all.size(), made + 2);
    EXPECT_EQ(all.back().params, app->sound().bank().edited());
    EXPECT_EQ(built_in(mixer(), 0), all.size() - 1);
}

TEST_F(Slots, AFailingBuildKeepsTheOldSoundAndSaysWhy) {
    const auto engine = mixer().slots[0].engine;
    // The refusal's trailing dots come out in the status as one full stop, and slot A keeps its
    // old engine.
    fakes->refusal = "the impulse response is missing...";
    app->sound().knobs().set_knob_to("gain", -3.0, false);
    settle();
    EXPECT_EQ(app->status(), "The sound could not be updated: the impulse response is missing.");
    EXPECT_EQ(mixer().slots[0].engine, engine);
}

TEST_F(Slots, ASlotTurnedOffDuringItsBuildDropsTheEngine) {
    turn_on(1);
    fakes->hold();
    // Copying A to B starts a held build for B; turning B off before it lands means the arriving
    // engine is destroyed and slot 1 stays empty.
    app->sound().bank().copy_to_slot(1);
    EXPECT_EQ(app->status(), "Slot A copied to B.");
    ASSERT_TRUE(app->sound().builds().in_flight(1));
    app->sound().bank().toggle_layer(1);
    fakes->let_go();
    settle();
    const auto made = fakes->made();
    EXPECT_TRUE(made.back().state->destroyed);
    EXPECT_EQ(mixer().slots[1].engine, nullptr);
}

TEST_F(Slots, TheOwnRangeIsMeasuredOnceTheSoundSettles) {
    // One measurement is made at start. After an edit, 100 ms is short of the 250 ms wait, so
    // nothing is measured until the sound settles and the second measurement runs.
    EXPECT_EQ(ranges_measured->load(), 1);
    ASSERT_NE(app->sound().bank().own_range_of_edited(), nullptr);
    EXPECT_EQ(app->sound().bank().own_range_of_edited()->range_db, 30.0);
    app->sound().knobs().set_knob_to("gain", -3.0, false);
    pump(100ms);
    EXPECT_FALSE(app->sound().builds().measuring());  // not while an edit waits
    settle();
    EXPECT_EQ(ranges_measured->load(), 2);
    EXPECT_NE(app->sound().bank().own_range_of_edited(), nullptr);  // measured for the sound as it is now
}

TEST_F(Slots, HeardLayersLendTheRoomOfASlotNotHeard) {
    turn_on(1);
    app->sound().bank().use_room(1);
    // B is muted but remains the room slot, so heard_layers() still lists it after A, with
    // room_added set and both bits in the mask.
    app->sound().bank().solo_or_mute(1, false);  // B muted, still the room slot
    const Heard heard = app->sound().bank().heard_layers();
    ASSERT_EQ(heard.layers.size(), 2u);
    EXPECT_EQ(heard.layers[0].slot, 0u);
    EXPECT_EQ(heard.layers[1].slot, 1u);
    EXPECT_TRUE(heard.room_added);
    EXPECT_EQ(heard.room_mask, 0b0011);
}

// Real engines on the real render thread: edits, switches, installs and a new room allocate,
// free and lock nothing there.
class RealTimeSlots : public LiveHarness {};

// Runs real engines; breaches recorded by the realtime guard are reset after start, and each step
// lets all sent work run, waits 50 ms, then expects none.
TEST_F(RealTimeSlots, EditsSwitchesAndInstallsRecordNothingOnTheRenderThread) {
    ASSERT_TRUE(start());
    settle();
    tarnvik_core::testing::reset_breaches();
    auto step = [&](const char* what) {
        settle();
        mixer();  // everything sent so far has run
        std::this_thread::sleep_for(50ms);
        const tarnvik_core::testing::Breaches seen = tarnvik_core::testing::breaches();
        EXPECT_EQ(seen.count, 0u) << what << ", first: " << seen.first;
    };
    app->sound().knobs().set_knob_to("upper_8", 2.0, false);
    step("a tonewheel registration, live");
    app->sound().bank().toggle_layer(1);
    step("slot B on");
    app->sound().bank().switch_slot(1);
    app->sound().knobs().set_knob_to("reverb_size", 0.9, false);
    step("a layer with a room of its own");
    app->sound().knobs().set_knob_to("engine", 2.0, false);
    app->sound().bank().update_sound(0ms);
    step("the pipe organ built");
    app->sound().knobs().set_knob_to("pipe_gt_trumpet8", 1.0, false);
    step("a stop drawn live");
    app->sound().bank().toggle_layer(0);
    step("slot A off, released on every channel");
    // B was switched to and edited, so the parameters B was last built with must match the edited
    // sound.
    EXPECT_EQ(app->sound().builds().engine_params(1), app->sound().bank().edited());
}

}  // namespace
}  // namespace tarnvik::live
