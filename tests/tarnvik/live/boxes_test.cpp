// The list boxes as the dispatcher opens them, OK on their rows, Cancel, and
// the file-open box's answer collected by the tick; through the headless
// live state with a file box that answers as each test says.
#include "tarnvik/live/boxes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/settings.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using testing::FakeBuilds;
using testing::LiveHarness;
using Answer = std::optional<fs::path>;

class Boxes : public LiveHarness {
protected:
    // What the file box was asked with, and what it answers (none: cancelled);
    // `vanish` makes its thread end without an answer, `failure` with that sentence.
    std::shared_ptr<std::vector<std::pair<Answer, Answer>>> asked = std::make_shared<std::vector<std::pair<Answer, Answer>>>();
    Answer answer;
    bool vanish = false;
    std::optional<std::string> failure;

    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<FakeBuilds>();
    }
    void begin() {
        fs::create_directories(scratch / "home" / "presets");
        ASSERT_TRUE(start_in(scratch / "home"));
        put_status("");
        settle();
    }
    // Replaces the system's file box by one that answers at once.
    void stand_in_file_box() {
        file_box = [this](const Answer& remembered, const Answer& loaded) {
            asked->emplace_back(remembered, loaded);
            return browse::FileAnswer::start(
                "file box",
                [answer = answer, vanish = vanish, failure = failure](base::JobControl&) -> std::expected<Answer, std::string> {
                    if (vanish) throw std::runtime_error("the box could not be shown");
                    if (failure) return std::unexpected(*failure);
                    return answer;
                });
        };
    }
    void run(Action action) { app->run_action(action); }
    void select(std::size_t row) { run(act::SelectRow{.row = row}); }
    // Chooses the row with this key in the open list, then OK.
    void choose(std::string_view key) {
        const dialog::List list = open_list();
        const auto row = std::find_if(list.rows.begin(), list.rows.end(), [&](const auto& r) { return r.key == key; });
        ASSERT_NE(row, list.rows.end()) << key;
        select(static_cast<std::size_t>(row - list.rows.begin()));
        run(act::ConfirmDialog{});
    }
    dialog::List open_list() const { return std::get<dialog::List>(app->view().box); }
    dialog::SavePreset name_box() const { return std::get<dialog::SavePreset>(app->view().box); }
};

TEST_F(Boxes, ListsOpenOnTheRowOfWhatIsInUse) {
    begin();
    // A loaded name that matches no row: row 0, heading or not.
    app->sound().bank().put_sound(0, app->sound().bank().edited(), "no such preset");
    app->open_dialog(OpenBox::ChoosePreset);
    EXPECT_EQ(open_list().kind, ListKind::Presets);
    EXPECT_EQ(open_list().selected, 0u);

    // A LUFS target that is not offered: no level row marked, row 0 highlighted.
    const dialog::List files = file_options_list(tarnvik_core::loudness::FileLevel::at_lufs(-20.0),
                                                 tarnvik_core::loudness::FileEnding::RingOut);
    ASSERT_EQ(files.rows.size(), 7u);
    EXPECT_EQ(files.selected, 0u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(files.rows[i].label.starts_with("( ) Level: ")) << i;
    EXPECT_EQ(files.rows[6].label, "(•) Ending: ring out\tthe file runs until the sound has died by itself (two minutes at most)");
    app->takes().choose_file_option("peak -1 dB");
    app->open_dialog(OpenBox::FileOptions);
    EXPECT_EQ(open_list().selected, 3u);
    EXPECT_TRUE(open_list().rows[3].label.starts_with("(•) Level: peak -1 dB\t"));

    // The MIDI file list of an empty home holds only the browse row, highlighted.
    app->open_dialog(OpenBox::OpenMidi);
    ASSERT_EQ(open_list().rows.size(), 1u);
    EXPECT_EQ(open_list().rows[0].label, "Browse for MIDI…");

    // The Space list starts on the room the sound has, and names the panel it sets.
    app->open_dialog(OpenBox::ChooseSpace);
    EXPECT_EQ(open_list().title, "Space\nSets the Reverb & output panel.");
    EXPECT_EQ(open_list().rows.size(), 12u);
    EXPECT_EQ(open_list().rows[open_list().selected].key, app->sound().knobs().selections());
}

TEST_F(Boxes, OpeningABoxDropsTheOneOpenWithItsTypedText) {
    begin();
    app->sound().bank().put_sound(0, app->sound().bank().edited(), "Grand ä");
    app->open_dialog(OpenBox::SavePreset);
    EXPECT_EQ(name_box().cursor, 7u);  // characters, not bytes
    run(act::TypeName{.name = "half typed"});
    EXPECT_EQ(name_box().name, "half typed");
    app->open_dialog(OpenBox::Help);
    EXPECT_EQ(open_list().kind, ListKind::Help);
    app->open_dialog(OpenBox::SavePreset);
    EXPECT_EQ(std::get<dialog::SavePreset>(app->view().box).name, "Grand ä");
}

TEST_F(Boxes, HelpLeavesOutWhatAHostRefuses) {
    begin();
    EXPECT_EQ(app->help_rows(false).size(), 38u);  // the organ edition shows every row
    const auto hosted = app->help_rows(true);
    EXPECT_EQ(hosted.size(), 25u);
    for (const Shortcut& row : hosted) EXPECT_FALSE(host_refuses(row.key)) << row.key;
    EXPECT_EQ(std::count_if(hosted.begin(), hosted.end(), [](const Shortcut& r) { return r.key.empty(); }), 4);

    app->open_dialog(OpenBox::Help);
    ASSERT_EQ(open_list().rows.size(), 38u);
    const std::string label = open_list().rows[9].label;  // "U"
    EXPECT_EQ(label.substr(0, 16), "U               ");
    EXPECT_EQ(label.substr(16, 47), "Undo the last change.                          ");
    EXPECT_EQ(label.substr(63), "Undo");
}

TEST_F(Boxes, OkActsOnTheChosenRow) {
    begin();
    // A heading does nothing and stays where it was; with no row highlighted OK just closes.
    app->open_dialog(OpenBox::ChoosePreset);
    const std::vector<dialog::Row> rows = open_list().rows;
    const auto heading = std::find_if(rows.begin(), rows.end(), [](const dialog::Row& row) { return is_heading(row); });
    ASSERT_NE(heading, rows.end());
    const std::string opened_name = app->view().preset_name;
    select(static_cast<std::size_t>(heading - rows.begin()));
    run(act::ConfirmDialog{});
    ASSERT_TRUE(app->view().box_open());
    EXPECT_EQ(open_list().selected, static_cast<std::size_t>(heading - rows.begin()));
    select(rows.size());
    run(act::ConfirmDialog{});
    EXPECT_FALSE(app->view().box_open());
    EXPECT_EQ(app->view().preset_name, opened_name);

    // "(no MIDI input)" keeps an empty name.
    app->open_dialog(OpenBox::ChooseMidiIn);
    choose("");
    EXPECT_EQ(setting(settings, "midi_in"), std::optional<std::string>(""));
    EXPECT_EQ(app->status(), "MIDI input closed.");
    EXPECT_FALSE(app->view().box_open());

    // Light after Linear sets the amount to one half; after Heavy the amount stays.
    touch::Touch curve = app->midi().touch();
    curve.shape = touch::Shape::Linear;
    curve.amount = 0.9;
    app->midi().set_touch(curve);
    app->open_dialog(OpenBox::ChooseVelocityCurve);
    choose("Light");
    EXPECT_EQ(app->midi().touch().shape, touch::Shape::Light);
    EXPECT_EQ(app->midi().touch().amount, 0.5);
    curve.shape = touch::Shape::Heavy;
    app->midi().set_touch(curve);
    app->open_dialog(OpenBox::ChooseVelocityCurve);
    choose("Light");
    EXPECT_EQ(app->midi().touch().amount, 0.9);
    EXPECT_EQ(app->status(), "Velocity curve: Light.");

    // "ring out" keeps the level; a level keeps the ending.
    app->takes().choose_file_option("-16 LUFS");
    app->open_dialog(OpenBox::FileOptions);
    choose("ring out");
    EXPECT_EQ(app->takes().file_ending(), tarnvik_core::loudness::FileEnding::RingOut);
    EXPECT_EQ(app->takes().file_level().lufs, -16.0);
    EXPECT_EQ(app->status(),
              "Files: ring out (the file runs until the sound has died by itself (two minutes at most)).");
    app->open_dialog(OpenBox::FileOptions);
    choose("engine level");
    EXPECT_EQ(app->takes().file_level().kind, tarnvik_core::loudness::FileLevel::Kind::Engine);
    EXPECT_EQ(app->takes().file_ending(), tarnvik_core::loudness::FileEnding::RingOut);

    // A room is one Undo away.
    const auto before = app->sound().bank().edited();
    app->open_dialog(OpenBox::ChooseSpace);
    choose("Cathedral");
    EXPECT_EQ(app->status(), "Space: Cathedral. It set Reverb & output; Undo takes it back.");
    EXPECT_EQ(app->sound().knobs().selections(), "Cathedral");
    app->sound().bank().undo_edit();
    EXPECT_EQ(app->sound().bank().edited(), before);

    // A reverb type sets the six reverb knobs.
    app->open_dialog(OpenBox::ChooseReverbType);
    const dialog::Row last = open_list().rows.back();
    choose(last.key);
    EXPECT_EQ(app->sound().knobs().reverb_type(), std::optional<std::string_view>(last.key));
    EXPECT_EQ(app->status(), "Reverb: " + last.key + ".");
}

TEST_F(Boxes, CancelStepsBackWhereABoxHasSomewhereToGo) {
    begin();
    app->open_dialog(OpenBox::CompareWith);
    choose("builtin:default");
    ASSERT_TRUE(app->view().comparing);
    app->open_dialog(OpenBox::CompareWith);
    app->close_dialog();  // back to the comparison
    ASSERT_TRUE(app->view().box_open());
    EXPECT_TRUE(std::holds_alternative<dialog::Compare>(app->view().box));
    app->close_dialog();  // the comparison ends
    EXPECT_FALSE(app->view().comparing);
    EXPECT_FALSE(app->view().box_open());

    // OK on a name taken asks first; Cancel goes back to the name.
    std::ofstream(scratch / "home" / "presets" / "abc.json") << R"({"base": "default"})";
    run(act::SavePreset{});
    run(act::TypeName{.name = "abc"});
    run(act::ConfirmDialog{});
    ASSERT_EQ(name_box().question, std::optional<std::string>("abc"));
    app->close_dialog();
    ASSERT_TRUE(app->view().box_open());
    EXPECT_FALSE(name_box().question);
    EXPECT_EQ(name_box().name, "abc");
    app->close_dialog();
    EXPECT_FALSE(app->view().box_open());

    app->open_dialog(OpenBox::CompareWith);  // no comparison running: just closes
    app->close_dialog();
    EXPECT_FALSE(app->view().box_open());
}

TEST_F(Boxes, EditsActOnlyInTheBoxTheyBelongTo) {
    begin();
    // Runs the box edits but the one of the box open.
    const auto others = [&](std::optional<std::size_t> keep) {
        for (const Action& edit : {Action{act::SelectRow{.row = 2}}, Action{act::TypeName{.name = "x"}},
                                   Action{act::Credits{}}}) {
            if (edit.index() != keep) run(edit);
        }
    };
    others(std::nullopt);
    EXPECT_FALSE(app->view().box_open());

    app->open_dialog(OpenBox::Help);
    others(Action{act::SelectRow{}}.index());
    EXPECT_EQ(open_list().selected, 0u);
    select(5);
    EXPECT_EQ(open_list().selected, 5u);

    run(act::SavePreset{});
    const dialog::SavePreset typed = name_box();
    others(Action{act::TypeName{}}.index());
    EXPECT_EQ(name_box().name, typed.name);
    EXPECT_EQ(name_box().cursor, typed.cursor);
    run(act::TypeName{.name = "Orgel für Anna"});
    EXPECT_EQ(name_box().name, "Orgel für Anna");
    EXPECT_EQ(name_box().cursor, 14u);  // after the last character

    run(act::About{});
    others(Action{act::Credits{}}.index());
    EXPECT_FALSE(std::get<dialog::About>(app->view().box).credits);
    run(act::Credits{});
    EXPECT_TRUE(std::get<dialog::About>(app->view().box).credits);
    run(act::Credits{});
    EXPECT_FALSE(std::get<dialog::About>(app->view().box).credits);
}

TEST_F(Boxes, ANameTypedAtTheOverwriteQuestionIsCheckedAgain) {
    begin();
    std::ofstream(scratch / "home" / "presets" / "abc.json") << R"({"base": "default"})";
    run(act::SavePreset{});
    run(act::TypeName{.name = "abc"});
    run(act::ConfirmDialog{});
    ASSERT_EQ(name_box().question, std::optional<std::string>("abc"));

    // A refused name takes the question back and keeps the text.
    run(act::TypeName{.name = "   "});
    run(act::ConfirmDialog{});
    EXPECT_EQ(app->status(), "Type a name for the preset first.");
    EXPECT_FALSE(name_box().question);
    EXPECT_EQ(name_box().name, "   ");
    EXPECT_FALSE(fs::exists(scratch / "home" / "presets" / "   .json"));
}

TEST_F(Boxes, TheFileBoxAnswersOnceAndTheTickTakesIt) {
    const fs::path song = write_song("chosen.mid", {});
    answer = song;
    stand_in_file_box();
    begin();
    write_settings(R"({"midi_folder": "/gone/folder"})");

    app->open_dialog(OpenBox::OpenMidi);
    choose("browse");
    EXPECT_EQ(app->status(), "Choose a MIDI file in the window that opened.");
    EXPECT_FALSE(app->view().box_open());
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ((*asked)[0].first, fs::path("/gone/folder"));
    EXPECT_FALSE((*asked)[0].second);

    ASSERT_TRUE(tick_until([&] { return !app->file_box_open(); }));
    ASSERT_TRUE(app->view().file);
    EXPECT_EQ(app->file().loaded()->path, song);
    EXPECT_EQ(setting(settings, "midi_folder"), std::optional<std::string>(song.parent_path().string()));

    // The next box starts from the loaded file.
    app->open_dialog(OpenBox::OpenMidi);
    choose("browse");
    ASSERT_EQ(asked->size(), 2u);
    EXPECT_EQ((*asked)[1].second, song);
}

// Only a cancel reads as one: a box that could not be shown or failed says so.
TEST_F(Boxes, ACancelledOrFailedBoxChoosesNothing) {
    struct Case {
        bool vanish;
        std::optional<std::string> failure;
        std::string status;
    };
    const Case cases[] = {
        {false, std::nullopt, "No file chosen."},
        {true, std::nullopt, "the box could not be shown"},
        {false, std::string(browse::NO_FILE_BOX), "No file box could be shown: a desktop portal or zenity gives one."},
    };
    const fs::path song = write_song("kept.mid", {});
    for (const Case& c : cases) {
        const std::string fails = c.status;
        answer.reset();
        vanish = c.vanish;
        failure = c.failure;
        stand_in_file_box();
        begin();
        app->file().load_file(song, false);
        app->open_dialog(OpenBox::OpenMidi);
        choose("browse");
        ASSERT_TRUE(tick_until([&] { return !app->file_box_open(); })) << fails;
        EXPECT_EQ(app->status(), c.status);
        ASSERT_TRUE(app->view().file);
        EXPECT_EQ(app->file().loaded()->path, song);
        app.reset();
    }
}

TEST_F(Boxes, ASecondBrowseWhileTheBoxIsOpenOpensNoOther) {
    begin();
    std::atomic<bool> release = false;
    int opened = 0;
    app.reset();
    file_box = [&](const Answer&, const Answer&) {
        ++opened;
        return browse::FileAnswer::start("file box", [&release](base::JobControl&) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Answer{};
        });
    };
    begin();
    app->open_dialog(OpenBox::OpenMidi);
    choose("browse");
    app->open_dialog(OpenBox::OpenMidi);
    choose("browse");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(app->status(), "Choose a MIDI file in the window that opened.");
    pump(std::chrono::milliseconds(100));
    EXPECT_TRUE(app->file_box_open());  // the window thread never waits for it
    release = true;
    ASSERT_TRUE(tick_until([&] { return !app->file_box_open(); }));
}

}  // namespace
}  // namespace tarnvik::live
