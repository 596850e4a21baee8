// Preset ids, the preset list, layered presets in the slots and opening
// presets, through the live-state harness with a scratch data home.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeBuilds;
using testing::LiveHarness;

// A preset with params only and no layers. Opening it must set gain to -6, and the list describes
// it without a layer count.
constexpr std::string_view SINGLE = R"({"params": {"gain": -6}})";
// Two layers, in slots A and C, with room C. Opening it turns on slots 0 and 2 only and makes slot
// 2 the room slot. Channel list [2] shows up as the mask 0b10, so channel n sets bit n-1.
constexpr std::string_view A_AND_C =
    R"({"layers": [{"slot": "A", "level": -3, "params": {"gain": -2}},
                   {"slot": "C", "octave": 1, "channels": [2], "params": {"gain": -4}}], "room": "C"})";

// Each test gets its own home, holding an empty presets folder, under the harness's scratch
// directory.
class PresetTest : public LiveHarness {
protected:
    fs::path home;

    void SetUp() override {
        LiveHarness::SetUp();
        // Presets and kept "file:" ids resolve under this home, so nothing outside scratch is
        // read.
        home = scratch / "home";
        fs::create_directories(home / "presets");
        // A new FakeBuilds for each test is made before any start. The timed-start test counts its
        // made builds to choose which one to hold.
        fakes = std::make_shared<FakeBuilds>();
    }
    // These are the harness's start arguments with the home swapped in. Every start in this file
    // uses them.
    LiveArgs home_args() const {
        LiveArgs options = args();
        options.home = home;
        return options;
    }
    // Starts the app with the scratch home, then settles so that start-up work is done before the
    // test acts.
    void begin() {
        ASSERT_TRUE(start(home_args()));
        settle();
    }
    // Writes the text byte for byte, with no check that it is JSON. The temporary stream closes at
    // the end of the statement, so the file is complete when this returns.
    fs::path write_preset(const std::string& name, std::string_view text) const {
        const fs::path file = home / "presets" / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    // A user preset's id is "file:" followed by the full path. Tests build ids this way to match
    // what the app stores.
    std::string file_id(const std::string& name) const { return "file:" + (home / "presets" / name).string(); }
};

// Three mappings of a preset id are checked. The first is the form kept in settings. The second is
// the key used in the preset list, or none when the id names no list entry. The third is the name
// shown to the user.
TEST(PresetIds, KeptListAndShownForms) {
    // The edition is set first so that built_ins() and start_preset_name are the organ's.
    product::set(product::ORGAN);
    const auto& all = built_ins();
    // The cases below index up to all[3].
    ASSERT_GE(all.size(), 4u);
    // This is one past the last index. It is kept unchanged and shown only as its number.
    const std::string past = "set:" + std::to_string(all.size());
    struct Case {
        std::string id, kept;
        std::optional<std::string> list;
        std::string shown;
    };
    // Numeric "set:" ids in range, "+3" included, are kept as "set:" plus the name. Out-of-range
    // ones, including -1 and a number too big for any integer, stay as typed. A name form lists as
    // "set:2". A file id shows its file name without ".json", so "Warm.pad.json" shows "Warm.pad".
    // The invalid byte 0xff shows as the UTF-8 replacement character.
    const Case cases[] = {
        {"set:0", "set:" + all[0].name, std::nullopt, all[0].name},
        {past, past, std::nullopt, std::to_string(all.size())},
        {"set:+3", "set:" + all[3].name, std::nullopt, all[3].name},
        {"set:-1", "set:-1", std::nullopt, "-1"},
        {"set:99999999999999999999", "set:99999999999999999999", std::nullopt, "99999999999999999999"},
        {"set:" + all[2].name, "set:" + all[2].name, "set:2", all[2].name},
        {"builtin:default", "builtin:default", "builtin:default", std::string(product::get().start_preset_name)},
        {"builtin:other", "builtin:other", std::nullopt, "other"},
        {"file:/tmp", "file:/tmp", std::nullopt, "tmp"},
        {"file:/nowhere/Warm.pad.json", "file:/nowhere/Warm.pad.json", std::nullopt, "Warm.pad"},
        {"/nowhere/.json", "/nowhere/.json", std::nullopt, ".json"},
        {"file:/nowhere/bad\xff.json", "file:/nowhere/bad\xff.json", std::nullopt, "bad\xEF\xBF\xBD"},
    };
    // Each expectation streams the id, so a failure names its case.
    for (const Case& c : cases) {
        EXPECT_EQ(kept_preset_id(c.id), c.kept) << c.id;
        EXPECT_EQ(list_preset_id(c.id), c.list) << c.id;
        EXPECT_EQ(preset_name_of(c.id), c.shown) << c.id;
    }
}

// The files that count are regular files or links whose extension is exactly ".json" and whose
// stem is not empty. They are sorted by bytes, so "B" (0x42) comes before "a" (0x61). The content
// is not parsed here.
TEST_F(PresetTest, TheUserFilesAreExactlyTheJsonOnesInByteOrder) {
    write_preset("a.json", SINGLE);
    write_preset("B.json", A_AND_C);
    // The extension match is case-sensitive, so "X.JSON" is left out.
    write_preset("X.JSON", SINGLE);
    write_preset(".json", SINGLE);
    write_preset("broken.json", "{ not json");
    write_preset("b.json", SINGLE);  // differs from "B.json" only in case
    // A directory with a .json name is not listed.
    fs::create_directories(home / "presets" / "deleted.json");
    fs::create_symlink(home / "presets" / "a.json", home / "presets" / "link.json");
    // Five are expected: B, a, b, broken and link. X.JSON, ".json" and the directory are left out.
    const auto files = preset_files(home);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].filename(), "B.json");
    EXPECT_EQ(files[1].filename(), "a.json");
    EXPECT_EQ(files[2].filename(), "b.json");
    EXPECT_EQ(files[3].filename(), "broken.json");
    EXPECT_EQ(files[4].filename(), "link.json");
    EXPECT_EQ(list_preset_id(file_id("a.json")), file_id("a.json"));
    EXPECT_EQ(list_preset_id(file_id("link.json")), std::nullopt);  // a link names no preset to keep

    // The built-ins come first: row 0 is the starting preset, and row 1 is the first built-in
    // family's heading. The user's section is last: its heading at size-6, then the five files in
    // file order. The label is the name, a tab, then a description that counts layers only for a
    // layered file.
    const auto rows = preset_rows(home);
    EXPECT_EQ(rows.front().key, "builtin:default");
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[rows.size() - 6].label, "Your presets");
    EXPECT_EQ(rows[rows.size() - 5].label, "B\tYour saved preset, 2 layers.");
    EXPECT_EQ(rows[rows.size() - 4].label, "a\tYour saved preset.");
    EXPECT_EQ(rows[rows.size() - 2].label, "broken\tYour saved preset.");
    EXPECT_EQ(rows[1].key, "heading:" + built_ins()[0].family);

    // A home that does not exist gives an empty list, not an error.
    EXPECT_TRUE(preset_files(scratch / "no home").empty());
}

// step_in gives the id one step forward or back from the current preset. It returns none past
// either end, because it does not wrap.
TEST(PresetOrder, StepsStopAtTheEndsAndAnUnknownNameStartsThere) {
    // Two entries share the name "Twin", so that finding by name can be told apart from finding by
    // the opened id.
    const std::vector<PresetEntry> order = {{"builtin:default", "Start"}, {"set:0", "Twin"}, {"set:1", "Twin"},
                                            {"file:/x.json", "x"}};
    struct Case {
        std::optional<PresetEntry> opened;
        std::string name;
        bool forward;
        std::optional<std::string> step;
    };
    // An unknown name steps onto the first entry going forward and the last going back. With
    // nothing opened, "Twin" matches set:0 first. When the opened entry's name equals the current
    // name, its own id is the position. When the names differ, the name is looked up instead, so
    // "x" going back gives set:1.
    const Case cases[] = {
        {std::nullopt, "Start", false, std::nullopt},
        {std::nullopt, "x", true, std::nullopt},
        {std::nullopt, "Start", true, "set:0"},
        {std::nullopt, "unknown", true, "builtin:default"},
        {std::nullopt, "unknown", false, "file:/x.json"},
        {std::nullopt, "Twin", true, "set:1"},                           // the first by name
        {PresetEntry{"set:1", "Twin"}, "Twin", true, "file:/x.json"},  // the exact id opened
        {PresetEntry{"set:1", "Twin"}, "x", false, "set:1"},           // opened, but another is edited now
    };
    for (const Case& c : cases) EXPECT_EQ(step_in(order, c.opened, c.name, c.forward), c.step) << c.name;
    // An empty order gives none in either direction.
    EXPECT_EQ(step_in({}, std::nullopt, "x", true), std::nullopt);
}

TEST(LetterSearch, WrapsRoundSkipsHeadingsAndReadsPastMarks) {
    dialog::List list;
    // Row 0 is a heading and can never be chosen. The "(•) " and "( ) " marks are skipped before
    // the first letter is compared. Letters are compared without case, and that includes Ä against
    // ä.
    list.rows = {{"heading:One", "Apple heading"}, {"a", "Apple"}, {"b", "(•) banana"}, {"c", "( ) Cherry"},
                 {"d", "Ärmel"}};
    // The search starts from the last row, so 'a' must wrap round to row 1.
    list.selected = 4;
    select_by_letter(list, U'a');
    EXPECT_EQ(list.selected, 1u);  // wrapped, past the heading
    select_by_letter(list, U'B');
    EXPECT_EQ(list.selected, 2u);
    select_by_letter(list, U'c');
    EXPECT_EQ(list.selected, 3u);
    // No row starts with z, so the selection stays where it was.
    select_by_letter(list, U'z');
    EXPECT_EQ(list.selected, 3u);
    select_by_letter(list, U'ä');
    EXPECT_EQ(list.selected, 4u);
    EXPECT_EQ(first_selectable(list.rows), 1u);
    EXPECT_EQ(last_selectable(list.rows), 4u);
    // A list with only headings has no selectable row.
    EXPECT_EQ(first_selectable({{"heading:x", "x"}}), std::nullopt);
}

// This test loads a layered file over a changed layout, checks what it sets, then checks that one
// undo restores the layout.
TEST_F(PresetTest, ALayeredPresetFillsItsSlotsAndOneUndoPutsThemBack) {
    begin();
    app->sound().bank().toggle_layer(1);
    app->sound().bank().toggle_layer(3);
    app->sound().bank().solo_or_mute(3, false);
    app->sound().bank().set_mix(1, {.level_db = -9.0f});
    settle();
    // B's sound is kept, to show that switching B off does not clear it.
    const auto b_sound = app->sound().bank().slot(1).edited;
    write_preset("Duo.json", A_AND_C);
    app->presets().open_preset(file_id("Duo.json"));
    EXPECT_EQ(app->status(), "Loaded Duo: 2 layers (A, C). Undo brings back the slots as they were.");
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(app->sound().bank().room_slot(), 2u);
    EXPECT_EQ(app->view().slots[0].level_db, -3.0f);
    EXPECT_EQ(app->view().slots[2].octave, 1);
    EXPECT_EQ(app->view().slots[2].channels, 0b10);
    // edited() reads the slot being edited, here A, which got layer A's gain of -2.
    EXPECT_EQ(app->sound().bank().edited().get("gain"), -2.0);
    EXPECT_EQ(app->sound().bank().slot(2).edited.get("gain"), -4.0);
    EXPECT_EQ(app->sound().bank().slot(1).edited, b_sound);  // off, but kept
    EXPECT_EQ(app->sound().bank().muted(), (std::array<bool, 4>{}));
    // Opening a preset writes its id into the settings.
    EXPECT_EQ(read_settings().find("\"preset\"") != std::string::npos, true);
    ASSERT_TRUE(app->presets().opened().has_value());
    EXPECT_EQ(app->presets().opened()->name, "Duo");
    settle();

    // One undo restores the on flags, the levels and the edit slot from before the load.
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->status(), "The slots and layers are back as they were before the layered preset.");
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, true, false, true}));
    EXPECT_EQ(app->view().slots[1].level_db, -9.0f);
    EXPECT_EQ(app->sound().bank().muted(), (std::array<bool, 4>{}));
    EXPECT_EQ(app->sound().bank().edit_slot(), 0u);
    EXPECT_NE(app->sound().bank().edited().get("gain"), -2.0);
    settle();

    // Loaded again and untouched, a second layered preset clears the slots it leaves out.
    app->presets().open_preset(file_id("Duo.json"));
    // Both layers reuse the loaded sound and ask for slots 1 and 7.
    app->sound().bank().load_layers({LayerPreset{app->sound().bank().loaded(), 1}, LayerPreset{app->sound().bank().loaded(), 7}}, "Other");
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{false, true, false, true}));  // a letter past D lands in D
    // The first listed layer, B, becomes the slot being edited.
    EXPECT_EQ(app->sound().bank().edit_slot(), 1u);
    // A and C, left out of the second preset, go back to the starting preset.
    EXPECT_EQ(app->sound().bank().slot(0).name, product::get().start_preset_name);
    EXPECT_EQ(app->sound().bank().slot(2).name, product::get().start_preset_name);
    settle();
}

// This test covers a slider edit made after a layered load. Undo removes only that edit, and
// leaves no step for the load itself.
TEST_F(PresetTest, ASliderEditAfterALayeredLoadIsUndoneFirst) {
    begin();
    write_preset("Duo.json", A_AND_C);
    app->presets().open_preset(file_id("Duo.json"));
    settle();
    // The undo step is pushed by hand before the knob is set.
    app->sound().bank().push_undo();
    app->sound().knobs().set_knob_to("gain", -10.0, false);
    // The first undo brings back layer A's gain of -2 and keeps the A and C layout. The second
    // finds nothing left.
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->status(), "Undone.");
    EXPECT_EQ(app->sound().bank().edited().get("gain"), -2.0);
    EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, true, false}));  // the layout stays
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->status(), "Nothing to undo.");
    settle();
}

// The same pair of loads runs twice. An untouched layered preset is fully replaced by a single
// one. A layout whose level was changed keeps its layers, and only the edited sound changes.
TEST_F(PresetTest, ASingleSoundTakesAnUntouchedLayeredPresetApartButNotAChangedOne) {
    begin();
    write_preset("Duo.json", A_AND_C);
    write_preset("One.json", SINGLE);
    for (bool touched : {false, true}) {
        app->presets().open_preset(file_id("Duo.json"));
        settle();
        if (touched) {
            // This opens slot C's settings and sets its level to 1 dB. That counts as a change to
            // the layered layout.
            app->run_action(act::SlotSettings{.slot = 2});
            app->sound().bank().layer_edit(static_cast<std::uint8_t>(LayerEdit::Level), 1);
        }
        app->presets().open_preset(file_id("One.json"));
        settle();
        // In both cases the single preset's gain of -6 reaches the edited sound, and its name is
        // shown.
        EXPECT_EQ(app->sound().bank().edited().get("gain"), -6.0);
        EXPECT_EQ(app->view().preset_name, "One");
        if (touched) {
            EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, true, false}));
            EXPECT_EQ(app->view().slots[2].level_db, 1.0f);
        } else {
            // When untouched, only A stays on at 0 dB. C's mix goes back to default settings, and
            // its sound goes back to the starting preset.
            EXPECT_EQ(app->sound().bank().on(), (std::array<bool, 4>{true, false, false, false}));
            EXPECT_EQ(app->view().slots[0].level_db, 0.0f);
            EXPECT_EQ(app->sound().bank().mix(2), tarnvik_core::stream::layers::LayerSettings{});
            EXPECT_EQ(app->sound().bank().slot(2).name, product::get().start_preset_name);
        }
    }
}

// This test covers what happens when the user steps to the next preset with unsaved changes. They
// are asked first. Cancel keeps the edit, and OK opens the next preset.
TEST_F(PresetTest, NextWithUnsavedChangesAsks) {
    begin();
    write_preset("Zed.json", SINGLE);
    // From the starting preset, the next one in the order is set:0.
    app->presets().open_preset(STARTING_ID.data());
    settle();
    // This edit makes the sound unsaved, which is what triggers the question.
    app->sound().knobs().set_knob_to("gain", -12.0, false);
    const double edited_gain = app->sound().bank().edited().get("gain");
    app->run_action(act::NextPreset{});
    ASSERT_TRUE(app->view().box_open());
    const LiveView asked = app->view();
    const auto* ask = std::get_if<dialog::Confirm>(&asked.box);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->message, "Open this preset? The changes you have made are not saved.");
    EXPECT_EQ(ask->label, "Open preset");
    app->close_dialog();  // Cancel
    EXPECT_EQ(app->sound().bank().edited().get("gain"), edited_gain);
    app->run_action(act::NextPreset{});
    // After OK, set:0 opens with nothing unsaved.
    app->confirm_dialog();  // OK
    EXPECT_FALSE(app->view().box_open());
    EXPECT_EQ(app->presets().opened()->id, "set:0");
    EXPECT_EQ(app->view().preset_name, built_ins()[0].name);
    EXPECT_FALSE(app->view().unsaved);
    settle();

    // The list's row of a heading does nothing; a preset row opens at once when nothing is unsaved.
    app->run_action(act::ChoosePreset{});
    const dialog::List list = std::get<dialog::List>(app->view().box);
    EXPECT_EQ(list.rows[list.selected].key, "set:0");
    // Row 1 is the first family's heading, so confirming it leaves the box open.
    app->run_action(act::SelectRow{.row = 1});
    app->confirm_dialog();
    EXPECT_TRUE(app->view().box_open());
    // Zed.json is the only user file, so it is the last row.
    app->run_action(act::SelectRow{.row = list.rows.size() - 1});
    app->confirm_dialog();
    EXPECT_EQ(app->view().preset_name, "Zed");
    settle();
}

TEST_F(PresetTest, AFifoOrADamagedFileIsRefusedAtOnceWithItsName) {
    begin();
    // The FIFO's name holds a terminal escape sequence. The test checks that stderr escapes it,
    // while the status shows the name as it is.
    ASSERT_EQ(::mkfifo((home / "presets" / "pipe\x1b[2J.json").c_str(), 0600), 0);
    // "broken.json" sorts before the pipe by bytes, so the pipe is the list's last row.
    write_preset("broken.json", "{ not json");
    const std::string before = app->view().preset_name;
    ::testing::internal::CaptureStderr();
    app->presets().open_preset(file_id("pipe\x1b[2J.json"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_NE(said.find("preset pipe\\u{1b}[2J: cannot read preset file"), std::string::npos) << said;
    EXPECT_EQ(app->status(), "Can't open the preset “pipe\x1b[2J”: the file is damaged or was made by another "
                                "version of " + std::string(product::get().name) + ".");
    // A refused open leaves the shown name and the opened preset as they were.
    EXPECT_EQ(app->view().preset_name, before);
    EXPECT_FALSE(app->presets().opened().has_value());
    // The list reads it through the same reader: listed, not read.
    const auto rows = app->presets().preset_items();
    EXPECT_EQ(rows.back().label, "pipe\x1b[2J\tYour saved preset.");
}

TEST_F(PresetTest, AKeptFileThatIsGoneStartsOnTheStartingPreset) {
    // The settings keep a file id whose file was never written.
    write_settings(R"({"preset": "file:)" + (home / "presets" / "gone.json").string() + R"("})");
    ASSERT_TRUE(start(home_args()));
    const product::Product& edition = product::get();
    EXPECT_NE(app->status().find("The preset “gone” isn't there any more. " + std::string(edition.name) +
                                    " starts on " + std::string(edition.start_preset_name) + "."),
              std::string::npos)
        << app->status();
    // The start does not rewrite the kept id. The file's name stays in the settings.
    EXPECT_NE(read_settings().find("gone.json"), std::string::npos);  // the setting stays
}

// This test covers the kept preset at start-up. Start returns only once its build is done. If that
// build never ends, start gives up after 30 seconds of the harness clock and leaves it building.
TEST_F(PresetTest, TheKeptPresetIsBuiltBeforeTheStartEndsAndTheWaitEndsAfterThirtySeconds) {
    write_preset("Kept.json", SINGLE);
    write_settings(R"({"preset": "file:)" + (home / "presets" / "Kept.json").string() + R"("})");
    ASSERT_TRUE(start(home_args()));
    // By the time start returns, the kept preset is shown, no build is running, and engine 0 holds
    // the edited params.
    EXPECT_EQ(app->view().preset_name, "Kept");
    EXPECT_TRUE(!app->sound().builds().building());
    EXPECT_EQ(app->sound().builds().engine_params(0), app->sound().bank().edited());
    // The first app is dropped so that the second start below begins fresh.
    app.reset();

    fakes->hold_from(fakes->made().size() + 1);  // the first engine is built; the kept preset's never ends
    // The start waits out its 30 s for a build that is held: each of its
    // steps (2 ms of the clock each) only yields to the workers instead of sleeping.
    clock->set_real_pause(std::chrono::microseconds::zero());
    // The clock is the harness's, not wall time, so the wait can be measured exactly.
    const Instant began = clock->now();
    ASSERT_TRUE(start(home_args()));
    clock->set_real_pause(std::chrono::microseconds(50));
    // The wait has to last at least 30 s and stop within the next second.
    EXPECT_GE(clock->now() - began, 30s);
    EXPECT_LT(clock->now() - began, 31s);
    EXPECT_FALSE(!app->sound().builds().building());
    // The held build is released and settled, so the test ends with no build pending.
    fakes->let_go();
    settle();
}

}  // namespace
}  // namespace tarnvik::live
