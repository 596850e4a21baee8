// The send command in-process, playing to a port of the fake sequencer, with
// a pseudo-terminal standing in for the keyboard.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "tarnvik/cli/runners.hpp"
#include "tarnvik/platform/fake_sequencer.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using Messages = std::vector<std::vector<std::uint8_t>>;

// Each test gets a fresh fake sequencer with two output ports, client 20 "Big Synth" and client 30
// "Synth", plus a private temporary folder. It also gets a pseudo-terminal: its slave end, keys,
// stands in for the keyboard, and writing to master types keys on it.
struct SendRun : ::testing::Test {
    SendRun() {
        fake.world->add(20, 0, "Big Synth", "in", false, true);
        fake.world->add(30, 0, "Synth", "in", false, true);
        char pattern[] = "/tmp/tarnvik-send-XXXXXX";
        folder = ::mkdtemp(pattern);
        // The terminal modes are saved here so terminal_restored can tell whether a run put back
        // every mode change it made.
        EXPECT_EQ(::openpty(&master, &keys, nullptr, nullptr, nullptr), 0);
        ::tcgetattr(keys, &before);
    }
    ~SendRun() override {
        ::close(master);
        ::close(keys);
        fs::remove_all(folder);
    }
    // Writes the events as a standard MIDI file named song.mid in the folder, replacing any
    // earlier one, and returns its path.
    fs::path song(const std::vector<Event>& events) {
        const fs::path path = folder / "song.mid";
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::expected<int, std::string> send(midiout::SendArgs args) { return send_song(args, {out, err}, keys); }
    // Only port 30:0 is read, so names such as "synth:IN" are expected to pick Synth:in over Big
    // Synth:in, whatever the letter case.
    Messages heard() { return fake.world->written_to(30, 0); }
    bool terminal_restored() {
        termios now{};
        ::tcgetattr(keys, &now);
        // Only the local and input mode flags are compared.
        return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag;
    }

    platform::midi::testing::UseFakeSequencer fake;
    fs::path folder;
    int master = -1, keys = -1;
    termios before{};
    std::ostringstream out, err;
};

TEST_F(SendRun, PlaysTheSongInOrderAndEndsHalfASecondAfterIt) {
    // The third field of each Event is the channel, which is added to the status byte: channel 1
    // turns 0x90 into 0x91. Note-offs go out as 0x80 with velocity 0.
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::Control{11, 70}, 0.1, 0},
                            {EventKind::NoteOff{60}, 0.2, 0},
                            {EventKind::NoteOn{62, 90}, 0.25, 1},
                            {EventKind::NoteOff{62}, 0.3, 1}});
    const auto began = std::chrono::steady_clock::now();
    const auto done = send({path, "synth:IN", "0", false});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);  // 0.3 s + 0.5 s after a 0.2 s lead-in
    EXPECT_EQ(err.str(), "sending " + path.string() + " to Synth:in from 0.0 s (0.3 s long); any key stops\n");
    const Messages want = {{0x90, 60, 100}, {0xB0, 11, 70}, {0x80, 60, 0}, {0x91, 62, 90}, {0x81, 62, 0},
                           {0xB0, 11, 127}};  // the silence at the end puts expression back
    EXPECT_EQ(heard(), want);
    EXPECT_TRUE(terminal_restored());
}

TEST_F(SendRun, FromLeavesOutWhatBeganBefore) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::Sustain{127}, 0.5, 0},
                            {EventKind::NoteOff{60}, 0.95, 0},
                            {EventKind::NoteOn{64, 100}, 1.0, 0},
                            {EventKind::NoteOff{64}, 1.1, 0}});
    // --from accepts minutes:seconds, so 0:00.9 starts at 0.9 s. The pedal pressed before then is
    // sent first so the state matches, and the end releases it with a zero value. No expression
    // reset appears because no expression was sent.
    const auto done = send({path, "Synth:in", "0:00.9", false});
    ASSERT_TRUE(done) << done.error();
    // The pedal, down since 0.5 s; no note-off for 60, whose note-on never went.
    const Messages want = {{0xB0, 64, 127}, {0x90, 64, 100}, {0x80, 64, 0}, {0xB0, 64, 0}};
    EXPECT_EQ(heard(), want);
}

TEST_F(SendRun, AKeyStopsAtOnceWithNoteOffsForSoundingNotes) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{67, 100}, 0.0, 3},
                            {EventKind::NoteOff{60}, 20.0, 0}});
    // The command runs on another thread so this one can type a key once both note-ons are heard.
    // Without the key, the note-off at 20 s would keep it running.
    auto running = std::async(std::launch::async, [&] { return send({path, "synth:in", "0", false}); });
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (heard().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // Writing to the master end delivers 'q' to the keys terminal as a keypress.
    ASSERT_EQ(::write(master, "q", 1), 1);
    // Stopping must take well under a second, not wait for the rest of the song.
    ASSERT_EQ(running.wait_for(1s), std::future_status::ready);
    const auto done = running.get();
    ASSERT_TRUE(done) << done.error();
    const Messages want = {{0x90, 60, 100}, {0x93, 67, 100}, {0x80, 60, 0}, {0x83, 67, 0}};
    EXPECT_EQ(heard(), want);
    EXPECT_TRUE(terminal_restored());
}

TEST_F(SendRun, ASignalStopsLikeAKeyAndGivesItsStatus) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 20.0, 0}});
    auto running = std::async(std::launch::async, [&] { return send({path, "synth:in", "0", false}); });
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (heard().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(heard().empty());
    ::kill(::getpid(), SIGTERM);  // caught while the command runs
    ASSERT_EQ(running.wait_for(1s), std::future_status::ready);
    const auto done = running.get();
    ASSERT_TRUE(done) << done.error();
    // By shell convention the status is 128 plus the signal number, which is 143 for SIGTERM's 15
    // on Linux.
    EXPECT_EQ(*done, 128 + SIGTERM);
    // The note-off for the sounding note is still sent after the signal.
    EXPECT_EQ(heard(), (Messages{{0x90, 60, 100}, {0x80, 60, 0}}));
    EXPECT_TRUE(terminal_restored());
}

TEST_F(SendRun, FailuresSayWhyBeforeAnythingIsSent) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0}});
    struct Case {
        midiout::SendArgs args;
        std::string error;
    };
    // Several cases use a missing file, so getting the --from message shows the time is checked
    // before the file is read. Only a prefix of each error is compared, which leaves room for the
    // system's own wording.
    const Case cases[] = {
        {{folder / "none.mid", "synth", "abc", false}, "--from: cannot read 'abc' as a time"},
        // A value is echoed as other outside text: control bytes escaped, so it cannot steer the terminal.
        {{folder / "none.mid", "synth", "\x1b]0;x\x07", false}, "--from: cannot read '\\u{1b}]0;x\\u{7}' as a time"},
        {{"", "synth", "0", false}, "an empty path: No such file or directory"},
        // The default port missing: the sentence says which ports there are.
        {{path, midiout::THROUGH_PORT, "0", false},
         "no MIDI output port matching 'Midi Through' (there are: Big Synth:in, Synth:in)"},
        {{folder / "none.mid", "synth", "0", false}, (folder / "none.mid").string() + ": "},
    };
    for (const Case& c : cases) {
        const auto done = send(c.args);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().substr(0, c.error.size()), c.error);
    }
    // Across all the failures, not one message reached the port.
    EXPECT_TRUE(heard().empty());
}

TEST_F(SendRun, ListPrintsThePortsAndOpensNothing) {
    // Listing ignores the missing file, the unmatched port name and the unreadable --from. It
    // writes the port names to out, one per line, and opens no port.
    const auto done = send({folder / "none.mid", "none", "x", true});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(out.str(), "Big Synth:in\nSynth:in\n");
    EXPECT_EQ(fake.world->open_now(), 0);
}

TEST_F(SendRun, WithoutATerminalItFailsAndLeavesThePortSilent) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOff{60}, 5.0, 0}});
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // send_song is called directly so it can be handed the read end of a pipe instead of the
    // terminal. The error is the bare system text for ENOTTY, with no prefix.
    const auto done = send_song({path, "synth:in", "0.2", false}, {out, err}, pipe_ends[0]);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), std::strerror(ENOTTY));
    EXPECT_EQ(fake.world->open_now(), 0) << "the port is closed";
}

}  // namespace
}  // namespace tarnvik
