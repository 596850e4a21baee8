// The output mode, the delay and the dynamic range of the live state, and the
// restart of the player behind the first two, on stand-in devices whose
// refusals the tests switch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/player/exclusive_out.hpp"
#include "tarnvik/player/output_rig.hpp"

namespace tarnvik::live {
namespace {

using player::OutputMode;
using player::testing::PacedCard;

// The system's mixer and the card, each refusing while its refusal is set,
// counting the attempts to open it.
struct Outputs {
    // While this is not empty, each attempt to open the system's mixer fails with exactly this
    // text, and the test can set or clear it between steps because the opener reads it at every
    // attempt.
    std::string shared_refusal;
    std::string card_refusal;
    // Counted by the openers below and zeroed by start_on once the start has settled, so each
    // count covers only the test's own steps.
    std::atomic<int> shared_tries{0};
    std::atomic<int> card_tries{0};

    // Takes the owning pointer so each opener lambda keeps `self` alive and reads the current
    // refusals. The devices are the paced set of 256, with both openers wrapped.
    player::Devices devices(const std::shared_ptr<Outputs>& self) const {
        player::Devices made = player::testing::paced(256);
        // The init-capture copies the paced mixer opener before the assignment replaces
        // `made.shared`, so the wrapper calls the original opener and not itself.
        made.shared = [self, paced = *made.shared](double rate, shared_out::DeviceCallback cb, shared_out::Failed failed)
            -> std::expected<shared_out::Opened, std::string> {
            // Counted before the refusal check, so a refused attempt counts too.
            ++self->shared_tries;
            if (!self->shared_refusal.empty()) return std::unexpected(self->shared_refusal);
            return paced(rate, std::move(cb), std::move(failed));
        };
        // Opens a card named "Desk Card" with 128 and INT24_PACKED. The choice test expects this
        // card to be described as "3 ms at a time, 24 bits".
        made.exclusive = exclusive::Device{[self](std::uint32_t) -> std::expected<exclusive::Opened, std::string> {
                                               ++self->card_tries;
                                               if (!self->card_refusal.empty()) {
                                                   return std::unexpected(self->card_refusal);
                                               }
                                               return exclusive::Opened{std::make_unique<PacedCard>(), "Desk Card", "",
                                                                        128, exclusive::INT24_PACKED, false};
                                           },
                                           nullptr};
        return made;
    }
};

class LiveOutput : public testing::LiveHarness {
protected:
    std::shared_ptr<Outputs> outputs = std::make_shared<Outputs>();

    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        // Set before any start, so every player the live state builds opens through these
        // counting, refusable openers.
        devices = outputs->devices(outputs);
    }

    // Starts with real output: silent is cleared so a device is opened, and the exclusive flag
    // picks the card. The counters are zeroed after the start's own opening.
    void start_on(OutputMode mode) {
        LiveArgs options = args();
        options.silent = false;
        options.exclusive = mode == OutputMode::Exclusive;
        ASSERT_TRUE(start(std::move(options)));
        ASSERT_EQ(app->view().output_mode, mode);
        outputs->shared_tries = 0;
        outputs->card_tries = 0;
    }
};

// Each case asks a delay and checks that it lands on a step, at the 20 ms shared floor at least
// and at two seconds at most.
TEST_F(LiveOutput, DelaysGoInStepsBetweenTheFloorAndTwoSeconds) {
    struct Case {
        const char* what;
        double asked_s;
        double delay_s;
        const char* said;  // the status line's start
    };
    const Case cases[] = {
        {"between steps: up to the floor", 0.0123, 0.02, "Delay 20 ms."},
        {"to the nearest step", 0.0624, 0.06, "Delay 60 ms."},
        {"at most two seconds", 2.5, 2.0, "Delay 2000 ms."},
    };
    start_on(OutputMode::Shared);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Moving to 0.5 s first means each asked delay differs from the one in force, so a restart
        // always follows.
        app->output().set_delay(0.5);  // from somewhere else each time
        const player::Player* before = &app->output().player();
        app->output().set_delay(c.asked_s);
        // A new player object is how a restart shows.
        EXPECT_NE(&app->output().player(), before);
        EXPECT_DOUBLE_EQ(app->output().delay_s(), c.delay_s);
        // The player renders ahead by the delay in samples at 48 kHz, rounded: 0.06 s gives 2880
        // and 0.02 s gives 960.
        EXPECT_EQ(app->output().player().ahead, static_cast<std::uint64_t>(c.delay_s * 48000.0 + 0.5));
        EXPECT_TRUE(app->status().starts_with(c.said)) << app->status();
        // The stored setting has three decimals, for example "0.060".
        EXPECT_EQ(setting(settings, "delay"), fmt::format("{:.3f}", c.delay_s));
    }
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
}

// The start leaves the delay at the 20 ms floor. Asking 15 ms or 0 clamps to that floor, and 21 ms
// rounds to the same step, so nothing is restarted, said, opened or stored.
TEST_F(LiveOutput, ShorterAtTheFloorOrTheSameDelayDoesNothingAtAll) {
    start_on(OutputMode::Shared);
    ASSERT_DOUBLE_EQ(app->output().delay_s(), 0.02);
    put_status("as it was");
    const player::Player* before = &app->output().player();
    for (double asked_s : {0.02 - 0.005, 0.0, 0.021}) {
        app->output().set_delay(asked_s);
        EXPECT_EQ(&app->output().player(), before);
        EXPECT_EQ(app->status(), "as it was");
    }
    EXPECT_EQ(outputs->shared_tries, 0);
    EXPECT_FALSE(setting(settings, "delay"));
}

TEST_F(LiveOutput, AnExclusiveDelayIsRaisedToItsOwnFloor) {
    start_on(OutputMode::Shared);
    // A direct restart into exclusive mode with 5 ms asked.
    const Restarted restarted = app->output().restart(0.005, OutputMode::Exclusive, 0);
    ASSERT_TRUE(restarted) << restarted.error();
    // The result holds a value that is false here.
    EXPECT_FALSE(*restarted);
    EXPECT_EQ(app->view().output_mode, OutputMode::Exclusive);
    // The exclusive floor is 15 ms, and 0.015 × 48000 = 720 samples ahead.
    EXPECT_DOUBLE_EQ(app->output().delay_s(), 0.015);
    EXPECT_EQ(app->output().player().ahead, 720u);
}

TEST_F(LiveOutput, ChoosingAnOutputKeepsItAndSaysWhatPlays) {
    start_on(OutputMode::Shared);
    put_status("as it was");
    // Asking for shared while already shared leaves the player, the status line and the mixer
    // untouched.
    app->output().set_output(false);  // the mode in force: nothing happens
    EXPECT_EQ(app->status(), "as it was");
    EXPECT_EQ(outputs->shared_tries, 0);

    // The list's selection follows the mode: 0 is shared and 1 is exclusive.
    EXPECT_EQ(app->output().output_list().selected, 0u);
    app->output().choose_output("exclusive");
    EXPECT_EQ(app->view().output_mode, OutputMode::Exclusive);
    EXPECT_EQ(app->status(), "Output: Desk Card (exclusive: 3 ms at a time, 24 bits), for Bellowyn alone. No other program sounds on it meanwhile.");
    EXPECT_EQ(setting(settings, "output"), "exclusive");
    EXPECT_EQ(app->output().output_list().selected, 1u);

    app->output().choose_output("shared");
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_EQ(app->status(), "Output: paced, shared with other programs.");
    EXPECT_EQ(setting(settings, "output"), "shared");
}

TEST_F(LiveOutput, TheSoundOutputListSaysWhereTheSoundGoes) {
    start_on(OutputMode::Shared);
    const dialog::List list = app->output().output_list();
    EXPECT_EQ(list.title, "Sound output");
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0].key, "shared");
    EXPECT_EQ(list.rows[0].label,
              "Shared\tthrough the system's mixer, with every other program's sound; the delay goes down to 20 ms");
    EXPECT_EQ(list.rows[1].key, "exclusive");
    EXPECT_EQ(list.rows[1].label,
              "Exclusive\tthe sound card for the player alone: heard sooner, the delay goes down to 15 ms; other "
              "programs are silent on it meanwhile");
}

TEST_F(LiveOutput, ACardHeldElsewhereLeavesTheSharedOutputWithTheCardsReason) {
    start_on(OutputMode::Shared);
    outputs->card_refusal = "Desk Card: in use by another program";
    // The card refuses, so the player is rebuilt on the mode it left, the mixer, which is tried
    // once.
    app->output().set_output(true);
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_EQ(app->status(), "The output is still shared: Desk Card: in use by another program.");
    EXPECT_EQ(outputs->shared_tries, 1);  // the current mode; the mixer is not tried twice
    // A failed switch stores no output choice.
    EXPECT_FALSE(setting(settings, "output"));
    EXPECT_TRUE(app->output().player().rendering());
}

// The mixer refuses, so the card is reopened (one card try). When the card then refuses too, the
// old player stays, and only the mixer's reason is said.
TEST_F(LiveOutput, LeavingTheCardForAFailingMixerTriesTheCardAgainThenGivesTheMixersReason) {
    start_on(OutputMode::Exclusive);
    outputs->shared_refusal = "no audio output device";
    app->output().set_output(false);
    EXPECT_EQ(app->view().output_mode, OutputMode::Exclusive);
    EXPECT_EQ(app->status(), "The output is still exclusive: no audio output device.");
    EXPECT_EQ(outputs->card_tries, 1);

    outputs->shared_tries = 0;
    outputs->card_refusal = "Desk Card: gone";
    const player::Player* before = &app->output().player();
    app->output().set_output(false);
    // With both refusing, the status is the bare reason of the wanted mode.
    EXPECT_EQ(app->status(), "no audio output device");
    EXPECT_EQ(outputs->shared_tries, 1);  // shared was the wanted mode: not tried again
    // The same player object: nothing was restarted.
    EXPECT_EQ(&app->output().player(), before);
    EXPECT_EQ(app->view().output_mode, OutputMode::Exclusive);
    EXPECT_FALSE(setting(settings, "output"));

    // A later choice recovers.
    outputs->shared_refusal.clear();
    // The mixer is accepted again, so the same request that failed now switches.
    app->output().set_output(false);
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
}

TEST_F(LiveOutput, ADelayChangeThatFallsBackSaysTheMixerPlays) {
    start_on(OutputMode::Exclusive);
    outputs->card_refusal = "Desk Card: gone";
    // The card is gone when the delay change restarts the player, so the player falls back to the
    // mixer. The status line gives the delay, the fallback and the card's reason, and the delay is
    // not stored.
    app->output().set_delay(0.05);
    EXPECT_EQ(app->view().output_mode, OutputMode::Shared);
    EXPECT_EQ(app->status(), "Delay 50 ms. Bellowyn now plays through the system's mixer: Desk Card: gone.");
    EXPECT_FALSE(setting(settings, "delay"));
}

// Volume, mute, touch curve, MIDI and OSC are set, then a delay change restarts the player, and
// each of them must carry over. A build held for the old player must not sound in the new one.
TEST_F(LiveOutput, TheNewPlayerTakesVolumeMuteTouchAndFreshlyBuiltSounds) {
    start_on(OutputMode::Shared);
    settle();
    // Seven steps down; the check after the restart expects -7 dB.
    for (int step = 0; step < 7; ++step) app->run_action(act::VolumeDown{});
    app->run_action(act::Mute{});
    touch::Touch heavy;
    heavy.shape = touch::Shape::Heavy;
    heavy.loudest = 100;
    heavy.all = true;
    app->midi().set_touch(heavy);
    const auto table_of = [&] {
        std::array<std::uint8_t, 128> entries{};
        // Entry 0 stays zero; velocities 1 to 127 are read through the player's touch curve.
        for (std::size_t v = 1; v < entries.size(); ++v) entries[v] = app->output().player().touch->at(std::uint8_t(v));
        return entries;
    };
    const auto old_table = table_of();
    // With a heavy curve, velocity 64 maps elsewhere, so a restart that reset the curve would show
    // in the table.
    ASSERT_NE(old_table[64], 64);  // the curve is not the plain one
    app->midi().reconnect_midi("Keys 61", {});  // waited for, not connected: a restart connects none
    // The socket bound to port 0 lives only to the end of the statement, so its port is free again
    // when OSC is moved to it.
    app->osc().set_port(*platform::udp::Socket::bind_loopback(0)->local_port());  // a port free now

    // A build still running for the old player is not installed in the new one.
    const std::size_t before = fakes->made().size();
    // Builds made from this index on are held until let_go.
    fakes->hold_from(before);
    app->output().step_dynamics(true);
    ASSERT_TRUE(app->sound().builds().building());
    ASSERT_TRUE(app->sound().builds().in_flight(0));
    // The new player's build picks up 40 dB and the held old build keeps its own value, so the two
    // can be told apart.
    app->sound().bank().set_dynamics(40.0);  // tells the new player's build from the old one's

    app->output().set_delay(0.05);
    const player::Player& playing = app->output().player();
    EXPECT_EQ(playing.stats->volume_db.load(), -7.0f);
    EXPECT_TRUE(playing.stats->muted.load());
    EXPECT_EQ(table_of(), old_table);
    EXPECT_TRUE(playing.touch->all());
    EXPECT_FALSE(app->midi().connected());
    EXPECT_TRUE(app->status().starts_with("Delay 50 ms.")) << app->status();
    ASSERT_TRUE(app->view().ports.osc_listening) << "OSC listens again, for the new player";
    EXPECT_EQ(app->view().top.osc_port, app->view().ports.osc_port);
    const std::string said = app->status();

    fakes->let_go();
    // Waits up to about five seconds for both held builds, the old player's and the new one's.
    for (int i = 0; i < 5000 && fakes->made().size() < before + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    settle();
    const auto made = fakes->made();
    ASSERT_EQ(made.size(), before + 2);
    // Finds the build by its dynamics_db projection, the one made for the new player.
    const auto fresh = std::ranges::find(made, 40.0, &testing::FakeBuilds::Build::dynamics_db);
    ASSERT_NE(fresh, made.end());
    EXPECT_EQ(mixer().slots[0].engine, fresh->engine);
    EXPECT_EQ(app->status(), said);  // the engine's arrival leaves the line alone
    const auto stale = std::find_if(made.begin() + static_cast<std::ptrdiff_t>(before), made.end(),
                                    [](const testing::FakeBuilds::Build& b) { return b.dynamics_db != 40.0; });
    ASSERT_NE(stale, made.end());
    // Destroys the live state so the stale engine's block count is read after rendering has
    // stopped.
    app.reset();  // the engines are read once the render thread has stopped
    EXPECT_EQ(stale->state->blocks, 0u) << "the old player's build never played in the new one";
}

TEST_F(LiveOutput, TheDynamicRangeStepsAroundTheSoundsOwn) {
    own_range_db->store(24.2);  // measured once the start has settled
    start_on(OutputMode::Shared);
    settle();
    app->sound().bank().set_dynamics(0.0);
    // 24.2 is said rounded, as 24 dB.
    EXPECT_EQ(app->output().dynamics_said(), "the sound's own, 24 dB");

    // Up from the sound's own range (24) goes to 25, and down from 25 returns to 0, meaning the
    // sound's own.
    app->output().step_dynamics(true);
    EXPECT_EQ(app->sound().bank().engine_spec().dynamics, 25.0);
    EXPECT_EQ(app->status(), "Dynamic range: 25 dB (the sound's own 24).");
    EXPECT_EQ(setting(settings, "dynamics"), "25");
    settle();
    EXPECT_EQ(fakes->made().back().dynamics_db, 25.0);

    app->output().step_dynamics(false);
    EXPECT_EQ(app->sound().bank().engine_spec().dynamics, 0.0);
    EXPECT_EQ(app->status(), "Dynamic range: the sound's own, 24 dB.");
    EXPECT_EQ(setting(settings, "dynamics"), "0");

    struct Case {
        double from_db;
        bool up;
        double to_db;
    };
    // 60 is the top, so up stays at 60; 6 is the bottom, so down stays at 6; 7 down goes to 6.
    for (const Case& c : {Case{60.0, true, 60.0}, Case{6.0, false, 6.0}, Case{7.0, false, 6.0}}) {
        app->sound().bank().set_dynamics(c.from_db);
        app->output().step_dynamics(c.up);
        EXPECT_EQ(app->sound().bank().engine_spec().dynamics, c.to_db) << c.from_db;
    }
    settle();
}

TEST_F(LiveOutput, TheDynamicRangeIsSaidWithoutTheOwnRangeOfAnotherSound) {
    own_range_db->store(24.0);
    start_on(OutputMode::Shared);
    settle();
    ASSERT_NE(app->sound().bank().own_range_of_edited(), nullptr);
    // Lowering gain by 6 leaves the stored 24 dB as the range of another sound, and the 30 stored
    // next is what a new measurement finds.
    app->sound().knobs().set_knob_to("gain", app->sound().bank().edited().get("gain") - 6.0, false);  // measured for another sound
    own_range_db->store(30.0);
    app->sound().bank().set_dynamics(18.0);
    // Without a current measurement, neither form names the sound's own range in numbers.
    EXPECT_EQ(app->output().dynamics_said(), "18 dB");
    app->sound().bank().set_dynamics(0.0);
    EXPECT_EQ(app->output().dynamics_said(), "the sound's own");

    // Stepping measures the edited sound first (the stand-in says 30 dB).
    app->output().step_dynamics(false);
    // Down from the sound's own, measured now as 30, gives 29.
    EXPECT_EQ(app->sound().bank().engine_spec().dynamics, 29.0);
    EXPECT_EQ(app->output().dynamics_said(), "29 dB (the sound's own 30)");
    settle();
}

// The compared sound plays in the mixer's fifth slot: whatever builds every
// slot again builds it too, so Tab still switches between two sounding sides.
TEST_F(LiveOutput, DuringAComparisonEveryRebuildKeepsBothSidesSounding) {
    // Index of the mixer's fifth slot.
    constexpr std::size_t COMPARED = 4;
    struct Case {
        const char* what;
        std::function<void(App&)> step;
    };
    const Case cases[] = {
        {"a new delay restarts the player", [](App& live) { live.output().set_delay(0.05); }},
        {"a new output restarts the player", [](App& live) { live.output().set_output(true); }},
        {"a dynamics step", [](App& live) { live.output().step_dynamics(true); }},
        // A state load replaces the edited sound and so ends the comparison (answers_test.cpp).
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the settings so an output chosen in the previous case is not loaded at this
        // start.
        write_settings("{}");  // not the output the case before chose
        start_on(OutputMode::Shared);
        settle();
        tarnvik_core::params::Params other = app->sound().bank().edited();
        const std::string_view knob = knob_display::PANELS[0].names[0];
        const auto& spec = tarnvik_core::params::SPECS[*tarnvik_core::params::Params::index(knob)];
        // Sets the first panel's first knob to its maximum, or to its minimum when the maximum is
        // the default, so the compared sound surely differs from the edited one.
        ASSERT_TRUE(other.set(knob, spec.default_value == spec.max ? spec.min : spec.max));
        app->sound().comparison().start_compare(ReadPreset{PresetLayers{{LayerPreset{other}}}, "Other"});
        settle();
        ASSERT_NE(mixer().slots[COMPARED].engine, nullptr);

        // Only builds made after the step count as rebuilds.
        const std::size_t before = fakes->made().size();
        c.step(*app);
        settle();
        ASSERT_TRUE(app->sound().comparison().comparing());
        const auto made = fakes->made();
        const double dynamics_db = app->sound().bank().engine_spec().dynamics;
        // Returns the build made after the step for the engine in `slot`, and only if it carries
        // the dynamics now in force; otherwise null.
        const auto built_for = [&](std::size_t slot) -> const testing::FakeBuilds::Build* {
            const auto* engine = mixer().slots[slot].engine;
            const auto at = std::find_if(made.begin() + static_cast<std::ptrdiff_t>(before), made.end(),
                                         [&](const auto& b) { return b.engine == engine; });
            return engine && at != made.end() && at->dynamics_db == dynamics_db ? &*at : nullptr;
        };
        const auto* compared = built_for(COMPARED);
        if (compared == nullptr) {
            ADD_FAILURE() << "the compared sound is not built again: Tab would switch to silence or a stale sound";
            // Ends this case's live state before moving to the next case, so the next start begins
            // fresh.
            app.reset();
            continue;
        }
        EXPECT_EQ(compared->params, other);
        ASSERT_NE(built_for(0), nullptr);

        // The first Tab hears the compared sound (slot 0 silenced), and the second goes back;
        // neither side's engine may be missing.
        for (const bool hearing_other : {true, false}) {
            app->run_action(act::CompareHear{});  // Tab
            settle();
            const testing::MixerView heard = mixer();
            EXPECT_NE(heard.slots[0].engine, nullptr);
            EXPECT_NE(heard.slots[COMPARED].engine, nullptr);
            EXPECT_EQ(heard.slots[0].silenced, hearing_other);
            EXPECT_EQ(heard.slots[COMPARED].silenced, !hearing_other);
        }
        // Each case starts its own live state, so this one is destroyed first.
        app.reset();
    }
}

}  // namespace
}  // namespace tarnvik::live
