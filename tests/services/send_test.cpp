// The tool's send command playing to the JACK test peer on the test JACK
// server, run on a pseudo-terminal as a person would run it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "services/jack_peer.hpp"
#include "services/on_terminal.hpp"
#include "tarnvik/cli/tool_run.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

using tarnvik::testing::OnTerminal;

class SendOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        peer.emplace("midi", "Peer_Synth");
        char pattern[] = "/tmp/tarnvik-send-XXXXXX";
        folder = ::mkdtemp(pattern);
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    std::string song(const std::vector<Event>& events) {
        const fs::path path = folder / "song.mid";
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::vector<Bytes> got_bytes() {
        std::vector<Bytes> out;
        for (const auto& t : peer->lines("got")) out.push_back(t.bytes);
        return out;
    }

    std::optional<JackPeer> peer;
    fs::path folder;
};

TEST_F(SendOnJack, PlaysTheNotesInOrderAtTheFilesTimesAndEndsByItself) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{64, 100}, 0.25, 0},
                            {EventKind::NoteOff{60}, 0.5, 0},
                            {EventKind::NoteOff{64}, 0.75, 0}});
    OnTerminal run({"send", path, "--port", "peer_synth"});
    ASSERT_TRUE(run.wait_for("any key stops", 5s)) << run.output();
    EXPECT_NE(run.output().find("to Peer_Synth:in from 0.0 s (0.8 s long)"), std::string::npos) << run.output();
    EXPECT_EQ(run.wait(5s), 0) << run.output();
    EXPECT_TRUE(run.terminal_ordinary());
    const auto got = peer->first_lines("got", 4, 2000ms);
    ASSERT_EQ(got.size(), 4u);
    const std::vector<Bytes> want = {{0x90, 60, 100}, {0x90, 64, 100}, {0x80, 60, 0}, {0x80, 64, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].bytes, want[i]);
        // Loosely: a quarter second apart on the wall clock, within a few JACK periods.
        const double apart = static_cast<double>(got[i].usec - got[0].usec);
        EXPECT_NEAR(apart, 250'000.0 * static_cast<double>(i), 20'000.0) << i;
    }
}

TEST_F(SendOnJack, FromLeavesOutWhatBeganBefore) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{62, 100}, 0.2, 0},
                            {EventKind::NoteOn{64, 100}, 0.6, 0},
                            {EventKind::NoteOff{64}, 0.7, 0}});
    OnTerminal run({"send", path, "--port", "Peer_Synth:in", "--from", "0:00.5"});
    EXPECT_EQ(run.wait(5s), 0) << run.output();
    peer->wait_lines("got", 2, 1000ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got_bytes(), (std::vector<Bytes>{{0x90, 64, 100}, {0x80, 64, 0}}));
}

TEST_F(SendOnJack, AKeyOrASignalEndsWithNoteOffsAndTheTerminalRestored) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{67, 90}, 0.0, 2},
                            {EventKind::NoteOff{60}, 30.0, 0}});
    struct Case {
        const char* how;
        int status;
    };
    for (const Case c : {Case{"key", 0}, Case{"SIGTERM", 128 + SIGTERM}, Case{"SIGINT", 128 + SIGINT}}) {
        SCOPED_TRACE(c.how);
        const std::size_t before = peer->lines("got").size();
        OnTerminal run({"send", path, "--port", "peer_synth"});
        ASSERT_EQ(peer->first_lines("got", before + 2, 3000ms).size(), before + 2) << run.output();
        if (c.status == 0) {
            run.type(" ");
        } else {
            run.signal(c.status - 128);
        }
        EXPECT_EQ(run.wait(2s), c.status) << run.output();
        EXPECT_TRUE(run.terminal_ordinary());
        const auto got = peer->first_lines("got", before + 4, 2000ms);
        ASSERT_EQ(got.size(), before + 4);
        EXPECT_EQ(got[before + 2].bytes, (Bytes{0x80, 60, 0}));
        EXPECT_EQ(got[before + 3].bytes, (Bytes{0x82, 67, 0}));
    }
}

TEST_F(SendOnJack, ListPrintsThePortNames) {
    OnTerminal run({"send", "--list", "nothing.mid"});
    EXPECT_EQ(run.wait(5s), 0);
    EXPECT_NE(run.output().find("Peer_Synth:in\r\n"), std::string::npos) << run.output();
}

}  // namespace
}  // namespace tarnvik
