/*
 * Tests the compare App's input and mark handling without a player. loop_frame and midi_at work
 * out what is heard; handle turns key and mouse events into changes of the App and its control;
 * the 'm' key appends a line to compare_marks.txt. app_of builds the App that each case changes.
 * The cases preset the hit zones that handle looks clicks up in, then compare the App and control
 * fields afterwards. The Marks fixture points the first version into a scratch folder and checks
 * the written lines, the status text and refusals to write.
 */
#include "tarnvik/compare/app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_folder.hpp"

namespace tarnvik::compare {
namespace {
namespace fs = std::filesystem;
using platform::terminal::Button;
using platform::terminal::Event;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::MouseEvent;
using platform::terminal::MouseKind;

// The heard frame is the position less the frames rendered ahead of now, wrapped on length + tail.
// In the first case 5000 − 4000 = 1000; in the third, 1000 − 4000 wraps to 72000 − 3000 = 69000,
// inside the tail that starts at 48000.
TEST(HeardPosition, TheEnginesPlaceLessWhatWasRenderedAheadOnTheLoop) {
    struct Case {
        std::uint64_t rendered, now, position;
        std::size_t length, tail;
        std::uint64_t frame;
    };
    const Case cases[] = {
        {10'000, 6'000, 5'000, 48'000, 24'000, 1'000},   // 4000 ahead
        {10'000, 12'000, 5'000, 48'000, 24'000, 5'000},  // the clock further: nothing ahead
        {10'000, 6'000, 1'000, 48'000, 24'000, 69'000},  // back across the loop's start, into the tail
        {5, 0, 3, 0, 0, 0},                              // a modulus of 0 counts as 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loop_frame(c.rendered, c.now, c.position, c.length, c.tail), c.frame) << c.position;
    }
}

// midi_at gets the heard version, the MIDI version 2, the pause, the frame, a length of 48000 and
// a rate of 48000 Hz. While playing, the position is frame over rate, 24000 / 48000 = 0.5 s, and
// it is 0 otherwise. Frame 48000 is the first frame past the length, so it lies in the tail.
TEST(HeardPosition, TheMidiVersionPlaysOnlyWhenHeardUnpausedAndOutsideTheTail) {
    struct Case {
        const char* what;
        std::size_t version;
        bool paused;
        std::uint64_t frame;
        bool playing;
        double seconds;
    };
    const Case cases[] = {
        {"heard", 2, false, 24'000, true, 0.5},
        {"another version", 1, false, 24'000, false, 0.0},
        {"paused", 2, true, 24'000, false, 0.0},
        {"in the tail", 2, false, 48'000, false, 0.0},
    };
    for (const Case& c : cases) {
        const auto at = midi_at(c.version, 2, c.paused, c.frame, 48'000, 48'000.0);
        EXPECT_EQ(at.playing, c.playing) << c.what;
        EXPECT_DOUBLE_EQ(at.position_s, c.seconds) << c.what;
    }
}

// An App without a player: its heard position is the control's position.
App app_of(std::vector<std::size_t> versions_per_piece, bool midi = false) {
    // Each piece's versions are named "1 x", "2 x" and so on. With midi set, the last version's
    // file is also the piece's MIDI file, so '0' has something to select.
    App app;
    for (std::size_t p = 0; p < versions_per_piece.size(); ++p) {
        Set set{"piece" + std::to_string(p), {}, std::nullopt};
        for (std::size_t v = 0; v < versions_per_piece[p]; ++v) {
            set.versions.push_back({std::to_string(v + 1) + " x", fs::path("r") / ("v" + std::to_string(v) + ".wav")});
        }
        if (midi) set.midi = set.versions.back().file;
        app.pieces.push_back(set);
    }
    app.control.length = 480'000;
    app.control.tail = 24'000;
    app.control.position->store(96'000);
    // A press at column 52 is cell 50 of the 101 cells starting at column 2. The expected 239'999
    // is 50/100 of the last frame 479'999, truncated, and a drag past either end holds frame 0 or
    // 479'999.
    app.timeline = Rect{2, 8, 101, 1};
    return app;
}

Event key(Key k) { return KeyEvent{k, 0}; }
Event ch(char c) { return KeyEvent{Key::Char, c}; }
Event mouse(MouseKind kind, std::uint16_t column, std::uint16_t row, Button button = Button::Left) {
    return MouseEvent{kind, button, column, row};
}

TEST(Input, KeysAndMouseChangeTheApp) {
    constexpr auto NONE = clips::NONE;
    struct Case {
        const char* what;
        std::vector<std::size_t> pieces;
        std::size_t version, piece;
        bool paused;
        std::uint64_t origin;
        std::vector<Event> events;
        std::size_t want_version;
        std::optional<std::size_t> want_switch;
        bool want_paused;
        std::uint64_t want_origin, want_seek;
        bool want_quit = false;
    };
    const Case cases[] = {
        {"Right wraps to the first", {3}, 2, 0, false, NONE, {key(Key::Right)}, 0, {}, false, NONE, NONE},
        {"Left wraps to the last", {3}, 0, 0, false, NONE, {key(Key::Left)}, 2, {}, false, NONE, NONE},
        {"Tab and Shift+Tab", {3}, 1, 0, false, NONE, {key(Key::Tab), key(Key::Tab), key(Key::ShiftTab)}, 2, {}, false, NONE, NONE},
        {"2 with one version does nothing", {1}, 0, 0, false, NONE, {ch('2')}, 0, {}, false, NONE, NONE},
        {"3 selects the third", {4}, 0, 0, false, NONE, {ch('3')}, 2, {}, false, NONE, NONE},
        {"0 without a MIDI file does nothing", {4}, 1, 0, false, NONE, {ch('0')}, 1, {}, false, NONE, NONE},
        {"Up and Down with one piece do nothing", {2}, 0, 0, false, NONE, {key(Key::Up), key(Key::Down)}, 0, {}, false, NONE, NONE},
        {"Up wraps to the last piece", {2, 2, 2}, 0, 0, false, NONE, {key(Key::Up)}, 0, 2, false, NONE, NONE},
        {"Page Down to the next piece", {2, 2, 2}, 0, 2, false, NONE, {key(Key::PageDown)}, 0, 0, false, NONE, NONE},
        {"Home keeps the pause", {2}, 0, 0, true, NONE, {key(Key::Home)}, 0, {}, true, NONE, 0},
        {"Enter plays from the origin", {2}, 0, 0, true, 1234, {key(Key::Enter)}, 0, {}, false, 1234, 1234},
        {"r with no origin plays from the start", {2}, 0, 0, true, NONE, {ch('r')}, 0, {}, false, NONE, 0},
        {"Space pauses", {2}, 0, 0, false, NONE, {key(Key::Space)}, 0, {}, true, NONE, NONE},
        {"o sets the origin here", {2}, 0, 0, false, NONE, {ch('o')}, 0, {}, false, 96'000, 96'000},
        {"c clears it", {2}, 0, 0, false, 500, {ch('c')}, 0, {}, false, NONE, NONE},
        {", goes back 5 s", {2}, 0, 0, false, NONE, {ch(',')}, 0, {}, false, NONE, 0},
        {". goes on 5 s", {2}, 0, 0, false, NONE, {ch('.')}, 0, {}, false, NONE, 336'000},
        {"upper-case letters do nothing", {2}, 0, 0, false, NONE, {ch('O'), ch('Q'), ch('M')}, 0, {}, false, NONE, NONE},
        {"q quits", {2}, 0, 0, false, NONE, {ch('q')}, 0, {}, false, NONE, NONE, true},
        {"Esc quits", {2}, 0, 0, false, NONE, {key(Key::Esc)}, 0, {}, false, NONE, NONE, true},
        {"a press on the timeline plays from there", {2}, 0, 0, true, NONE, {mouse(MouseKind::Press, 52, 8)}, 0, {}, false, 239'999, 239'999},
        {"a drag moves the origin, left of the row is its start", {2}, 0, 0, false, NONE,
         {mouse(MouseKind::Press, 52, 8), mouse(MouseKind::Drag, 0, 3)}, 0, {}, false, 0, 0},
        {"a drag past the end holds the last frame", {2}, 0, 0, false, NONE,
         {mouse(MouseKind::Press, 52, 8), mouse(MouseKind::Drag, 900, 8)}, 0, {}, false, 479'999, 479'999},
        {"a drag after the release does nothing", {2}, 0, 0, false, NONE,
         {mouse(MouseKind::Release, 52, 8, Button::None), mouse(MouseKind::Drag, 52, 8)}, 0, {}, false, NONE, NONE},
        {"the right button does nothing", {2}, 0, 0, true, NONE, {mouse(MouseKind::Press, 52, 8, Button::Right)}, 0, {}, true, NONE, NONE},
        {"a click on a chip selects its version", {3}, 0, 0, false, NONE, {mouse(MouseKind::Press, 11, 4)}, 1, {}, false, NONE, NONE},
        {"a click on another piece asks to load it", {3, 2}, 0, 0, false, NONE, {mouse(MouseKind::Press, 3, 3)}, 0, 1, false, NONE, NONE},
        {"a click outside every zone does nothing", {3}, 0, 0, false, NONE, {mouse(MouseKind::Press, 70, 20)}, 0, {}, false, NONE, NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app = app_of(c.pieces);
        app.version = c.version;
        app.control.version->store(c.version);
        app.piece = c.piece;
        app.control.paused->store(c.paused);
        app.control.origin->store(c.origin);
        // The zones are set by hand: pieces on rows 2 and 3, version chips on row 4 at columns 1–7
        // and 10–16. So the click at (11, 4) lands on version 1 and the one at (70, 20) on none.
        app.hits = {{Rect{1, 2, 9, 1}, Hit{Hit::Kind::Piece, 0}},
                    {Rect{1, 3, 9, 1}, Hit{Hit::Kind::Piece, 1}},
                    {Rect{1, 4, 7, 1}, Hit{Hit::Kind::Version, 0}},
                    {Rect{10, 4, 7, 1}, Hit{Hit::Kind::Version, 1}}};
        for (const Event& event : c.events) handle(app, event);
        EXPECT_EQ(app.version, c.want_version);
        // The version is checked in both the App and the control, so a selection must reach the
        // engine's side too.
        EXPECT_EQ(app.control.version->load(), c.want_version);
        EXPECT_EQ(app.switch_to, c.want_switch);
        EXPECT_EQ(app.paused(), c.want_paused);
        EXPECT_EQ(app.control.origin->load(), c.want_origin);
        EXPECT_EQ(app.control.seek->load(), c.want_seek);
        EXPECT_EQ(app.quit, c.want_quit);
    }
}

TEST(Input, ZeroSelectsTheMidiVersionWhenThePieceHasOne) {
    App app = app_of({3}, true);
    handle(app, ch('0'));
    // With three versions and the MIDI file on the last, '0' selects index 2.
    EXPECT_EQ(app.version, 2u);
}

// Marks go beside the first version's file, so that file is moved into the scratch folder. The
// second version's name holds an escape byte, to show how the mark line writes it.
class Marks : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"compare-marks"};
    App app = app_of({2});
    void SetUp() override {
        app.pieces[0].versions[0].file = scratch.path() / "p_1_a.wav";
        app.pieces[0].versions[1].name = "2 \x1b[31mred";
        app.rate = 48'000.0;
    }
    // Reads the whole marks file, which gives an empty string if the file is not there.
    std::string marks() {
        std::ifstream in(scratch.path() / "compare_marks.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(Marks, TwoPressesAppendTwoLinesBesideTheFirstVersion) {
    // With no origin the first mark takes the position, 96000 / 48000 = 0:02.0; the second mark
    // takes the stored origin instead.
    handle(app, ch('m'));
    app.select(1);
    app.control.origin->store(2'878'080);  // 59.96 s: written as 1:00.0
    handle(app, ch('m'));
    EXPECT_EQ(marks(), "piece0  at 0:02.0  (heard: 1 x)\npiece0  at 1:00.0  (heard: 2 \\u{1b}[31mred)\n");
    EXPECT_EQ(app.status, "marked: piece0  at 1:00.0  (heard: 2 \\u{1b}[31mred)");
}

TEST_F(Marks, AnUnwritableFolderSaysWhy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    // Mode 0500 leaves the folder readable but not writable. Root is skipped because it writes
    // regardless, and the mode is put back afterwards so the folder can be removed.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0500), 0);
    handle(app, ch('m'));
    EXPECT_EQ(app.status, "could not write the mark: Permission denied");
    ::chmod(scratch.path().c_str(), 0700);
}

// The marks go into the folder the pieces were read from at the start, even
// when a link in its path is re-pointed after it: nothing in the new folder.
TEST_F(Marks, AParentLinkRePointedAfterTheStartLeavesTheMarkInTheFolderRead) {
    const fs::path read = scratch.path() / "read";
    const fs::path other = scratch.path() / "other";
    const fs::path link = scratch.path() / "pieces";
    fs::create_directories(read);
    fs::create_directories(other);
    fs::create_directory_symlink(read, link);
    app.pieces[0].versions[0].file = link / "p_1_a.wav";
    // The folder is held here, before the link is re-pointed to other.
    app.hold_marks_folders();

    fs::remove(link);
    fs::create_directory_symlink(other, link);
    handle(app, ch('m'));
    EXPECT_EQ(app.status, "marked: piece0  at 0:02.0  (heard: 1 x)");
    std::ifstream in(read / "compare_marks.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "piece0  at 0:02.0  (heard: 1 x)\n");
    EXPECT_TRUE(fs::is_empty(other));
}

// A folder from someone else with a link or a FIFO where the marks go: the
// line is written nowhere, the player says why at once and goes on.
TEST_F(Marks, ALinkOrFifoInPlaceOfTheMarksFileTakesNoLine) {
    const fs::path marks_file = scratch.path() / "compare_marks.txt";
    const fs::path victim = scratch.path() / "rc";
    std::ofstream(victim) << "keep\n";
    // The marks file's name becomes a link to another file, whose content must stay as it was.
    fs::create_symlink(victim, marks_file);
    handle(app, ch('m'));
    EXPECT_EQ(app.status, "could not write the mark: Too many levels of symbolic links");
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");

    fs::remove(marks_file);
    // A FIFO takes its place next; the press must fail at once with the system's error text rather
    // than wait for a reader.
    ASSERT_EQ(::mkfifo(marks_file.c_str(), 0600), 0);
    handle(app, ch('m'));  // nobody reads the FIFO: no waiting
    EXPECT_EQ(app.status, "could not write the mark: No such device or address");
    handle(app, ch('q'));  // the player still answers its keys
    EXPECT_TRUE(app.quit);
}

}  // namespace
}  // namespace tarnvik::compare
