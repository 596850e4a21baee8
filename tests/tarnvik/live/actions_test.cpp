// The action dispatcher on a running live state: the volume and mute
// switches, the Host gate, the file's buttons, Undo after a layered preset,
// the sliders view, the organ switch, copying the details, and the edits the
// pointer and the keys make (screen keys, pedal, knobs, comparison, start point).
#include "tarnvik/live/actions.hpp"

#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/platform/fake_sequencer.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = Action::Kind;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

class Actions : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
    }
    void run(Kind kind) { app->run_action(Action{kind}); }
    bool player_muted() const { return app->output().player().stats->muted.load(); }
    fs::path minute() const {
        return write_song("minute.mid", {{EventKind::NoteOn{60, 90}, 0.0, 0}, {EventKind::NoteOff{60}, 60.0, 0}});
    }
};

TEST_F(Actions, VolumeStepsByOneDecibelUpToItsLimitsAndAlwaysSaysTheValue) {
    ASSERT_TRUE(start());
    struct Case {
        double from_db;
        Kind kind;
        double to_db;
        const char* status;
    };
    const Case cases[] = {
        {0.0, Kind::VolumeDown, -1.0, "Volume -1 dB."},
        {-1.0, Kind::VolumeUp, 0.0, "Volume +0 dB."},
        {17.0, Kind::VolumeUp, 18.0, "Volume +18 dB."},
        {18.0, Kind::VolumeUp, 18.0, "Volume +18 dB."},
        {-18.0, Kind::VolumeDown, -18.0, "Volume -18 dB."},
    };
    for (const Case& c : cases) {
        while (app->view().volume_db < c.from_db) run(Kind::VolumeUp);
        while (app->view().volume_db > c.from_db) run(Kind::VolumeDown);
        put_status("");
        run(c.kind);
        EXPECT_DOUBLE_EQ(app->view().volume_db, c.to_db) << c.from_db;
        EXPECT_EQ(app->output().player().stats->volume_db.load(), static_cast<float>(c.to_db)) << c.from_db;
        EXPECT_EQ(app->status(), c.status);
    }
}

TEST_F(Actions, UnmutingWhileMidiOutPlaysLeavesThePlayerSilent) {
    platform::midi::testing::UseFakeSequencer fake;
    fake.world->add(20, 0, "Synth Box", "In", false, true);
    ASSERT_TRUE(start());
    // The notes go to a MIDI port, not the engine.
    app->midi_out().set_port("Synth Box");
    app->file().load_file(minute(), false);
    run(Kind::MidiOut);
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();
    ASSERT_TRUE(player_muted());
    run(Kind::Mute);
    EXPECT_TRUE(player_muted());
    EXPECT_EQ(app->status(),
              std::string("Muted. ") + std::string(product::get().name) + " is still playing; Mute again unmutes it.");
    run(Kind::Mute);
    EXPECT_FALSE(app->view().muted);
    EXPECT_TRUE(player_muted());
    EXPECT_EQ(app->status(), "Unmuted.");

    run(Kind::MidiOut);
    ASSERT_FALSE(app->view().ports.midi_out_on);
    run(Kind::Mute);
    run(Kind::Mute);
    EXPECT_FALSE(player_muted());
}

TEST_F(Actions, FineModeAndTheTakesLoopFlipAndSaySo) {
    ASSERT_TRUE(start());
    run(Kind::Fine);
    EXPECT_TRUE(app->view().fine);
    EXPECT_EQ(app->status(), "Fine mode: the wheel and the arrows move one fine step. Fine turns it off.");
    run(Kind::Fine);
    EXPECT_EQ(app->status(), "Fine mode is off.");
    run(Kind::TakeLoop);
    EXPECT_EQ(app->status(), "Loop on: Play plays the keyboard's take round and round.");
    run(Kind::MakeVideo);
    EXPECT_EQ(app->status(), "Open a MIDI file first. Make video then makes a video of it with the sound as it is.");
    EXPECT_FALSE(app->view().box_open());
    run(Kind::AllNotesOff);
    EXPECT_EQ(app->status(), "All notes off.");
}

TEST_F(Actions, TheHostRefusesTheWindowProgramsActionsAndRunsTheRest) {
    LiveArgs options = args();
    options.host_rate = 48000;
    ASSERT_TRUE(start(std::move(options)));
    ASSERT_EQ(app->view().output_mode, player::OutputMode::Host);
    const Action refused[] = {
        {Kind::ChooseMidiIn}, {Kind::OscNow},      {Kind::ChooseOutput},   {Kind::OpenMidi},
        {Kind::PlayStop},     {Kind::DelayShorter}, {Kind::DelayLonger},   {Kind::Quit},
        {Kind::MidiOut},      {Kind::ChooseMidiOut}, {Kind::RenderFile},   {Kind::MakeVideo},
        {Kind::ShowSavedVideo}, {Kind::Record},     {Kind::FileOptions},    {Kind::ClearStart},
        {Kind::PlayFromStart}, {Kind::Jump, 0, 0, 0, -5}, {.kind = Kind::SetStart, .amount = 3.0},
    };
    const double delay_s = app->output().delay_s();
    for (const Action& action : refused) {
        put_status("as it was");
        app->run_action(action);
        EXPECT_EQ(app->status(), "as it was") << static_cast<int>(action.kind);
        EXPECT_FALSE(app->view().box_open()) << static_cast<int>(action.kind);
        EXPECT_FALSE(app->view().quit);
        EXPECT_FALSE(app->view().ports.midi_out_on);
        EXPECT_FALSE(app->view().ports.osc_listening);
        EXPECT_DOUBLE_EQ(app->output().delay_s(), delay_s);
    }
    run(Kind::Mute);
    EXPECT_TRUE(app->view().muted);
    run(Kind::VolumeUp);
    EXPECT_EQ(app->status(), "Volume +1 dB.");
    run(Kind::Undo);
    EXPECT_EQ(app->status(), "Nothing to undo.");
    // The plug-in's editor plays its screen keys and pedal and moves its knobs.
    app->run_action(Action{.kind = Kind::ScreenPedal, .byte = 90});
    EXPECT_EQ(app->view().keys.screen_pedal, 90);
    app->run_action(Action{.kind = Kind::ScreenKeyDown, .byte = 64, .value = 100});
    EXPECT_EQ(app->view().keys.mouse_key, 64);
    app->run_action(Action{.kind = Kind::ScreenKeyUp});
    EXPECT_FALSE(app->view().keys.mouse_key);
}

TEST(ActionKinds, OnlyTheStartPointOfTheEditsIsTheWindowProgramsAlone) {
    for (auto kind = static_cast<unsigned>(Kind::DropoutsSeen); kind <= static_cast<unsigned>(Kind::SetTouch); ++kind)
        EXPECT_EQ(window_program_only(static_cast<Kind>(kind)), static_cast<Kind>(kind) == Kind::SetStart) << kind;
}

TEST_F(Actions, QuitAsksFirstOnlyWhenTheSoundHasUnsavedChanges) {
    ASSERT_TRUE(start());
    run(Kind::Quit);
    EXPECT_TRUE(app->view().quit);

    app.reset();
    ASSERT_TRUE(start());
    app->sound().knobs().set_knob_to("gain", app->sound().bank().edited().get("gain") - 6.0, false);
    run(Kind::Quit);
    EXPECT_FALSE(app->view().quit);
    ASSERT_TRUE(app->view().box_open());
    EXPECT_TRUE(std::holds_alternative<dialog::Confirm>(app->view().box));
    settle();
}

TEST_F(Actions, TheFilesButtonsWithAndWithoutAFile) {
    ASSERT_TRUE(start());
    // Without a file Jump changes nothing and says nothing; Play opens the file list.
    put_status("as it was");
    app->run_action(Action{Kind::Jump, 0, 0, 0, 5});
    EXPECT_EQ(app->status(), "as it was");
    run(Kind::PlayFromStart);
    EXPECT_FALSE(app->view().box_open());
    run(Kind::PlayStop);
    ASSERT_TRUE(app->view().box_open());
    ASSERT_TRUE(std::holds_alternative<dialog::List>(app->view().box));
    EXPECT_EQ(std::get<dialog::List>(app->view().box).kind, ListKind::MidiFiles);
    run(Kind::CloseDialog);

    // Playing without a start point, Play from start goes back to the beginning.
    app->file().load_file(minute(), true);
    ASSERT_TRUE(app->view().file && app->view().file->playing);
    app->file().jump_file(20.0);
    ASSERT_TRUE(tick_until([&] { return app->view().file->position_s >= 20.0; }));
    run(Kind::PlayFromStart);
    EXPECT_LT(app->view().file->position_s, 1.0);
    EXPECT_FALSE(app->view().file->origin_s);

    // Stopped, it plays from the start point and keeps it.
    app->file().set_origin(30.0);
    run(Kind::PlayStop);
    EXPECT_FALSE(app->view().file->playing);
    run(Kind::PlayFromStart);
    EXPECT_TRUE(app->view().file->playing);
    EXPECT_EQ(app->view().file->origin_s, 30.0);
    EXPECT_NEAR(app->view().file->position_s, 30.0, 0.2);
}

TEST_F(Actions, UndoAfterALayeredPresetPutsTheLayoutBackBeforeTheEdits) {
    ASSERT_TRUE(start());
    settle();
    const double gain_db = app->sound().bank().edited().get("gain");
    app->sound().bank().push_undo();
    app->sound().knobs().set_knob_to("gain", gain_db - 6.0, false);
    const double edited_db = app->sound().bank().edited().get("gain");  // on the knob's steps
    app->sound().bank().load_layers({LayerPreset{app->sound().bank().loaded(), 0}, LayerPreset{app->sound().bank().loaded(), 1}}, "Two");
    ASSERT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, true, false, false}));

    run(Kind::Undo);
    EXPECT_EQ(app->status(), "The slots and layers are back as they were before the layered preset.");
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, false, false}));
    EXPECT_DOUBLE_EQ(app->sound().bank().edited().get("gain"), edited_db);
    run(Kind::Undo);
    EXPECT_EQ(app->status(), "Undone.");
    EXPECT_DOUBLE_EQ(app->sound().bank().edited().get("gain"), gain_db);
    settle();
}

TEST_F(Actions, TheSlidersCycleAndTheOrganSwitchGoesFromTheSynthesizerToThePipes) {
    ASSERT_TRUE(start());
    for (const auto& [from, to] : {std::pair{1, 2}, {2, 3}, {3, 1}}) {
        app->sound().knobs().set_sliders(static_cast<std::uint8_t>(from));
        run(Kind::CycleSliders);
        EXPECT_EQ(app->view().sliders, to) << from;
    }
    app->sound().knobs().set_knob_to("engine", 0.0, false);
    ASSERT_EQ(app->sound().bank().edited().get("engine"), 0.0);
    run(Kind::SwitchOrgan);
    EXPECT_EQ(app->sound().bank().edited().get("engine"), 2.0);
    run(Kind::SwitchOrgan);
    EXPECT_EQ(app->sound().bank().edited().get("engine"), 1.0);
    settle();
}

TEST_F(Actions, SlotSettingsAndAboutReplaceTheOpenBox) {
    ASSERT_TRUE(start());
    run(Kind::Help);
    app->run_action(Action{Kind::SlotSettings, 0, 0, 2});
    ASSERT_TRUE(app->view().box_open());
    const LiveView settings_open = app->view();
    const auto* settings_box = std::get_if<dialog::SlotSettings>(&settings_open.box);
    ASSERT_NE(settings_box, nullptr);
    EXPECT_EQ(settings_box->slot, 2u);
    EXPECT_EQ(settings_box->row, 0u);
    run(Kind::About);
    const LiveView about_open = app->view();
    const auto* about = std::get_if<dialog::About>(&about_open.box);
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(about->copied);
    EXPECT_FALSE(about->credits);
}

TEST_F(Actions, DetailsThatCannotBeCopiedSaySoWithOneFullStop) {
    ASSERT_TRUE(start());  // no window is open, so there is no clipboard
    run(Kind::About);
    run(Kind::Credits);
    put_status("as it was");
    run(Kind::CopyDetails);
    EXPECT_TRUE(app->status().starts_with("The details could not be copied: ")) << app->status();
    EXPECT_TRUE(app->status().ends_with(".")) << app->status();
    EXPECT_FALSE(app->status().ends_with("..")) << app->status();
    EXPECT_FALSE(std::get<dialog::About>(app->view().box).copied);
    EXPECT_TRUE(std::get<dialog::About>(app->view().box).credits);  // the box stays as it was
}

TEST_F(Actions, ThePointersAndKeysEditsReachTheirSides) {
    ASSERT_TRUE(start());
    settle();
    app->file().load_file(minute(), false);
    ASSERT_TRUE(app->view().file);
    app->sound().knobs().set_sliders(3);
    const auto knob_at = [&](std::string_view name) -> std::size_t {
        const std::vector<KnobView> knobs = app->view().knobs;
        const auto found = std::ranges::find(knobs, name, &KnobView::name);
        EXPECT_NE(found, knobs.end()) << name;
        return static_cast<std::size_t>(found - knobs.begin());
    };
    const auto edited = [&](std::string_view name) { return app->sound().bank().edited().get(name); };
    const auto chosen = [&] { return *app->sound().knobs().selected(); };

    // The other sound differs in two panel knobs and in one that no panel shows.
    using tarnvik_core::params::Params;
    const auto far_from_default = [](std::string_view name) {
        const auto& spec = tarnvik_core::params::SPECS[*Params::index(name)];
        return spec.default_value == spec.max ? spec.min : spec.max;
    };
    const std::string_view a = knob_display::PANELS[0].names[0];
    const std::string_view b = knob_display::PANELS[0].names[1];
    const std::string_view hidden = "space_level";
    ASSERT_FALSE(knob_display::panel_of(hidden));
    const Params yours = app->sound().bank().edited();
    Params other = yours;
    for (const std::string_view name : {a, b, hidden}) ASSERT_TRUE(other.set(name, far_from_default(name)));
    const auto compare = [&] { return app->view().compare; };
    const touch::Touch heavy{.amount = 0.9, .softest = 20, .loudest = 110, .shape = touch::Shape::Heavy};

    struct Case {
        const char* what;
        Action action;
        std::function<void()> check;
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"the dropout mark", {.kind = Kind::DropoutsSeen, .index = 7}, [&] {
             EXPECT_EQ(app->stats().reset_mark, 7u);
             EXPECT_EQ(app->view().stats.dropouts_seen, 7u);
         }},
        {"a screen key", {.kind = Kind::ScreenKeyDown, .byte = 60, .value = 90}, [&] {
             EXPECT_EQ(app->view().keys.mouse_key, 60);
         }},
        {"another screen key lets go of the first",
         {.kind = Kind::ScreenKeyDown, .byte = 62, .value = 90}, [&] {
             EXPECT_EQ(app->view().keys.mouse_key, 62);
             EXPECT_EQ(app->midi().screen_keys().released.back().first, 60);
         }},
        {"the screen key let go", {.kind = Kind::ScreenKeyUp}, [&] {
             EXPECT_FALSE(app->view().keys.mouse_key);
             EXPECT_FALSE(app->midi().screen_keys().down);
             EXPECT_EQ(app->midi().screen_keys().released.back().first, 62);
         }},
        {"the pedal", {.kind = Kind::ScreenPedal, .byte = 100}, [&] { EXPECT_EQ(app->view().keys.screen_pedal, 100); }},
        {"the pedal past its end", {.kind = Kind::ScreenPedal, .byte = 200},
         [&] { EXPECT_EQ(app->view().keys.screen_pedal, 127); }},
        {"a knob chosen", {.kind = Kind::ChooseKnob, .index = knob_at("gain")}, [&] { EXPECT_EQ(chosen(), "gain"); }},
        {"a knob nudged by fine steps", {.kind = Kind::NudgeKnob, .amount = -2.0}, [&] {
             EXPECT_EQ(edited("gain"), knob_display::nudged(knob_display::known_row("gain"), yours.get("gain"), -2.0));
         }},
        {"a knob moved by a share of its travel", {.kind = Kind::AdjustKnob, .amount = -0.25}, [&] {
             EXPECT_NEAR(knob_display::knob_frac("gain", edited("gain")),
                         knob_display::knob_frac("gain", yours.get("gain")) - 0.25, 0.02);
         }, [&] { app->sound().knobs().set_knob_to("gain", yours.get("gain"), false); }},
        {"a knob set by the pointer", {.kind = Kind::SetKnob, .text = "gain", .amount = yours.get("gain") - 3.0},
         [&] { EXPECT_EQ(edited("gain"), knob_display::quantised(knob_display::known_row("gain"), yours.get("gain") - 3.0, false)); }},
        {"a name that is no knob changes nothing", {.kind = Kind::SetKnob, .text = "no_such_knob", .amount = 1.0},
         [&] { EXPECT_EQ(app->sound().bank().edited(), yours); },
         [&] { app->sound().knobs().set_knob_to("gain", yours.get("gain"), false); }},
        {"an equaliser drag is one undo entry", {.kind = Kind::EqDragEnded}, [&] {
             EXPECT_EQ(edited("eq_1k"), 6.0);
             app->run_action(Action{.kind = Kind::Undo});
             EXPECT_EQ(app->sound().bank().edited(), yours);
         }, [&] {
             app->run_action(Action{.kind = Kind::EqDragMoved});
             for (const double db : {2.0, 4.0, 6.0}) {
                 app->run_action(Action{.kind = Kind::EqDragMoved});
                 app->run_action(Action{.kind = Kind::SetKnob, .text = "eq_1k", .amount = db});
             }
         }},
        {"the touch curve", {.kind = Kind::SetTouch, .touch = heavy}, [&] { EXPECT_EQ(app->view().panels.touch, heavy); }},
        {"the curve key", {.kind = Kind::CurveKey}, [&] { EXPECT_NE(app->status(), "as it was"); }},
        {"a row to the other's value", {.kind = Kind::CompareSet, .text = std::string(a), .amount = 1.0}, [&] {
             ASSERT_TRUE(compare());
             EXPECT_EQ(compare()->compare.other_name, "Other");
             EXPECT_EQ(compare()->edited, app->sound().bank().edited());
             EXPECT_EQ(edited(a), other.get(a));
             EXPECT_EQ(edited(b), yours.get(b));
         }, [&] {
             app->sound().knobs().set_knob_to("gain", yours.get("gain"), false);
             ASSERT_EQ(app->sound().bank().edited(), yours);
             app->sound().comparison().start_compare(ReadPreset{PresetLayers{{LayerPreset{other}}}, "Other"});
         }},
        {"a row that is no knob changes nothing", {.kind = Kind::CompareSet, .text = "no_such_knob", .amount = 1.0},
         [&] { EXPECT_EQ(edited(a), other.get(a)); }},
        {"a row locked", {.kind = Kind::CompareLock, .text = std::string(b)},
         [&] { EXPECT_EQ(compare()->compare.locked, std::vector<std::string_view>{b}); }},
        {"all at once back to yours, the locked row left", {.kind = Kind::CompareAll, .amount = 0.0}, [&] {
             EXPECT_EQ(edited(a), yours.get(a));
             EXPECT_EQ(compare()->compare.all, 0.0);
         }, [&] { app->sound().comparison().compare_set(b, 1.0); }},
        {"the locked row stays", {.kind = Kind::CompareAll, .amount = 1.0}, [&] {
             EXPECT_EQ(edited(a), other.get(a));
             EXPECT_EQ(edited(b), other.get(b));
         }, [&] { app->sound().comparison().compare_set(b, 1.0); }},
        {"the knobs on no panel to the other's", {.kind = Kind::CompareOffPanels, .byte = 1},
         [&] { EXPECT_EQ(edited(hidden), other.get(hidden)); }},
        {"the knobs on no panel back to yours", {.kind = Kind::CompareOffPanels, .byte = 0},
         [&] { EXPECT_EQ(edited(hidden), yours.get(hidden)); }},
        {"all put back", {.kind = Kind::ComparePutBack}, [&] {
             EXPECT_EQ(app->sound().bank().edited(), yours);
             EXPECT_EQ(compare()->edited, yours);
         }},
        {"the comparison ended", {.kind = Kind::EndCompare}, [&] {
             EXPECT_FALSE(compare());
             EXPECT_FALSE(app->view().comparing);
         }},
        {"the start point", {.kind = Kind::SetStart, .amount = 30.0}, [&] { EXPECT_EQ(app->view().file->origin_s, 30.0); }},
        {"the start point clamped into the file", {.kind = Kind::SetStart, .amount = 500.0},
         [&] { EXPECT_NEAR(*app->view().file->origin_s, app->view().file->length_s, 0.01); }},
        {"no start point", {.kind = Kind::SetStart, .byte = 1, .amount = 30.0},
         [&] { EXPECT_FALSE(app->view().file->origin_s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        put_status("as it was");
        app->run_action(c.action);
        c.check();
    }

    // A letter typed in the open list selects the next row it begins.
    run(Kind::ChoosePreset);
    const auto list = [&] { return std::get<dialog::List>(app->view().box); };
    const dialog::List shown = list();
    const auto first = [](const dialog::Row& r) { return std::tolower(static_cast<unsigned char>(r.label[0])); };
    const auto row = std::ranges::find_if(shown.rows, [&](const dialog::Row& r) {
        return !is_heading(r) && std::isalpha(static_cast<unsigned char>(r.label[0])) &&
               first(r) != first(shown.rows[shown.selected]);
    });
    ASSERT_NE(row, shown.rows.end());
    app->run_action(Action{.kind = Kind::PresetByLetter, .index = static_cast<std::size_t>(std::toupper(first(*row)))});
    EXPECT_EQ(first(list().rows[list().selected]), first(*row));
    settle();
}

}  // namespace
}  // namespace tarnvik::live
