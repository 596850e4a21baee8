// Editing knobs in the live state, through the harness: set, step, reset,
// undo, the sliders view, the organ switch and the curve key.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/presets_json.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
using knob_display::engine_of;
using knob_display::PIPE;
using knob_display::SLIDERS_ALL;
using knob_display::SLIDERS_HIDDEN;
using knob_display::SLIDERS_MIX;
using knob_display::TONEWHEEL;
using tarnvik_core::params::Params;

// Each test starts the app on fake engine builds, with no edit waiting, so any due moment a test
// sees comes from its own edits.
class KnobEdit : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        // The fakes are made before start() so that they are there when the app starts.
        fakes = std::make_shared<testing::FakeBuilds>();
        ASSERT_TRUE(start());
        ASSERT_FALSE(app->sound().bank().edit_waiting());
    }

    const Params& edited() { return app->sound().bank().edited(); }

    // Puts one knob of the edited sound at exactly `value`, off its steps if need be.
    void put(std::string_view name, double value) {
        // Setting a copy and storing the whole sound with set_sound skips the step rounding of
        // set_knob_to; an empty optional from set means the name or value was refused.
        Params sound = edited();
        ASSERT_TRUE(sound.set(name, value).has_value()) << name;
        app->sound().bank().set_sound(app->sound().bank().edit_slot(), std::move(sound));
    }

    // Chooses a visible knob for the keyboard.
    void choose(std::string_view name) {
        // Only knobs shown in the current sliders view can be chosen, so the assertion fails for a
        // knob of another view.
        const auto names = app->sound().knobs().visible();
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name;
        app->sound().knobs().choose(static_cast<std::size_t>(at - names.begin()));
    }
};

TEST_F(KnobEdit, ASetKnobIsOnItsStepsAndDueAQuarterSecondLater) {
    // With fine off, 2.26 lands on the coarse step 2.5; with fine on below, it lands on 2.3.
    app->sound().knobs().set_knob_to("eq_2k", 2.26, false);
    EXPECT_EQ(edited().get("eq_2k"), 2.5);
    ASSERT_TRUE(app->sound().bank().edit_waiting());
    EXPECT_EQ(*app->sound().bank().edit_due(), app->now() + 250ms);

    // The second edit, 100 ms later, moves the due moment to its own time plus 250 ms, 350 ms
    // after the first edit.
    clock->advance(100ms);  // a later edit moves the moment
    app->sound().knobs().set_knob_to("eq_2k", 2.26, true);
    EXPECT_NEAR(edited().get("eq_2k"), 2.3, 1e-12);
    EXPECT_EQ(*app->sound().bank().edit_due(), app->now() + 250ms);

    clock->advance(1ms);
    const auto due = app->sound().bank().edit_due();
    // A NaN is refused, so both the value and the due moment stay as they were.
    app->sound().knobs().set_knob_to("gain", std::nan(""), false);  // refused by the store: nothing happens
    EXPECT_EQ(edited().get("gain"), app->sound().bank().loaded().get("gain"));
    EXPECT_EQ(app->sound().bank().edit_due(), due);
    EXPECT_TRUE(app->sound().bank().undo_size() == 0);  // knob edits record nothing themselves
}

TEST_F(KnobEdit, TheChosenKnobStepsByFineStepsAndBySlider) {
    choose("gain");
    ASSERT_EQ(app->sound().knobs().selected(), "gain");
    put("gain", -3.04);
    // Starting from -3.04, which is off the steps, two fine steps give -2.8, back on the steps and
    // not -2.84.
    app->sound().knobs().nudge(2);
    EXPECT_NEAR(edited().get("gain"), -2.8, 1e-12);
    // A quarter of 64 dB is 16 dB; the tolerance of 0.064 is a thousandth of the range, allowing
    // for the rounding to steps.
    app->sound().knobs().adjust(0.25);  // a quarter of the travel of a 64 dB range
    EXPECT_NEAR(edited().get("gain"), -2.8 + 16.0, 0.064);
    // Nine whole travels past the top are clamped at the top, 24.
    app->sound().knobs().adjust(9);
    EXPECT_EQ(edited().get("gain"), 24.0);

    app->sound().knobs().choose(999);  // past the end: the last knob shown
    EXPECT_EQ(app->sound().knobs().selected(), app->sound().knobs().visible().back());
    app->sound().knobs().set_sliders(SLIDERS_HIDDEN);
    EXPECT_EQ(app->sound().knobs().selected(), std::nullopt);
    const Params before = edited();
    // With the sliders hidden no knob is chosen, so these three calls change nothing.
    app->sound().knobs().nudge(1);
    app->sound().knobs().adjust(0.1);
    app->sound().knobs().reset_slider();
    EXPECT_EQ(edited(), before);
}

TEST_F(KnobEdit, FiftyUndoStepsThenNothing) {
    const double first = edited().get("eq_1k");
    // Fifty-one steps are pushed but only fifty are kept; the oldest is dropped.
    for (int i = 1; i <= 51; ++i) {
        app->sound().bank().push_undo();
        app->sound().knobs().set_knob_to("eq_1k", -i * 0.1, true);
    }
    ASSERT_EQ(app->sound().bank().undo_size(), 50u);
    for (int left = 49; left >= 1; --left) {
        app->sound().bank().undo_edit();
        EXPECT_EQ(app->status(), fmt::format("Undone. {} more can be undone.", left));
    }
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->status(), "Undone.");
    // After fifty undos the value is the one after the first edit, since the state before it was
    // dropped.
    EXPECT_NEAR(edited().get("eq_1k"), -0.1, 1e-12);  // the state before the first edit was dropped
    EXPECT_NE(edited().get("eq_1k"), first);
    // An undo makes the edit due at once, not 250 ms later.
    EXPECT_EQ(*app->sound().bank().edit_due(), app->now());
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->status(), "Nothing to undo.");
}

TEST_F(KnobEdit, ResetsAndTheFlatEqualiser) {
    // A value of 4e-10 counts as flat, so flat_eq sets no status, records no step, and the sound
    // does not count as changed.
    put("eq_1k", 4e-10);  // flat within the tolerance
    put_status("before");
    app->sound().knobs().flat_eq();
    EXPECT_EQ(app->status(), "before");
    EXPECT_TRUE(app->sound().bank().undo_size() == 0);
    EXPECT_FALSE(app->sound().bank().changed());

    put("eq_63", 3);
    put("eq_8k", -1.5);
    EXPECT_TRUE(app->sound().bank().changed());
    app->sound().knobs().flat_eq();
    EXPECT_EQ(app->status(), "The equalizer is flat.");
    // Flattening all the bands is a single undo step.
    EXPECT_EQ(app->sound().bank().undo_size(), 1u);
    for (std::string_view band : EQ_KNOBS) EXPECT_EQ(edited().get(band), 0.0) << band;

    choose("gain");
    const double loaded_gain = app->sound().bank().loaded().get("gain");
    app->sound().knobs().set_knob_to("gain", loaded_gain - 6, false);
    app->sound().knobs().reset_slider();
    EXPECT_NEAR(edited().get("gain"), loaded_gain, 1e-12);
    // Resetting one slider records no step, so the count stays at 1.
    EXPECT_EQ(app->sound().bank().undo_size(), 1u);

    put("drive", 0.9);
    app->sound().knobs().reset_all();
    EXPECT_EQ(edited(), app->sound().bank().loaded());
    // reset_all records one step, so a single undo brings drive back to 0.9.
    EXPECT_EQ(app->sound().bank().undo_size(), 2u);
    EXPECT_EQ(app->status(),
              fmt::format("All sliders are back to the preset {}. Undo takes them back.", app->view().preset_name));
    app->sound().bank().undo_edit();
    EXPECT_EQ(edited().get("drive"), 0.9);
}

TEST_F(KnobEdit, TheRoomAndTheReverbTypeAreNamed) {
    const auto& space = tarnvik_core::selections::SPACE;
    Params hall = edited();
    // The Concert Hall selection is applied to a copy, which is then stored in slot 0.
    space.apply(*space.find("Concert Hall"), hall);
    app->sound().bank().set_sound(0, std::move(hall));
    EXPECT_EQ(app->sound().knobs().selections(), "Concert Hall");
    EXPECT_EQ(app->sound().knobs().reverb_type(), "Concert Hall");

    // Even a tiny change to the decay makes the room "custom" and leaves the reverb type unnamed.
    put("reverb_decay", edited().get("reverb_decay") + 0.01);
    EXPECT_EQ(app->sound().knobs().selections(), "custom");
    EXPECT_EQ(app->sound().knobs().reverb_type(), std::nullopt);

    // An amount of 0 names both the reverb type and the room as without reverb.
    put("reverb_amount", 0);
    EXPECT_EQ(app->sound().knobs().reverb_type(), "Off");
    EXPECT_EQ(app->sound().knobs().selections(), "Dry");
}

TEST_F(KnobEdit, TheSlidersViewKeepsTheChosenKnobAndIsKept) {
    app->sound().knobs().set_sliders(SLIDERS_ALL);
    choose("eq_500");
    app->sound().knobs().set_sliders(SLIDERS_MIX);
    EXPECT_EQ(app->sound().knobs().selected(), "eq_500");
    EXPECT_EQ(app->status(), "Synth settings: mix & touch (the bottom row).");
    // The view is stored in the settings file as the string "2".
    EXPECT_EQ(setting(settings, "sliders"), "2");

    choose("drive");  // the tonewheel organ's "Tone" panel, shown in both views
    app->sound().knobs().set_sliders(SLIDERS_ALL);
    EXPECT_EQ(app->sound().knobs().selected(), "drive");
    // upper_8 is only in the whole view, so the chosen knob is lost when switching to the mix
    // view.
    choose("upper_8");  // only in the whole view: the new view starts at its first knob
    app->sound().knobs().set_sliders(SLIDERS_MIX);
    EXPECT_EQ(app->sound().knobs().selected(), app->sound().knobs().visible().front());

    // 0 is raised to 1 and 9 lowered to 3, and the settings file gets the view actually shown.
    const std::pair<std::uint8_t, std::uint8_t> views[] = {{0, 1}, {9, 3}, {2, 2}};
    for (const auto& [asked, view] : views) {
        app->sound().knobs().set_sliders(asked);
        EXPECT_EQ(app->view().sliders, view);
        EXPECT_EQ(setting(settings, "sliders"), std::to_string(view));
    }
    app->sound().knobs().set_sliders(SLIDERS_HIDDEN);
    EXPECT_EQ(app->status(), "Synth settings: hidden.");
    // From the hidden view, cycling goes 2, 3 and back to 1, which the status names as hidden.
    for (std::uint8_t view : {2, 3, 1}) {
        app->sound().knobs().cycle_sliders();
        EXPECT_EQ(app->view().sliders, view);
    }
    EXPECT_EQ(app->status(), "Synth settings: hidden.");
}

TEST_F(KnobEdit, TheSlidersViewNeedsNoSettingsFile) {
    forget_app_data_folder();
    std::filesystem::remove(settings);
    LiveArgs options = args();
    options.settings.reset();
    // The app starts with no settings path at all.
    ASSERT_TRUE(start(std::move(options)));
    ASSERT_FALSE(app->settings_path().has_value());
    app->sound().knobs().set_sliders(SLIDERS_ALL);
    EXPECT_EQ(app->status(), "Synth settings: all.");
    // The view still changes, and no settings file is created.
    EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST_F(KnobEdit, TheOrganSwitchKeepsEachOrgansRegistration) {
    ASSERT_EQ(engine_of(edited()), TONEWHEEL);  // the organ edition starts on the tonewheel organ
    EXPECT_TRUE(app->sound().knobs().organ_switch());
    put("gain", -4);
    put("upper_4", 5);
    const Params tonewheel = edited();

    // Switching the organ records one step and makes the edit due at once.
    app->sound().knobs().switch_organ();
    EXPECT_EQ(engine_of(edited()), PIPE);
    EXPECT_EQ(app->status(), "Organ: the pipe organ, from Hymn's stops and its level, to start from.");
    EXPECT_EQ(*app->sound().bank().edit_due(), app->now());
    EXPECT_EQ(app->sound().bank().undo_size(), 1u);
    EXPECT_EQ(app->sound().knobs().visible().back(), "pipe_swell");

    app->sound().knobs().set_organ(1);
    EXPECT_EQ(app->status(), "Organ: the tonewheel organ, as it was set in this sound.");
    EXPECT_EQ(edited().get("gain"), -4.0);
    // Switching back to the tonewheel restores its own values from before and keeps the shared
    // gain.
    EXPECT_EQ(own_values(edited(), TONEWHEEL), own_values(tonewheel, TONEWHEEL));
    EXPECT_EQ(app->sound().bank().undo_size(), 2u);

    put_status("unchanged");
    app->sound().knobs().set_organ(0);  // the tonewheel organ already: nothing happens
    EXPECT_EQ(app->status(), "unchanged");
    EXPECT_EQ(app->sound().bank().undo_size(), 2u);

    app->sound().bank().undo_edit();
    app->sound().bank().undo_edit();
    // The two undos undo both switches.
    EXPECT_EQ(edited(), tonewheel);
}

TEST_F(KnobEdit, TheCurveKeyChangesNothingAndNoSoundHoldsACurve) {
    choose("gain");
    app->sound().bank().push_undo();
    put("gain", -2);
    const Params before = edited();
    app->sound().knobs().curve_key();
    // Since no slider takes a curve, the list after "do:" is empty, and nothing is changed or
    // recorded.
    EXPECT_EQ(app->status(), "This slider takes no curve along the keyboard. Those that do: .");
    EXPECT_EQ(edited(), before);
    EXPECT_EQ(app->sound().bank().undo_size(), 1u);

    put_status("kept");
    // Flattening a curve does nothing, not even setting the status.
    app->sound().knobs().flat_curve();
    EXPECT_EQ(app->status(), "kept");
    EXPECT_EQ(edited(), before);

    // After the edits that copy curves (the organ switch, a reset), a saved
    // layer of the sound still holds none.
    app->sound().knobs().switch_organ();
    app->sound().knobs().reset_all();
    app->sound().knobs().switch_organ();
    // A layer saved from the sound in slot 0 holds no "curves" member.
    const auto layer = layer_json(0, app->sound().bank().mix(0), edited());
    EXPECT_FALSE(layer.contains("curves"));
}

}  // namespace
}  // namespace tarnvik::live
