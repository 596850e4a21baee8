// Takes: the keyboard's take through the live state, Record's take collected
// from the render thread's messages and written as a FLAC and a MIDI file,
// and the names and texts the written files share.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <thread>

#include "tarnvik/live/app.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/live/take_desk.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/player/keys.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/player/record_channel.hpp"
#include "tarnvik/player/sample_pool.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::live {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnvik_core::loudness::FileLevel;
using tarnvik_core::midi::EventKind;

TEST(FileWord, KeepsLettersDigitsAndDashesAndTurnsSpacesIntoUnderscores) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"My Song", "My_Song"},    {"Jazz Organ #2", "Jazz_Organ_2"}, {"a-b_c", "a-b_c"},
        {"#?!", "untitled"},       {"", "untitled"},                  {"Größe Straße", "Größe_Straße"},
        {"x\xff" "y", "xy"},
        // Where a video's name keeps more: numbers other than decimal digits and
        // the marks of a script's letters go here.
        {"x²", "x"},               {"Ⅻ", "untitled"},                {"हि", "ह"},
    };
    for (const auto& [text, word] : cases) EXPECT_EQ(file_word(text), word) << text;
}

class SavedTake : public ::testing::Test {
protected:
    // One folder per test: ctest runs the tests at once in separate processes.
    fs::path folder = fs::path(::testing::TempDir()) /
                      (std::string("takes_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::remove_all(folder); }
    void TearDown() override { fs::remove_all(folder); }

    // A take of `notes` note-ons over half a second of a quiet tone at 8 kHz.
    static Take take_of(int notes) {
        Take take;
        take.blocks.assign(4, std::vector<float>(2 * 1000, 0.0f));
        for (auto& block : take.blocks)
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 2) % 20 < 10 ? 0.1f : -0.1f;
        for (int n = 0; n < notes; ++n) take.events.push_back({static_cast<std::uint64_t>(100 * n), 0, EventKind::NoteOn{60, 90}});
        take.events.push_back({3900, 0, EventKind::NoteOff{60}});
        take.events.push_back({3999, 0, EventKind::NoteOff{61}});  // in the cut end: left out of the MIDI file
        return take;
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(SavedTake, WritesTheSoundAndItsNotesWithTheReport) {
    auto saved = save_take(take_of(1), 50, 8000.0, folder, FileLevel::engine());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->starts_with("Recorded ")) << *saved;
    EXPECT_NE(saved->find("_1_notes.flac and its MIDI file in the recordings folder (0:00.5, 1 note, faded out). "), std::string::npos)
        << *saved;
    const auto names = files();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].extension(), ".flac");
    EXPECT_EQ(names[1].extension(), ".mid");
    std::ifstream mid(folder / names[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(mid), {}};
    const auto song = tarnvik_core::midi::parse(bytes);
    ASSERT_TRUE(song) << song.error();
    std::size_t offs = 0;
    for (const auto& e : song->events) offs += e.kind.is<EventKind::NoteOff>();
    EXPECT_EQ(offs, 1u);
}

TEST_F(SavedTake, NamesTakenInTheSameSecondOrByAMidiFileAloneAreSkipped) {
    // Three takes in a row with the same note count: base, _2, _3, never one over another.
    const std::string stamp_probe = *save_take(take_of(12), 0, 8000.0, folder, FileLevel::engine());
    const std::string base = files()[0].stem().string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / (base + ".mid")) << "x";  // a MIDI file alone takes the base name
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(save_take(take_of(12), 0, 8000.0, folder, FileLevel::engine()));
    const auto names = files();
    // The clock may tick into the next second between takes: then a fresh base starts.
    const bool same_second = std::any_of(names.begin(), names.end(), [&](const fs::path& name) {
        return name.extension() == ".flac" && name.stem().string().starts_with(base);
    });
    if (same_second) {
        EXPECT_TRUE(fs::exists(folder / (base + "_2.flac")));
        EXPECT_FALSE(fs::exists(folder / (base + ".flac")));
    }
    EXPECT_EQ(names.size(), 5u);
    EXPECT_NE(stamp_probe.find("12 notes"), std::string::npos);
}

TEST_F(SavedTake, AFolderThatCannotBeMadeIsTheReason) {
    fs::create_directories(folder);
    std::ofstream(folder / "file") << "x";
    auto saved = save_take(take_of(1), 0, 8000.0, folder / "file" / "sub", FileLevel::engine());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("the recordings folder could not be made: ")) << saved.error();
}

// A take the disk stops taking at the FLAC file's first bytes (a full disk;
// here a size limit in a child process that leaves room for the two frames it
// keeps aside) says the system's reason, not a format FLAC cannot hold, and
// leaves nothing in the recordings folder.
TEST_F(SavedTake, AFileTheDiskRefusesIsNamedWithItsReason) {
    fs::create_directories(folder);
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(said[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{20, 20};  // two stereo frames of floats, not the stream's 42-byte head
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        Take tiny;
        tiny.blocks.push_back({0.1f, -0.1f, 0.1f, -0.1f});
        tiny.events.push_back({0, 0, EventKind::NoteOn{60, 90}});
        const auto saved = save_take(std::move(tiny), 0, 8000.0, folder, FileLevel::engine());
        const std::string text = saved ? "saved: " + *saved : saved.error();
        const bool sent = ::write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 101);
    }
    ::close(said[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(text.starts_with(folder.string() + "/")) << text;
    EXPECT_TRUE(text.ends_with(".flac: File too large")) << text;
    EXPECT_EQ(files(), std::vector<fs::path>{});
}

TEST(Unused, AMidiFileAloneTakesTheName) {
    const fs::path folder = fs::path(::testing::TempDir()) / "takes_unused";
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_TRUE(unused(folder / "a.flac"));
    std::ofstream(folder / "a.mid") << "x";
    EXPECT_FALSE(unused(folder / "a.flac"));
    fs::remove_all(folder);
}

class LiveTakes : public testing::LiveHarness {
protected:
    void SetUp() override {
        LiveHarness::SetUp();
        ASSERT_TRUE(start_in(scratch));  // the recordings folder in the scratch home
    }

    void run(const Action& action) { app->run_action(action); }
    TakeDesk& takes() { return app->takes(); }

    // Arms Record and plays one key, which opens the take; waits until the
    // live state has received its start.
    void record_one_note() {
        run(act::Record{});
        for (int i = 0; i < 200 && app->view().take.record_state != 1; ++i) std::this_thread::sleep_for(5ms);
        app->midi().hold_key_at(true, 60, 100);
        for (int i = 0; i < 400 && !takes().recording(); ++i) {
            std::this_thread::sleep_for(5ms);
            takes().collect_takes();
        }
    }
};

TEST_F(LiveTakes, KeyboardTakeRecordsFromTheFirstNoteAndReplaysOnce) {
    run(act::TakePlay{});
    EXPECT_EQ(app->status(), "No take yet: Rec, play a few keys, then Stop.");

    run(act::TakeRecord{});
    EXPECT_EQ(app->status(), "Recording the keyboard: play, then Stop. It starts at the first note.");
    EXPECT_TRUE(app->view().take.recording_keyboard);
    run(act::TakeRecord{});
    EXPECT_EQ(app->status(), "Nothing was played: the take before is kept.");
    EXPECT_FALSE(app->view().take.have_take);

    run(act::TakeRecord{});
    app->midi().hold_key_at(true, 60, 100);
    run(act::TakeRecord{});  // stopped right after the first note: the shortest take
    ASSERT_TRUE(app->view().take.have_take);
    EXPECT_GE(takes().take()->length, 0.05);
    EXPECT_TRUE(app->status().starts_with("Took 1 note, ")) << app->status();
    EXPECT_TRUE(app->status().ends_with(" s: Play plays it.")) << app->status();

    run(act::TakeLoop{});
    EXPECT_EQ(app->status(), "Loop on: Play plays the keyboard's take round and round.");
    EXPECT_TRUE(app->view().take.looping);
    run(act::TakeLoop{});
    EXPECT_EQ(app->status(), "Loop off: Play plays the keyboard's take once.");

    run(act::TakePlay{});
    EXPECT_TRUE(app->status().starts_with("Playing 1 note, ")) << app->status();
    ASSERT_TRUE(app->view().take.replaying);
    // Played once, the replay ends by itself and the tick lets it go.
    for (int i = 0; i < 400 && app->view().take.replaying; ++i) {
        std::this_thread::sleep_for(5ms);
        pump(FRAME);
    }
    EXPECT_FALSE(app->view().take.replaying);

    run(act::TakePlay{});
    run(act::TakePlay{});
    EXPECT_EQ(app->status(), "The keyboard's take stopped.");
}

TEST_F(LiveTakes, RecordArmsAndDisarmsByTheEndingChosen) {
    run(act::Record{});
    EXPECT_EQ(app->status(),
              "Record is ready. The first note starts the take, and it ends by itself when the sound has died, or faded "
              "out 8 s after the last note. Press Record again to switch it off.");
    for (int i = 0; i < 200 && app->view().take.record_state != 1; ++i) std::this_thread::sleep_for(5ms);
    run(act::Record{});
    EXPECT_EQ(app->status(), "Record is off.");
    for (int i = 0; i < 200 && app->view().take.record_state != 0; ++i) std::this_thread::sleep_for(5ms);
    takes().choose_file_option("ring out");
    run(act::Record{});
    EXPECT_NE(app->status().find("ends by itself when the sound has died. Press"), std::string::npos) << app->status();
}

TEST_F(LiveTakes, ATakeIsWrittenByAWorkerOrAtOnceWhenFinal) {
    // A worker writes a take the render thread ended; the tick shows its report.
    // The render thread's side stood in for, then given back.
    auto [sender, receiver] = player::record_channel(4);
    player::RecordReceiver real = std::exchange(app->output().player().recs, std::move(receiver));
    auto pool = player::SamplePool::make(4 * 2000, 2000);
    player::Samples silence = *pool->take(2000);
    silence.zero(0, 2000);
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Begin{std::move(silence)}}));
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::End{0}}));
    takes().collect_takes();
    EXPECT_EQ(app->status(), "Writing the take.");
    EXPECT_EQ(app->view().take.writing, 1u);
    for (int i = 0; i < 400 && app->view().take.writing != 0; ++i) {
        std::this_thread::sleep_for(5ms);
        pump(FRAME);
    }
    EXPECT_TRUE(app->status().starts_with("Recorded ")) << app->status();
    EXPECT_NE(app->status().find("0 notes"), std::string::npos) << app->status();
    app->output().player().recs = std::move(real);

    record_one_note();
    ASSERT_TRUE(takes().recording());
    EXPECT_EQ(app->status(), "Recording. It ends by itself when the sound has died; Record ends it now.");
    // The player side going away: what is open is written here, no job added.
    takes().collect_takes(true);
    EXPECT_FALSE(takes().recording());
    EXPECT_EQ(app->view().take.writing, 0u);
    EXPECT_TRUE(app->status().starts_with("Recorded ")) << app->status();
    EXPECT_NE(app->status().find("_1_notes.flac"), std::string::npos) << app->status();
}

TEST_F(LiveTakes, ARestartWhileRecordingKeepsTheWholeTake) {
    record_one_note();
    ASSERT_TRUE(takes().recording());
    app->midi().hold_key_at(true, 64, 100);
    // Once the second note is heard it has been rendered into the take.
    const auto heard = [&] {
        player::Player& playing = app->output().player();
        return playing.keys->at(playing.clock->played.load()).is_down(64);
    };
    for (int i = 0; i < 2000 && !heard(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(heard());

    // A longer delay starts a new player: the take in progress ends with the old one.
    app->output().set_delay(app->output().delay_s() + 0.05);
    EXPECT_FALSE(takes().recording());
    EXPECT_EQ(app->view().take.writing, 0u) << "written before the old player went";
    std::vector<fs::path> flacs;
    for (const auto& entry : fs::directory_iterator(app->recordings()))
        if (entry.path().extension() == ".flac") flacs.push_back(entry.path());
    ASSERT_EQ(flacs.size(), 1u);
    EXPECT_TRUE(flacs[0].filename().string().ends_with("_2_notes.flac")) << flacs[0];
    EXPECT_GT(fs::file_size(flacs[0]), 0u);
    fs::path notes = flacs[0];
    EXPECT_TRUE(fs::exists(notes.replace_extension(".mid"))) << notes;
}

TEST_F(LiveTakes, ABeginWhileATakeIsOpenWritesTheOpenTakeFirst) {
    // The render thread's side stood in for: the live state hears this channel.
    auto [sender, receiver] = player::record_channel(16);
    app->output().player().recs = std::move(receiver);
    auto pool = player::SamplePool::make(4 * 2000, 2000);
    const auto samples = [&] {
        player::Samples taken = *pool->take(2000);
        taken.zero(0, 2000);
        return taken;
    };
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Audio{samples()}}));  // before any take: dropped
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Begin{samples()}}));
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Event{0, 10, EventKind::NoteOn{60, 90}}}));
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Begin{samples()}}));
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Event{0, 10, EventKind::NoteOn{62, 90}}}));
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::Event{0, 20, EventKind::NoteOn{64, 90}}}));
    ASSERT_TRUE(sender.send(player::Rec{player::Rec::End{0}}));
    takes().collect_takes();
    EXPECT_FALSE(takes().recording());
    ASSERT_EQ(app->view().take.writing, 2u) << "the first take was written, not dropped";
    ASSERT_TRUE(tick_until([&] { return app->view().take.writing == 0; }));
    std::vector<std::string> flacs;
    for (const auto& entry : fs::directory_iterator(app->recordings()))
        if (entry.path().extension() == ".flac") flacs.push_back(entry.path().filename().string());
    std::ranges::sort(flacs);
    ASSERT_EQ(flacs.size(), 2u);
    EXPECT_TRUE(flacs[0].ends_with("_1_notes.flac")) << flacs[0];
    EXPECT_TRUE(flacs[1].ends_with("_2_notes.flac")) << flacs[1];
}

}  // namespace
}  // namespace tarnvik::live
