// Render to audio from the live state: the file's name and number, the report,
// the refusals, stopping a render and letting the live state go while one runs.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/file_render.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// One middle-C note, 0.2 s long, starting at at_s; the render tests move it late to test the
// length limit.
std::vector<Event> one_note(double at_s = 0.0) {
    return {{EventKind::NoteOn{60, 100}, at_s, 0}, {EventKind::NoteOff{60}, at_s + 0.2, 0}};
}

// numbered returns one past the largest N among files named "<stem>_<digits>.<ext>", with any
// extension. A missing folder gives 1.
TEST(Numbered, NextAfterTheLargestNumberWithTheStem) {
    const fs::path folder = fs::path(::testing::TempDir()) / "numbered";
    fs::remove_all(folder);
    EXPECT_EQ(numbered(folder, "s"), 1u);  // no folder yet
    fs::create_directories(folder);
    for (const char* name : {"s_007.flac", "s_012.wav", "s_abc.flac", "s_.flac", "s_1x.flac", "t_99.flac", "s_+5.flac", "s_2_3.flac"})
        std::ofstream(folder / name) << "x";
    // Only s_007 and s_012.wav count. Names with letters, an empty number, a sign, two numbers or
    // another stem are skipped, so the result is 12 + 1.
    EXPECT_EQ(numbered(folder, "s"), 13u);
    std::ofstream(folder / "s_999.flac") << "x";
    EXPECT_EQ(numbered(folder, "s"), 1000u);
    std::ofstream(folder / "s_4294967295.flac") << "x";  // counted on, not wrapped to 0
    // 4294967295 is the largest 32-bit value, so getting 4294967296 shows the count is kept wider
    // than 32 bits.
    EXPECT_EQ(numbered(folder, "s"), 4294967296u);
    fs::remove_all(folder);
}

TEST(RenderStem, FileAndPresetWordsCutToFitAFileName) {
    // "My Song" and "Jazz Organ #2" become underscore-joined words with the '#' dropped, and the
    // extension is removed.
    EXPECT_EQ(render_stem("/songs/My Song.mid", "Jazz Organ #2"), "My_Song_Jazz_Organ_2");
    EXPECT_EQ(render_stem("/songs/.mid", "p"), "mid_p");  // a leading dot alone stays part of the name
    // An empty file name falls back to "untitled".
    EXPECT_EQ(render_stem("/songs/", "p"), "untitled_p");
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += "é";
    const std::string stem = render_stem("/songs/" + long_name + ".mid", "p");
    // The stem plus the longest possible suffix, an underscore, a 20-digit 64-bit number and
    // ".flac", must fit in 255 bytes.
    EXPECT_LE(stem.size() + std::string_view("_18446744073709551615.flac").size(), 255u);
    // Each "é" is two bytes in UTF-8, so an odd length would mean the cut split a character.
    EXPECT_EQ(stem.size() % 2, 0u) << "cut inside a character";
}

class LiveRender : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
        ASSERT_TRUE(start_in(scratch));  // the recordings folder in the scratch home
    }
    fs::path song(const std::string& name, const std::vector<Event>& events) { return write_song(name, events); }
    void run(const Action& action) { app->run_action(action); }
    void render() { run(act::RenderFile{}); }
    // Ticks until the render's result has been taken.
    void until_rendered() {
        for (int i = 0; i < 2000 && app->view().take.rendering; ++i) {
            std::this_thread::sleep_for(2ms);
            pump(FRAME);
        }
        ASSERT_FALSE(app->view().take.rendering);
    }
};

TEST_F(LiveRender, RefusesWithoutAFileOrWithNothingHeard) {
    render();
    EXPECT_EQ(app->status(), "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
    app->file().load_file(song("a.mid", one_note()), false);
    // Slot 0 is the only slot on, so muting it leaves nothing heard and the render is refused
    // before it starts.
    app->sound().bank().solo_or_mute(0, false);  // the only slot muted
    render();
    EXPECT_EQ(app->status(), "Nothing is heard: every layer is muted, so there's nothing to render.");
    EXPECT_FALSE(app->view().take.rendering);
}

TEST_F(LiveRender, WritesTheNextNumberedFileAndOpensTheSavedBox) {
    app->file().load_file(song("My Song.mid", one_note()), false);
    app->sound().bank().put_sound(0, app->sound().bank().edited(), "Jazz Organ #2");
    render();
    EXPECT_EQ(app->status(), "Rendering the file to audio. Press Render again to stop it.");
    until_rendered();
    // In an empty recordings folder the number starts at 1, padded to three digits, after the file
    // and preset words.
    const fs::path first = app->recordings() / "My_Song_Jazz_Organ_2_001.flac";
    EXPECT_TRUE(fs::is_regular_file(first));
    // The report opens with the file name and a duration beginning "0:0" and ends in " s."; the
    // saved box shows the same text.
    EXPECT_TRUE(app->status().starts_with("Rendered My_Song_Jazz_Organ_2_001.flac in the recordings folder (0:0"))
        << app->status();
    EXPECT_TRUE(app->status().ends_with(" s.")) << app->status();
    ASSERT_TRUE(app->view().box_open());
    const LiveView shown = app->view();
    const auto* saved = std::get_if<dialog::AudioSaved>(&shown.box);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->path, first);
    EXPECT_EQ(saved->text, app->status());

    // With a box open the next report goes to the status line only; the number goes on.
    std::ofstream(app->recordings() / "My_Song_Jazz_Organ_2_012.wav") << "x";
    render();
    until_rendered();
    EXPECT_TRUE(fs::is_regular_file(app->recordings() / "My_Song_Jazz_Organ_2_013.flac")) << app->status();
    EXPECT_EQ(std::get<dialog::AudioSaved>(app->view().box).path, first);
}

TEST(LeftOutText, NamesTheSlotsOnButNotHeard) {
    // Slots are named A to D by index.
    const auto layer = [](std::size_t slot) {
        LayerPreset layer;
        layer.slot = slot;
        return layer;
    };
    struct Case {
        std::array<bool, SLOT_COUNT> on;
        Heard heard;
        std::string_view text;
    };
    // In the first case the only slot that is on is heard, so the text is empty. In the third case
    // slots 0 and 3 are on but unused, so A and D are named.
    const Case cases[] = {
        {{true, false, false, false}, {.layers = {layer(0)}}, ""},
        {{true, false, true, false}, {.layers = {layer(0)}}, ", without C (muted or not soloed)"},
        {{true, true, true, true}, {.layers = {layer(1), layer(2)}}, ", without A and D (muted or not soloed)"},
        // The room slot's layer only lends its room: not heard.
        {{true, true, false, false}, {.layers = {layer(1), layer(0)}, .room_added = true}, ", without A (muted or not soloed)"},
    };
    for (const Case& c : cases) EXPECT_EQ(left_out_text(c.on, c.heard), c.text);
}

TEST_F(LiveRender, TheReportSaysTheSlotsLeftOut) {
    app->file().load_file(song("a.mid", one_note()), false);
    // Toggling layer 2 turns C on beside A, and the next call mutes it.
    app->sound().bank().toggle_layer(2);  // A and C on, C muted
    app->sound().bank().solo_or_mute(2, false);
    render();
    until_rendered();
    EXPECT_NE(app->status().find(", without C (muted or not soloed)"), std::string::npos) << app->status();
}

TEST_F(LiveRender, ALongerThanAnHourRenderFailsBeforeItStarts) {
    // The note ends at 3595.2 s, yet the render is reported as lasting 3603 s, which passes the
    // hour limit. So it fails before any file is written.
    app->file().load_file(song("long.mid", one_note(3595.0)), false);
    render();
    until_rendered();
    EXPECT_TRUE(app->status().starts_with("The render failed: the render would last 3603 s")) << app->status();
    EXPECT_TRUE(app->status().ends_with("at most an hour of sound is rendered.")) << app->status();
    EXPECT_FALSE(fs::exists(app->recordings()) && !fs::is_empty(app->recordings()));
}

TEST_F(LiveRender, AStoppedRenderWritesNothing) {
    app->file().load_file(song("a.mid", one_note()), false);
    // Every engine built from here on is held, so the render cannot go on until let_go.
    fakes->hold_from(fakes->made().size());  // the render's engine waits to be built
    render();
    // A second Render while one is running asks that render to stop.
    render();
    EXPECT_EQ(app->status(), "Stopping the render.");
    fakes->let_go();
    until_rendered();
    EXPECT_EQ(app->status(), "The render was stopped. Nothing was written.");
    EXPECT_FALSE(fs::exists(app->recordings()) && !fs::is_empty(app->recordings()));
}

TEST_F(LiveRender, LettingTheLiveStateGoStopsTheRenderAndWaitsForIt) {
    app->file().load_file(song("a.mid", one_note()), false);
    fakes->hold_from(fakes->made().size());
    render();
    // The held engine is released only after 50 ms, so reset must wait through that delay for the
    // render thread to end.
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        fakes->let_go();
    });
    const fs::path folder = app->recordings();
    app.reset();  // returns only once the render's thread has ended
    release.join();
    // A folder that is missing or empty shows that the stopped render wrote nothing.
    EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
}

TEST_F(LiveRender, TheFilesListChoosesTheLevelAndTheEnding) {
    run(act::FileOptions{});
    const dialog::List list = std::get<dialog::List>(app->view().box);
    EXPECT_EQ(list.title, "Files\nThe files Render and Record write: their level, and how they end.");
    // Level choices come first and ending choices after them. "(•)" marks the current choice: row
    // 0 and row 5 at first.
    ASSERT_EQ(list.rows.size(), 7u);
    EXPECT_TRUE(list.rows[0].label.starts_with("(•) Level: -14 LUFS\tthe first choice")) << list.rows[0].label;
    EXPECT_TRUE(list.rows[3].label.starts_with("( ) Level: peak -1 dB\t")) << list.rows[3].label;
    EXPECT_TRUE(list.rows[5].label.starts_with("(•) Ending: fade out\t")) << list.rows[5].label;
    app->run_action(act::SelectRow{.row = 6});
    app->confirm_dialog();
    // Choosing row 6 and confirming sets the ending to RingOut, and the status line repeats that
    // row's description.
    EXPECT_EQ(app->takes().file_ending(), tarnvik_core::loudness::FileEnding::RingOut);
    EXPECT_EQ(app->status(), "Files: ring out (the file runs until the sound has died by itself (two minutes at most)).");
    run(act::FileOptions{});
    app->run_action(act::SelectRow{.row = 3});
    app->confirm_dialog();
    EXPECT_EQ(app->takes().file_level(), tarnvik_core::loudness::FileLevel::peak());
    run(act::FileOptions{});
    const dialog::List again = std::get<dialog::List>(app->view().box);
    // Reopening the list shows the new marks on rows 3 and 6, and row 0 is cleared.
    EXPECT_TRUE(again.rows[3].label.starts_with("(•)"));
    EXPECT_TRUE(again.rows[6].label.starts_with("(•)"));
    EXPECT_TRUE(again.rows[0].label.starts_with("( )"));
}

}  // namespace
}  // namespace tarnvik::live
