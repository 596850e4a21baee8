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

class KnobEdit : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        ASSERT_TRUE(start());
        // Clears any pending apply left by start(), so each test sees only the apply moments its
        // own edits set, and an edit that is refused leaves none.
        app->sound.apply_at.reset();
    }

    // Returns a reference to the live parameters. Tests that set values through it skip the app's
    // own edit paths, so these changes record no undo entry and set no apply moment.
    Params& edited() { return app->sound.edited; }

    // Chooses a visible knob for the keyboard.
    void choose(std::string_view name) {
        // chosen_slider is an index into this list of names, so the index is worked out from where
        // the name stands in visible(). A failed ASSERT here only leaves the helper.
        const auto names = app->visible();
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name;
        app->knobs.chosen_slider = static_cast<std::size_t>(at - names.begin());
    }
};

TEST_F(KnobEdit, ASetKnobIsOnItsStepsAndDueAQuarterSecondLater) {
    // The last argument picks the step size: false puts 2.26 on 2.5, and true, below, puts it on
    // 2.3.
    app->set_knob_to("eq_2k", 2.26, false);
    EXPECT_EQ(edited().get("eq_2k"), 2.5);
    ASSERT_TRUE(app->sound.apply_at.has_value());
    EXPECT_EQ(*app->sound.apply_at, app->now() + 250ms);

    // The second edit sets the moment to its own time plus 250 ms, which is 350 ms after the first
    // edit.
    clock->advance(100ms);  // a later edit moves the moment
    app->set_knob_to("eq_2k", 2.26, true);
    EXPECT_NEAR(edited().get("eq_2k"), 2.3, 1e-12);
    EXPECT_EQ(*app->sound.apply_at, app->now() + 250ms);

    app->sound.apply_at.reset();
    app->set_knob_to("gain", std::nan(""), false);  // refused by the store: nothing happens
    EXPECT_EQ(edited().get("gain"), app->sound.loaded.get("gain"));
    EXPECT_FALSE(app->sound.apply_at.has_value());
    // The nudge and adjust steps below also push no undo entry; callers such as the undo test push
    // one first.
    EXPECT_TRUE(app->knobs.undo.empty());  // knob edits record nothing themselves
}

TEST_F(KnobEdit, TheChosenKnobStepsByFineStepsAndBySlider) {
    choose("gain");
    ASSERT_EQ(app->selected(), "gain");
    ASSERT_TRUE(edited().set("gain", -3.04).has_value());
    // Two fine steps from -3.04 end on the fine grid at -2.8, not at -2.84.
    app->nudge(2);
    EXPECT_NEAR(edited().get("gain"), -2.8, 1e-12);
    // A quarter of 64 dB is 16 dB. The tolerance of 0.064 is a thousandth of the range.
    app->adjust(0.25);  // a quarter of the travel of a 64 dB range
    EXPECT_NEAR(edited().get("gain"), -2.8 + 16.0, 0.064);
    // Adjusting past the top clamps the value at the range's upper end, 24 dB.
    app->adjust(9);
    EXPECT_EQ(edited().get("gain"), 24.0);

    // An index past the end picks the last visible knob instead of failing.
    app->knobs.chosen_slider = 999;  // past the end: the last knob shown
    EXPECT_EQ(app->selected(), app->visible().back());
    // With the sliders hidden nothing is chosen, so nudge, adjust and reset_slider all leave the
    // parameters as they were.
    app->set_sliders(SLIDERS_HIDDEN);
    EXPECT_EQ(app->selected(), std::nullopt);
    const Params before = edited();
    app->nudge(1);
    app->adjust(0.1);
    app->reset_slider();
    EXPECT_EQ(edited(), before);
}

TEST_F(KnobEdit, FiftyUndoStepsThenNothing) {
    const double first = edited().get("eq_1k");
    // Makes 51 edits, each after an undo snapshot, to fill the history one past its cap of 50.
    for (int i = 1; i <= 51; ++i) {
        app->push_undo();
        app->set_knob_to("eq_1k", -i * 0.1, true);
    }
    ASSERT_EQ(app->knobs.undo.size(), 50u);
    // Each undo reports how many steps are left, from 49 down to 1. The last undo, just below,
    // gives the plain message.
    for (int left = 49; left >= 1; --left) {
        app->undo_edit();
        EXPECT_EQ(app->status(), fmt::format("Undone. {} more can be undone.", left));
    }
    app->undo_edit();
    EXPECT_EQ(app->status(), "Undone.");
    // The snapshot taken before the first edit was pushed out, so the oldest state left is the one
    // after that edit, -0.1.
    EXPECT_NEAR(edited().get("eq_1k"), -0.1, 1e-12);  // the state before the first edit was dropped
    EXPECT_NE(edited().get("eq_1k"), first);
    // Undo applies at once rather than a quarter second later.
    EXPECT_EQ(*app->sound.apply_at, app->now());
    app->undo_edit();
    EXPECT_EQ(app->status(), "Nothing to undo.");
}

TEST_F(KnobEdit, ResetsAndTheFlatEqualiser) {
    // A band this close to zero counts as flat. flat_eq then changes nothing: it sets no status,
    // adds no undo entry, and changed() stays false.
    ASSERT_TRUE(edited().set("eq_1k", 4e-10).has_value());  // flat within the tolerance
    put_status("before");
    app->flat_eq();
    EXPECT_EQ(app->status(), "before");
    EXPECT_TRUE(app->knobs.undo.empty());
    EXPECT_FALSE(app->changed());

    ASSERT_TRUE(edited().set("eq_63", 3).has_value());
    ASSERT_TRUE(edited().set("eq_8k", -1.5).has_value());
    EXPECT_TRUE(app->changed());
    // When any band is off zero, flat_eq pushes one undo entry and then sets every band in
    // EQ_KNOBS to zero.
    app->flat_eq();
    EXPECT_EQ(app->status(), "The equalizer is flat.");
    EXPECT_EQ(app->knobs.undo.size(), 1u);
    for (std::string_view band : EQ_KNOBS) EXPECT_EQ(edited().get(band), 0.0) << band;

    choose("gain");
    const double loaded_gain = app->sound.loaded.get("gain");
    app->set_knob_to("gain", loaded_gain - 6, false);
    // Puts only the chosen knob back to its loaded value, and here it pushes no undo entry.
    app->reset_slider();
    EXPECT_NEAR(edited().get("gain"), loaded_gain, 1e-12);
    EXPECT_EQ(app->knobs.undo.size(), 1u);

    ASSERT_TRUE(edited().set("drive", 0.9).has_value());
    // reset_all pushes an undo entry before copying the loaded preset, which is why the undo below
    // brings back drive 0.9.
    app->reset_all();
    EXPECT_EQ(edited(), app->sound.loaded);
    EXPECT_EQ(app->knobs.undo.size(), 2u);
    EXPECT_EQ(app->status(),
              fmt::format("All sliders are back to the preset {}. Undo takes them back.", app->view().preset_name));
    app->undo_edit();
    EXPECT_EQ(edited().get("drive"), 0.9);
}

TEST_F(KnobEdit, TheRoomAndTheReverbTypeAreNamed) {
    const auto& space = tarnvik_core::selections::SPACE;
    // A named space applied unchanged is recognised by both the selections name and the reverb
    // type.
    space.apply(*space.find("Concert Hall"), edited());
    EXPECT_EQ(app->selections(), "Concert Hall");
    EXPECT_EQ(app->reverb_type(), "Concert Hall");

    // Moving a single reverb value off the named space makes the selection custom and leaves no
    // reverb type.
    ASSERT_TRUE(edited().set("reverb_decay", edited().get("reverb_decay") + 0.01).has_value());
    EXPECT_EQ(app->selections(), "custom");
    EXPECT_EQ(app->reverb_type(), std::nullopt);

    // A reverb amount of zero is named Off and Dry whatever the other reverb values are.
    ASSERT_TRUE(edited().set("reverb_amount", 0).has_value());
    EXPECT_EQ(app->reverb_type(), "Off");
    EXPECT_EQ(app->selections(), "Dry");
}

TEST_F(KnobEdit, TheSlidersViewKeepsTheChosenKnobAndIsKept) {
    app->set_sliders(SLIDERS_ALL);
    choose("eq_500");
    // Changing the view keeps the chosen knob when it is shown in the new view, and the view
    // number is written to the settings file.
    app->set_sliders(SLIDERS_MIX);
    EXPECT_EQ(app->selected(), "eq_500");
    EXPECT_EQ(app->status(), "Synth settings: mix & touch (the bottom row).");
    EXPECT_EQ(setting(settings, "sliders"), "2");

    choose("drive");  // the tonewheel organ's "Tone" panel, shown in both views
    app->set_sliders(SLIDERS_ALL);
    EXPECT_EQ(app->selected(), "drive");
    choose("upper_8");  // only in the whole view: the new view starts at its first knob
    app->set_sliders(SLIDERS_MIX);
    EXPECT_EQ(app->knobs.chosen_slider, 0u);

    // Asked values are brought into the known views: 0 is stored as 1, and 9 as 3.
    const std::pair<std::uint8_t, std::uint8_t> views[] = {{0, 1}, {9, 3}, {2, 2}};
    for (const auto& [asked, view] : views) {
        app->set_sliders(asked);
        EXPECT_EQ(app->view().sliders, view);
        EXPECT_EQ(setting(settings, "sliders"), std::to_string(view));
    }
    app->set_sliders(SLIDERS_HIDDEN);
    EXPECT_EQ(app->status(), "Synth settings: hidden.");
    // Starting from the hidden view, three presses go through 2 and 3 and back to 1. The status
    // there matches the hidden view's status.
    for (std::uint8_t view : {2, 3, 1}) {
        app->cycle_sliders();
        EXPECT_EQ(app->view().sliders, view);
    }
    EXPECT_EQ(app->status(), "Synth settings: hidden.");
}

TEST_F(KnobEdit, TheSlidersViewNeedsNoSettingsFile) {
    forget_app_data_folder();
    std::filesystem::remove(settings);
    LiveArgs options = args();
    // With no settings path, changing the view still works and sets the status, but no settings
    // file is written.
    options.settings.reset();
    ASSERT_TRUE(start(std::move(options)));
    ASSERT_FALSE(app->settings_path().has_value());
    app->set_sliders(SLIDERS_ALL);
    EXPECT_EQ(app->status(), "Synth settings: all.");
    EXPECT_FALSE(std::filesystem::exists(settings));
}

TEST_F(KnobEdit, TheOrganSwitchKeepsEachOrgansRegistration) {
    ASSERT_EQ(engine_of(edited()), TONEWHEEL);  // the organ edition starts on the tonewheel organ
    EXPECT_TRUE(app->organ_switch());
    ASSERT_TRUE(edited().set("gain", -4).has_value());
    ASSERT_TRUE(edited().set("upper_4", 5).has_value());
    const Params tonewheel = edited();

    // Switching the organ applies at once and pushes one undo entry. The pipe organ starts from a
    // preset's stops and level, and the view then ends on the pipe swell knob.
    app->switch_organ();
    EXPECT_EQ(engine_of(edited()), PIPE);
    EXPECT_EQ(app->status(), "Organ: the pipe organ, from Hymn's stops and its level, to start from.");
    EXPECT_EQ(*app->sound.apply_at, app->now());
    EXPECT_EQ(app->knobs.undo.size(), 1u);
    EXPECT_EQ(app->visible().back(), "pipe_swell");

    // Coming back restores the tonewheel registration held in the sound, and the gain returns to
    // -4.
    app->set_organ(1);
    EXPECT_EQ(app->status(), "Organ: the tonewheel organ, as it was set in this sound.");
    EXPECT_EQ(edited().get("gain"), -4.0);
    EXPECT_EQ(own_values(edited(), TONEWHEEL), own_values(tonewheel, TONEWHEEL));
    EXPECT_EQ(app->knobs.undo.size(), 2u);

    put_status("unchanged");
    // Asking for the organ that is already playing sets no status and pushes no undo entry.
    app->set_organ(0);  // the tonewheel organ already: nothing happens
    EXPECT_EQ(app->status(), "unchanged");
    EXPECT_EQ(app->knobs.undo.size(), 2u);

    // Two undos step back through both switches to the exact tonewheel parameters.
    app->undo_edit();
    app->undo_edit();
    EXPECT_EQ(edited(), tonewheel);
}

TEST_F(KnobEdit, TheCurveKeyChangesNothingAndNoSoundHoldsACurve) {
    choose("gain");
    app->push_undo();
    ASSERT_TRUE(edited().set("gain", -2).has_value());
    const Params before = edited();
    // The list after "Those that do:" is empty, so no slider takes a curve. The key changes no
    // values and pushes no undo entry.
    app->curve_key();
    EXPECT_EQ(app->status(), "This slider takes no curve along the keyboard. Those that do: .");
    EXPECT_EQ(edited(), before);
    EXPECT_EQ(app->knobs.undo.size(), 1u);

    put_status("kept");
    // Flattening curves has nothing to do, so it leaves even the status as it was.
    app->flat_curve();
    EXPECT_EQ(app->status(), "kept");
    EXPECT_EQ(edited(), before);

    // After the edits that copy curves (the organ switch, a reset), a saved
    // layer of the sound still holds none.
    app->switch_organ();
    app->reset_all();
    app->switch_organ();
    // Builds the saved form of layer 0; it holds no "curves" key after the switches and the reset.
    const auto layer = layer_json(0, app->sound.mix[0], edited());
    EXPECT_FALSE(layer.contains("curves"));
}

}  // namespace
}  // namespace tarnvik::live
