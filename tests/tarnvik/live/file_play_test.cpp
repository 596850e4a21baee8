// The loaded MIDI file: its activity picture, loading within bounds, playing,
// stopping, the start point, the jumps and the end of a played file.
#include "tarnvik/live/file_play.hpp"
#include "tarnvik/live/file_side.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

Event on(double at, std::uint8_t key, std::uint8_t velocity, std::uint8_t channel = 0) {
    return {EventKind::NoteOn{key, velocity}, at, channel};
}
Event off(double at, std::uint8_t key, std::uint8_t channel = 0) { return {EventKind::NoteOff{key}, at, channel}; }
Event pedal(double at, std::uint8_t value) { return {EventKind::Sustain{value}, at, 0}; }
// An event that only marks the file's length.
Event mark(double at) { return {EventKind::Control{1, 0}, at, 0}; }

struct ActivityCase {
    const char* name;
    std::vector<Event> events;
    std::vector<std::pair<std::size_t, float>> bins;  // (bin, value) probes
};

TEST(Activity, CountsSoundingNotesBySquaredVelocity) {
    const std::vector<ActivityCase> cases = {
        // The first strike counts up to the second (bin 300 holds both), then the second to its release.
        {"re-struck key", {on(0.0, 60, 10), on(0.5, 60, 20), off(1.0, 60)}, {{0, 100}, {299, 100}, {300, 500}, {599, 400}}},
        // Keys are told apart by number only: the same key on another channel strikes it again.
        {"other channel", {on(0.0, 60, 10), on(0.5, 60, 20, 3), off(1.0, 60, 3)}, {{299, 100}, {300, 500}}},
        // Released under the pedal, the note sounds until the pedal lifts at 0.6 s (bin 360).
        {"note-off under the pedal",
         {pedal(0.0, 127), on(0.0, 60, 10), off(0.2, 60), pedal(0.6, 0), mark(1.0)},
         {{0, 100}, {360, 100}, {361, 0}}},
        // 64 is down: it holds the released note; 63 lifts it.
        {"pedal of 64 is down",
         {pedal(0.0, 127), on(0.0, 60, 10), off(0.2, 60), pedal(0.4, 64), pedal(0.6, 63), mark(1.0)},
         {{300, 100}, {360, 100}, {361, 0}}},
        // Without the pedal a note-off ends the note at once.
        {"no pedal", {on(0.0, 60, 10), off(0.2, 60), mark(1.0)}, {{120, 100}, {121, 0}}},
        {"held to the end", {on(0.5, 60, 10), mark(1.0)}, {{299, 0}, {300, 100}, {599, 100}}},
        {"empty file", {}, {{0, 0}, {599, 0}}},
    };
    for (const ActivityCase& c : cases) {
        const Activity bins = activity_of(c.events);
        for (const auto& [bin, value] : c.bins) EXPECT_FLOAT_EQ(bins[bin], value) << c.name << ", bin " << bin;
    }
}

class FilePlaying : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        fakes = std::make_shared<testing::FakeBuilds>();
    }

    // A minute of one note, long enough for a start point at 30 s.
    fs::path minute() const { return write_song("minute.mid", {on(0.0, 60, 90), off(60.0, 60)}); }
    void run(const Action& action) { app->run_action(action); }
    FileSide& file() { return app->file(); }
    const FilePlay& loaded() { return *app->file().loaded(); }
};

TEST_F(FilePlaying, OpensWithoutPlayingAndRefusesWhatIsNotARegularMidiFile) {
    ASSERT_TRUE(start());
    file().load_file(minute(), false);
    ASSERT_TRUE(app->view().file);
    EXPECT_EQ(app->status(), "Opened minute.mid. Click Play (or press Space) to hear it.");
    EXPECT_FALSE(app->view().file->playing);
    EXPECT_FALSE(loaded().transport.started());
    EXPECT_DOUBLE_EQ(loaded().transport.length(), 60.0);
    EXPECT_TRUE(loaded().song);

    // A FIFO would block the window thread: it is refused, and the file loaded before is gone.
    const fs::path fifo = scratch / "pipe.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    file().load_file(fifo, false);
    EXPECT_FALSE(app->view().file);
    EXPECT_EQ(app->status(), "pipe.mid can't be played: not a regular file.");

    std::ofstream(scratch / "notes.txt") << "not a song";
    file().load_file(scratch / "notes.txt", true);
    EXPECT_FALSE(app->view().file);
    EXPECT_TRUE(app->status().starts_with("notes.txt can't be played: invalid MIDI file: ")) << app->status();
    EXPECT_FALSE(app->status().ends_with("..")) << app->status();

    file().load_file(scratch / "missing.mid", false);
    EXPECT_FALSE(app->view().file);
    EXPECT_TRUE(app->status().starts_with("missing.mid can't be played: ")) << app->status();
}

TEST_F(FilePlaying, AFileWithoutNotesHasNoSongAndAnEmptyPicture) {
    ASSERT_TRUE(start());
    file().load_file(write_song("pedals.mid", {pedal(0.0, 127), pedal(1.0, 0)}), false);
    ASSERT_TRUE(app->view().file);
    EXPECT_FALSE(loaded().song);
    EXPECT_EQ(loaded().activity, Activity{});
}

TEST_F(FilePlaying, PlayStopStartsAtTheStartPointAndStopsWhereItIs) {
    ASSERT_TRUE(start());
    file().load_file(minute(), false);
    file().set_origin(30.0);
    run(act::PlayStop{});
    ASSERT_TRUE(app->view().file);
    EXPECT_EQ(app->status(), "Playing minute.mid.");
    EXPECT_TRUE(app->view().file->playing);
    EXPECT_EQ(app->view().file->origin_s, 30.0);
    // The jump to the start point is pending or taken; either way the file is there.
    EXPECT_NEAR(app->view().file->position_s, 30.0, 0.2);

    run(act::PlayStop{});
    EXPECT_EQ(app->status(), "Stopped. Play starts again from the start point, or from the beginning.");
    EXPECT_FALSE(app->view().file->playing);

    run(act::Jump{5});
    EXPECT_EQ(app->status(), "The file is stopped. Play it, then , and . move 5 seconds back or on.");

    run(act::ClearStart{});
    run(act::PlayStop{});
    EXPECT_LT(app->view().file->position_s, 0.2);

    // Start points are held inside the file.
    file().set_origin(75.0);
    EXPECT_EQ(app->view().file->origin_s, 60.0);
    file().set_origin(-3.0);
    EXPECT_EQ(app->view().file->origin_s, 0.0);
}

TEST_F(FilePlaying, JumpsStayInsideTheFile) {
    ASSERT_TRUE(start());
    file().load_file(minute(), true);
    file().set_origin(2.0);
    ASSERT_TRUE(tick_until([&] { return loaded().transport.state().seek_to.load() == player::NO_FRAME; }));
    run(act::Jump{-5});
    EXPECT_DOUBLE_EQ(app->view().file->position_s, 0.0);
    file().jump_file(500.0);
    EXPECT_DOUBLE_EQ(app->view().file->position_s, 60.0);
}

TEST_F(FilePlaying, TellsThatAPlayedFileHasFinishedOnlyOverAnEmptyStatusLine) {
    ASSERT_TRUE(start());
    const fs::path short_song = write_song("short.mid", {on(0.0, 60, 90), off(0.05, 60)});

    // Only opened: never "finished", however long it waits.
    file().load_file(short_song, false);
    put_status("");
    tick_until([] { return false; }, 300ms);
    EXPECT_EQ(app->status(), "");

    file().load_file(short_song, true);
    ASSERT_TRUE(tick_until([&] { return loaded().transport.ended(); }));
    app->tick();
    EXPECT_EQ(app->status(), "Playing short.mid.");  // another message stays
    put_status("");
    app->tick();
    EXPECT_EQ(app->status(), "The file has finished.");

    // A file the user stopped did not finish.
    file().load_file(short_song, true);
    run(act::PlayStop{});
    put_status("");
    tick_until([] { return false; }, 300ms);
    EXPECT_EQ(app->status(), "");
}

TEST_F(FilePlaying, TheCommandLinesFileOpensAtStart) {
    LiveArgs options = args();
    options.file = minute();
    ASSERT_TRUE(start(options));
    ASSERT_TRUE(app->view().file);
    EXPECT_EQ(loaded().path, scratch / "minute.mid");
    EXPECT_EQ(app->status(), "Opened minute.mid. Click Play (or press Space) to hear it.");
}

}  // namespace
}  // namespace tarnvik::live
