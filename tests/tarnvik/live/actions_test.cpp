// The action dispatcher on a running live state: the volume and mute
// switches, the Host gate, the file's buttons, Undo after a layered preset,
// the sliders view, the organ switch, copying the details, and the edits the
// pointer and the keys make (screen keys, pedal, knobs, comparison, start point).
#include "tarnvik/live/actions.hpp"

#include <array>
#include <cctype>
#include <functional>
#include <utility>
#include <variant>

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
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// SetUp installs FakeBuilds before any test calls start(), so it is already in place when the app
// is built.
class Actions : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
    }
    void run(const Action& action) { app->run_action(action); }
    // Reads the mute the player actually applies, which can differ from view().muted, the switch
    // shown to the user; the MIDI out test relies on that difference.
    bool player_muted() const { return app->output().player().stats->muted.load(); }
    // A one-note song: note 60 sounds from 0 to 60 s, so the file lasts a minute. That is long
    // enough for the jumps to 20 s and 30 s below.
    fs::path minute() const {
        return write_song("minute.mid", {{EventKind::NoteOn{60, 90}, 0.0, 0}, {EventKind::NoteOff{60}, 60.0, 0}});
    }
};

TEST_F(Actions, VolumeStepsByOneDecibelUpToItsLimitsAndAlwaysSaysTheValue) {
    ASSERT_TRUE(start());
    struct Case {
        double from_db;
        Action action;
        double to_db;
        const char* status;
    };
    // Each case first walks the volume to from_db by whole steps, then takes one step. At +18 dB
    // and -18 dB that step is clamped, and the status still names the value.
    const Case cases[] = {
        {0.0, act::VolumeDown{}, -1.0, "Volume -1 dB."},
        {-1.0, act::VolumeUp{}, 0.0, "Volume +0 dB."},
        {17.0, act::VolumeUp{}, 18.0, "Volume +18 dB."},
        {18.0, act::VolumeUp{}, 18.0, "Volume +18 dB."},
        {-18.0, act::VolumeDown{}, -18.0, "Volume -18 dB."},
    };
    for (const Case& c : cases) {
        while (app->view().volume_db < c.from_db) run(act::VolumeUp{});
        while (app->view().volume_db > c.from_db) run(act::VolumeDown{});
        // Clearing the status means the check sees the tested action's own message, not one left
        // over from the walk.
        put_status("");
        run(c.action);
        EXPECT_DOUBLE_EQ(app->view().volume_db, c.to_db) << c.from_db;
        // The player gets the same value as a float, so the clamp reaches the audio side and not
        // only the view.
        EXPECT_EQ(app->output().player().stats->volume_db.load(), static_cast<float>(c.to_db)) << c.from_db;
        EXPECT_EQ(app->status(), c.status);
    }
}

TEST_F(Actions, UnmutingWhileMidiOutPlaysLeavesThePlayerSilent) {
    platform::midi::testing::UseFakeSequencer fake;
    // Adds a port named Synth Box to the fake sequencer, so set_port below can find it by name.
    fake.world->add(20, 0, "Synth Box", "In", false, true);
    ASSERT_TRUE(start());
    // The notes go to a MIDI port, not the engine.
    app->midi_out().set_port("Synth Box");
    app->file().load_file(minute(), false);
    run(act::MidiOut{});
    ASSERT_TRUE(app->view().ports.midi_out_on) << app->status();
    ASSERT_TRUE(player_muted());
    // With MIDI out on, Mute only changes the shown switch. The status says the program keeps
    // playing, and the player stays muted after both presses.
    run(act::Mute{});
    EXPECT_TRUE(player_muted());
    EXPECT_EQ(app->status(),
              std::string("Muted. ") + std::string(product::get().name) + " is still playing; Mute again unmutes it.");
    run(act::Mute{});
    EXPECT_FALSE(app->view().muted);
    EXPECT_TRUE(player_muted());
    EXPECT_EQ(app->status(), "Unmuted.");

    // With MIDI out off again, a mute and unmute round trip leaves the player sounding.
    run(act::MidiOut{});
    ASSERT_FALSE(app->view().ports.midi_out_on);
    run(act::Mute{});
    run(act::Mute{});
    EXPECT_FALSE(player_muted());
}

TEST_F(Actions, FineModeAndTheTakesLoopFlipAndSaySo) {
    ASSERT_TRUE(start());
    run(act::Fine{});
    EXPECT_TRUE(app->view().fine);
    EXPECT_EQ(app->status(), "Fine mode: the wheel and the arrows move one fine step. Fine turns it off.");
    run(act::Fine{});
    EXPECT_EQ(app->status(), "Fine mode is off.");
    run(act::TakeLoop{});
    EXPECT_EQ(app->status(), "Loop on: Play plays the keyboard's take round and round.");
    // Without a file, Make video only explains what to do and opens no box.
    run(act::MakeVideo{});
    EXPECT_EQ(app->status(), "Open a MIDI file first. Make video then makes a video of it with the sound as it is.");
    EXPECT_FALSE(app->view().box_open());
    run(act::AllNotesOff{});
    EXPECT_EQ(app->status(), "All notes off.");
}

TEST_F(Actions, TheHostRefusesTheWindowProgramsActionsAndRunsTheRest) {
    LiveArgs options = args();
    // Giving a host rate at start puts the output in Host mode, as the assert checks. That mode
    // turns on the gate.
    options.host_rate = 48000;
    ASSERT_TRUE(start(std::move(options)));
    ASSERT_EQ(app->view().output_mode, player::OutputMode::Host);
    // Each of these actions belongs to the window program alone. Under the host, each one must
    // leave the status, box, quit flag, ports and delay as they were.
    const Action refused[] = {
        {act::ChooseMidiIn{}}, {act::OscNow{}},      {act::ChooseOutput{}},   {act::OpenMidi{}},
        {act::PlayStop{}},     {act::DelayShorter{}}, {act::DelayLonger{}},   {act::Quit{}},
        {act::MidiOut{}},      {act::ChooseMidiOut{}}, {act::RenderFile{}},   {act::MakeVideo{}},
        {act::ShowSavedVideo{}}, {act::Record{}},     {act::FileOptions{}},    {act::ClearStart{}},
        {act::PlayFromStart{}}, {act::Jump{-5}},          {act::SetStart{3.0}},
    };
    const double delay_s = app->output().delay_s();
    for (const Action& action : refused) {
        // A known status before each action shows whether a refused action wrote any message.
        put_status("as it was");
        app->run_action(action);
        EXPECT_EQ(app->status(), "as it was") << action.index();
        EXPECT_FALSE(app->view().box_open()) << action.index();
        EXPECT_FALSE(app->view().quit);
        EXPECT_FALSE(app->view().ports.midi_out_on);
        EXPECT_FALSE(app->view().ports.osc_listening);
        EXPECT_DOUBLE_EQ(app->output().delay_s(), delay_s);
    }
    // Mute, volume and Undo still run under the host.
    run(act::Mute{});
    EXPECT_TRUE(app->view().muted);
    run(act::VolumeUp{});
    EXPECT_EQ(app->status(), "Volume +1 dB.");
    run(act::Undo{});
    EXPECT_EQ(app->status(), "Nothing to undo.");
    // The plug-in's editor plays its screen keys and pedal and moves its knobs.
    app->run_action(act::ScreenPedal{.depth = 90});
    EXPECT_EQ(app->view().keys.screen_pedal, 90);
    app->run_action(act::ScreenKeyDown{.key = 64, .velocity = 100});
    EXPECT_EQ(app->view().keys.mouse_key, 64);
    app->run_action(act::ScreenKeyUp{});
    EXPECT_FALSE(app->view().keys.mouse_key);
}

// Whether the Host gate refuses each record, in the action's order.
template <std::size_t... i>
constexpr std::array<bool, sizeof...(i)> gated(std::index_sequence<i...>) {
    // Expands window_program_only over every alternative of the Action variant, in order, so
    // element k says whether the k-th alternative is gated. A variant of three alternatives gives
    // three flags.
    return {window_program_only<std::variant_alternative_t<i, Action>>...};
}

TEST(ActionKinds, OnlyTheStartPointOfTheEditsIsTheWindowProgramsAlone) {
    constexpr auto refused = gated(std::make_index_sequence<std::variant_size_v<Action>>{});
    const std::size_t start_point = Action{act::SetStart{}}.index();
    // The loop treats every alternative from DropoutsSeen's index to the end of the variant as an
    // edit. Among those, only SetStart may be gated.
    for (std::size_t kind = Action{act::DropoutsSeen{}}.index(); kind < refused.size(); ++kind)
        EXPECT_EQ(refused[kind], kind == start_point) << kind;
}

TEST_F(Actions, QuitAsksFirstOnlyWhenTheSoundHasUnsavedChanges) {
    ASSERT_TRUE(start());
    run(act::Quit{});
    EXPECT_TRUE(app->view().quit);

    // Destroys the app that has just quit, so start() can build a fresh one.
    app.reset();
    ASSERT_TRUE(start());
    // Lowering gain by 6 dB makes an unsaved change. Quit then opens a Confirm box instead of
    // quitting.
    app->sound().knobs().set_knob_to("gain", app->sound().bank().edited().get("gain") - 6.0, false);
    run(act::Quit{});
    EXPECT_FALSE(app->view().quit);
    ASSERT_TRUE(app->view().box_open());
    EXPECT_TRUE(std::holds_alternative<dialog::Confirm>(app->view().box));
    settle();
}

TEST_F(Actions, TheFilesButtonsWithAndWithoutAFile) {
    ASSERT_TRUE(start());
    // Without a file Jump changes nothing and says nothing; Play opens the file list.
    put_status("as it was");
    app->run_action(act::Jump{5});
    EXPECT_EQ(app->status(), "as it was");
    run(act::PlayFromStart{});
    EXPECT_FALSE(app->view().box_open());
    run(act::PlayStop{});
    ASSERT_TRUE(app->view().box_open());
    ASSERT_TRUE(std::holds_alternative<dialog::List>(app->view().box));
    EXPECT_EQ(std::get<dialog::List>(app->view().box).kind, ListKind::MidiFiles);
    run(act::CloseDialog{});

    // Playing without a start point, Play from start goes back to the beginning.
    app->file().load_file(minute(), true);
    ASSERT_TRUE(app->view().file && app->view().file->playing);
    // The jump takes effect over ticks, so the test ticks until the position reaches 20 s before
    // asking to play from the start.
    app->file().jump_file(20.0);
    ASSERT_TRUE(tick_until([&] { return app->view().file->position_s >= 20.0; }));
    run(act::PlayFromStart{});
    // Below one second allows for the ticks run after the jump back to zero.
    EXPECT_LT(app->view().file->position_s, 1.0);
    EXPECT_FALSE(app->view().file->origin_s);

    // Stopped, it plays from the start point and keeps it.
    app->file().set_origin(30.0);
    run(act::PlayStop{});
    EXPECT_FALSE(app->view().file->playing);
    run(act::PlayFromStart{});
    EXPECT_TRUE(app->view().file->playing);
    EXPECT_EQ(app->view().file->origin_s, 30.0);
    // 0.2 s of slack allows for playback moving on a little after it starts at 30 s.
    EXPECT_NEAR(app->view().file->position_s, 30.0, 0.2);
}

TEST_F(Actions, UndoAfterALayeredPresetPutsTheLayoutBackBeforeTheEdits) {
    ASSERT_TRUE(start());
    settle();
    const double gain_db = app->sound().bank().edited().get("gain");
    // push_undo records the sound before the gain edit, so the second Undo has an entry to go back
    // to.
    app->sound().bank().push_undo();
    app->sound().knobs().set_knob_to("gain", gain_db - 6.0, false);
    const double edited_db = app->sound().bank().edited().get("gain");  // on the knob's steps
    // Loading the loaded preset into two layers turns slot B on. The layered load becomes its own
    // undo step, which puts the slot layout back.
    app->sound().bank().load_layers({LayerPreset{app->sound().bank().loaded(), 0}, LayerPreset{app->sound().bank().loaded(), 1}}, "Two");
    ASSERT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, true, false, false}));

    run(act::Undo{});
    EXPECT_EQ(app->status(), "The slots and layers are back as they were before the layered preset.");
    // The first Undo restores only the layout: A alone is on, and gain still has the edited value.
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, false, false}));
    EXPECT_DOUBLE_EQ(app->sound().bank().edited().get("gain"), edited_db);
    run(act::Undo{});
    EXPECT_EQ(app->status(), "Undone.");
    // The second Undo takes back the gain edit itself.
    EXPECT_DOUBLE_EQ(app->sound().bank().edited().get("gain"), gain_db);
    settle();
}

TEST_F(Actions, TheSlidersCycleAndTheOrganSwitchGoesFromTheSynthesizerToThePipes) {
    ASSERT_TRUE(start());
    // Sliders go 1 to 2 to 3, then wrap from 3 back to 1.
    for (const auto& [from, to] : {std::pair{1, 2}, {2, 3}, {3, 1}}) {
        app->sound().knobs().set_sliders(static_cast<std::uint8_t>(from));
        run(act::CycleSliders{});
        EXPECT_EQ(app->view().sliders, to) << from;
    }
    app->sound().knobs().set_knob_to("engine", 0.0, false);
    ASSERT_EQ(app->sound().bank().edited().get("engine"), 0.0);
    run(act::SwitchOrgan{});
    // From engine 0 the switch goes to 2, and from 2 it goes to 1.
    EXPECT_EQ(app->sound().bank().edited().get("engine"), 2.0);
    run(act::SwitchOrgan{});
    EXPECT_EQ(app->sound().bank().edited().get("engine"), 1.0);
    settle();
}

TEST_F(Actions, SlotSettingsAndAboutReplaceTheOpenBox) {
    ASSERT_TRUE(start());
    run(act::Help{});
    app->run_action(act::SlotSettings{.slot = 2});
    ASSERT_TRUE(app->view().box_open());
    // Copying the view keeps the pointer from get_if inside a local that later actions cannot
    // change.
    const LiveView settings_open = app->view();
    const auto* settings_box = std::get_if<dialog::SlotSettings>(&settings_open.box);
    ASSERT_NE(settings_box, nullptr);
    // SlotSettings replaced the Help box, and it opens on row 0 of the slot asked for.
    EXPECT_EQ(settings_box->slot, 2u);
    EXPECT_EQ(settings_box->row, 0u);
    run(act::About{});
    const LiveView about_open = app->view();
    const auto* about = std::get_if<dialog::About>(&about_open.box);
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(about->copied);
    EXPECT_FALSE(about->credits);
}

TEST_F(Actions, DetailsThatCannotBeCopiedSaySoWithOneFullStop) {
    ASSERT_TRUE(start());  // no window is open, so there is no clipboard
    run(act::About{});
    run(act::Credits{});
    put_status("as it was");
    // With no clipboard the copy fails. The status joins a fixed prefix and the error, and it must
    // end in exactly one full stop.
    run(act::CopyDetails{});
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
    // Returns the index of the named knob among the visible knobs, which is what ChooseKnob takes.
    // set_sliders(3) runs first so that list is fixed. A missing name fails the check and returns
    // the list's size.
    const auto knob_at = [&](std::string_view name) -> std::size_t {
        const std::vector<KnobView> knobs = app->view().knobs;
        const auto found = std::ranges::find(knobs, name, &KnobView::name);
        EXPECT_NE(found, knobs.end()) << name;
        return static_cast<std::size_t>(found - knobs.begin());
    };
    const auto edited = [&](std::string_view name) { return app->sound().bank().edited().get(name); };
    // Dereferences the selection, so it is only called after the ChooseKnob case.
    const auto chosen = [&] { return *app->sound().knobs().selected(); };

    // The other sound differs in two panel knobs and in one that no panel shows.
    using tarnvik_core::params::Params;
    // Picks the end of the range away from the default: the maximum, unless the default is the
    // maximum, then the minimum. With a range of -60 to 12 and default 12, it gives -60.
    const auto far_from_default = [](std::string_view name) {
        const auto& spec = tarnvik_core::params::SPECS[*Params::index(name)];
        return spec.default_value == spec.max ? spec.min : spec.max;
    };
    // a and b are the first two names on the first panel. hidden is on no panel, as the assert
    // checks.
    const std::string_view a = knob_display::PANELS[0].names[0];
    const std::string_view b = knob_display::PANELS[0].names[1];
    const std::string_view hidden = "space_level";
    ASSERT_FALSE(knob_display::panel_of(hidden));
    // yours is a copy of the sound before any edit. other differs from it only in a, b and hidden.
    const Params yours = app->sound().bank().edited();
    Params other = yours;
    for (const std::string_view name : {a, b, hidden}) ASSERT_TRUE(other.set(name, far_from_default(name)));
    const auto compare = [&] { return app->view().compare; };
    const touch::Touch heavy{.amount = 0.9, .softest = 20, .loudest = 110, .shape = touch::Shape::Heavy};

    // For each case the loop runs before, resets the status, runs the action, then checks. The
    // cases share one app, so each starts where the previous one left off.
    struct Case {
        const char* what;
        Action action;
        std::function<void()> check;
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"the dropout mark", act::DropoutsSeen{.dropouts = 7}, [&] {
             EXPECT_EQ(app->stats().reset_mark, 7u);
             EXPECT_EQ(app->view().stats.dropouts_seen, 7u);
         }},
        {"a screen key", act::ScreenKeyDown{.key = 60, .velocity = 90}, [&] {
             EXPECT_EQ(app->view().keys.mouse_key, 60);
         }},
        {"another screen key lets go of the first",
         act::ScreenKeyDown{.key = 62, .velocity = 90}, [&] {
             EXPECT_EQ(app->view().keys.mouse_key, 62);
             // released.back() is the key let go last. Pressing 62 released 60.
             EXPECT_EQ(app->midi().screen_keys().released.back().first, 60);
         }},
        {"the screen key let go", act::ScreenKeyUp{}, [&] {
             EXPECT_FALSE(app->view().keys.mouse_key);
             EXPECT_FALSE(app->midi().screen_keys().down);
             EXPECT_EQ(app->midi().screen_keys().released.back().first, 62);
         }},
        {"the pedal", act::ScreenPedal{.depth = 100}, [&] { EXPECT_EQ(app->view().keys.screen_pedal, 100); }},
        {"the pedal past its end", act::ScreenPedal{.depth = 200},
         [&] { EXPECT_EQ(app->view().keys.screen_pedal, 127); }},
        {"a knob chosen", act::ChooseKnob{.visible = knob_at("gain")}, [&] { EXPECT_EQ(chosen(), "gain"); }},
        {"a knob nudged by fine steps", act::NudgeKnob{.steps = -2.0}, [&] {
             // NudgeKnob moves the chosen knob, gain, which has not been touched yet. The expected
             // value is therefore two fine steps down from yours.
             EXPECT_EQ(edited("gain"), knob_display::nudged(knob_display::known_row("gain"), yours.get("gain"), -2.0));
         }},
        {"a knob moved by a share of its travel", act::AdjustKnob{.share = -0.25}, [&] {
             // A share of -0.25 lowers the knob's position by a quarter of its travel. 0.02 allows
             // for quantising to the knob's steps. before first puts gain back, because the nudge
             // moved it.
             EXPECT_NEAR(knob_display::knob_frac("gain", edited("gain")),
                         knob_display::knob_frac("gain", yours.get("gain")) - 0.25, 0.02);
         }, [&] { app->sound().knobs().set_knob_to("gain", yours.get("gain"), false); }},
        {"a knob set by the pointer", act::SetKnob{.row = *Params::row("gain"), .value = yours.get("gain") - 3.0},
         [&] { EXPECT_EQ(edited("gain"), knob_display::quantised(knob_display::known_row("gain"), yours.get("gain") - 3.0, false)); }},
        {"an equaliser drag is one undo entry", act::EqDragEnded{}, [&] {
             EXPECT_EQ(edited("eq_1k"), 6.0);
             app->run_action(act::Undo{});
             EXPECT_EQ(app->sound().bank().edited(), yours);
         }, [&] {
             app->sound().knobs().set_knob_to("gain", yours.get("gain"), false);
             ASSERT_EQ(app->sound().bank().edited(), yours);
             app->run_action(act::EqDragMoved{});
             for (const double db : {2.0, 4.0, 6.0}) {
                 app->run_action(act::EqDragMoved{});
                 app->run_action(act::SetKnob{.row = *Params::row("eq_1k"), .value = db});
             }
         }},
        {"the touch curve", act::SetTouch{.touch = heavy}, [&] { EXPECT_EQ(app->view().panels.touch, heavy); }},
        {"the curve key", act::CurveKey{}, [&] { EXPECT_NE(app->status(), "as it was"); }},
        {"a row to the other's value", act::CompareSet{.row = *Params::row(a), .position = 1.0}, [&] {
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
        {"a row locked", act::CompareLock{.row = *Params::row(b)},
         [&] { EXPECT_EQ(compare()->compare.locked, std::vector<std::string_view>{b}); }},
        {"all at once back to yours, the locked row left", act::CompareAll{.position = 0.0}, [&] {
             EXPECT_EQ(edited(a), yours.get(a));
             EXPECT_EQ(compare()->compare.all, 0.0);
         }, [&] { app->sound().comparison().compare_set(b, 1.0); }},
        {"the locked row stays", act::CompareAll{.position = 1.0}, [&] {
             EXPECT_EQ(edited(a), other.get(a));
             EXPECT_EQ(edited(b), other.get(b));
         }, [&] { app->sound().comparison().compare_set(b, 1.0); }},
        {"the knobs on no panel to the other's", act::CompareOffPanels{.other = true},
         [&] { EXPECT_EQ(edited(hidden), other.get(hidden)); }},
        {"the knobs on no panel back to yours", act::CompareOffPanels{.other = false},
         [&] { EXPECT_EQ(edited(hidden), yours.get(hidden)); }},
        {"all put back", act::ComparePutBack{}, [&] {
             EXPECT_EQ(app->sound().bank().edited(), yours);
             EXPECT_EQ(compare()->edited, yours);
         }},
        {"the comparison ended", act::EndCompare{}, [&] {
             EXPECT_FALSE(compare());
             EXPECT_FALSE(app->view().comparing);
         }},
        {"the start point", act::SetStart{30.0}, [&] { EXPECT_EQ(app->view().file->origin_s, 30.0); }},
        {"the start point clamped into the file", act::SetStart{500.0},
         [&] { EXPECT_NEAR(*app->view().file->origin_s, app->view().file->length_s, 0.01); }},
        {"no start point", act::SetStart{std::nullopt},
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
    run(act::ChoosePreset{});
    const auto list = [&] { return std::get<dialog::List>(app->view().box); };
    const dialog::List shown = list();
    const auto first = [](const dialog::Row& r) { return std::tolower(static_cast<unsigned char>(r.label[0])); };
    const auto row = std::ranges::find_if(shown.rows, [&](const dialog::Row& r) {
        return !is_heading(r) && std::isalpha(static_cast<unsigned char>(r.label[0])) &&
               first(r) != first(shown.rows[shown.selected]);
    });
    ASSERT_NE(row, shown.rows.end());
    // The letter is typed in upper case while the check compares lower case, so matching ignores
    // case.
    app->run_action(act::PresetByLetter{.letter = static_cast<char32_t>(std::toupper(first(*row)))});
    EXPECT_EQ(first(list().rows[list().selected]), first(*row));
    settle();
}

}  // namespace
}  // namespace tarnvik::live
