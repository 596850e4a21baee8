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

#include <algorithm>
#include <chrono>
#include <cmath>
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
    // The messages that reached the peer after its first `before`: the first
    // `count` of them once they came, or all that came in time.
    std::vector<JackPeer::Timed> got_after(std::size_t before, std::size_t count, std::chrono::milliseconds timeout) {
        auto got = peer->first_lines("got", before + count, timeout);
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(before, got.size())));
        return got;
    }
    static std::vector<Bytes> bytes_of(const std::vector<JackPeer::Timed>& got) {
        std::vector<Bytes> out;
        for (const auto& t : got) out.push_back(t.bytes);
        return out;
    }
    // Whether a run that went wrong is run again: the server drops what crosses
    // a period a client did not finish in time (a busy machine delays the test
    // peer), and says so. A run that lost a message or its time while the server
    // reported such a period is the server's doing; without one it is a fault.
    bool again(bool right, int run, std::size_t xruns_before) {
        return !right && run < MOST_RUNS && peer->xruns() > xruns_before;
    }
    static constexpr int MOST_RUNS = 4;

    std::optional<JackPeer> peer;
    fs::path folder;
};

TEST_F(SendOnJack, PlaysTheNotesInOrderAtTheFilesTimesAndEndsByItself) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{64, 100}, 0.25, 0},
                            {EventKind::NoteOff{60}, 0.5, 0},
                            {EventKind::NoteOff{64}, 0.75, 0}});
    const std::vector<Bytes> want = {{0x90, 60, 100}, {0x90, 64, 100}, {0x80, 60, 0}, {0x80, 64, 0}};
    // Loosely: a quarter second apart on the wall clock, within a few JACK periods.
    auto off_time = [](const std::vector<JackPeer::Timed>& got, std::size_t i) {
        const double apart = static_cast<double>(got[i].usec - got[0].usec);
        return std::abs(apart - 250'000.0 * static_cast<double>(i));
    };
    std::vector<JackPeer::Timed> got;
    for (int run_number = 1;; ++run_number) {
        const std::size_t before = peer->lines("got").size(), xruns = peer->xruns();
        OnTerminal run({"send", path, "--port", "peer_synth"});
        ASSERT_TRUE(run.wait_for("any key stops", 5s)) << run.output();
        EXPECT_NE(run.output().find("to Peer_Synth:in from 0.0 s (0.8 s long)"), std::string::npos) << run.output();
        EXPECT_EQ(run.wait(5s), 0) << run.output();
        EXPECT_TRUE(run.terminal_ordinary());
        got = got_after(before, 4, 2000ms);
        bool right = bytes_of(got) == want;
        for (std::size_t i = 0; right && i < 4; ++i) right = off_time(got, i) <= 20'000.0;
        if (!again(right, run_number, xruns)) break;
    }
    ASSERT_EQ(bytes_of(got), want);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(off_time(got, i), 20'000.0) << i;
}

TEST_F(SendOnJack, FromLeavesOutWhatBeganBefore) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{62, 100}, 0.2, 0},
                            {EventKind::NoteOn{64, 100}, 0.6, 0},
                            {EventKind::NoteOff{64}, 0.7, 0}});
    const std::vector<Bytes> want = {{0x90, 64, 100}, {0x80, 64, 0}};
    std::vector<Bytes> got;
    for (int run_number = 1;; ++run_number) {
        const std::size_t before = peer->lines("got").size(), xruns = peer->xruns();
        OnTerminal run({"send", path, "--port", "Peer_Synth:in", "--from", "0:00.5"});
        EXPECT_EQ(run.wait(5s), 0) << run.output();
        peer->wait_lines("got", before + 2, 1000ms);
        std::this_thread::sleep_for(100ms);  // nothing more comes
        got = bytes_of(got_after(before, 1000, 0ms));
        if (!again(got == want, run_number, xruns)) break;
    }
    EXPECT_EQ(got, want);
}

TEST_F(SendOnJack, AKeyOrASignalEndsWithNoteOffsAndTheTerminalRestored) {
    const auto path = song({{EventKind::NoteOn{60, 100}, 0.0, 0},
                            {EventKind::NoteOn{67, 90}, 0.0, 2},
                            {EventKind::NoteOff{60}, 30.0, 0}});
    struct Case {
        const char* how;
        int status;
    };
    const std::vector<Bytes> want = {{0x90, 60, 100}, {0x92, 67, 90}, {0x80, 60, 0}, {0x82, 67, 0}};
    for (const Case c : {Case{"key", 0}, Case{"SIGTERM", 128 + SIGTERM}, Case{"SIGINT", 128 + SIGINT}}) {
        SCOPED_TRACE(c.how);
        std::vector<Bytes> got;
        for (int run_number = 1;; ++run_number) {
            const std::size_t before = peer->lines("got").size(), xruns = peer->xruns();
            OnTerminal run({"send", path, "--port", "peer_synth"});
            // Both notes sound before the key or the signal comes (a lost one never does).
            const std::size_t sounding = got_after(before, 2, 3000ms).size();
            if (c.status == 0) {
                run.type(" ");
            } else {
                run.signal(c.status - 128);
            }
            EXPECT_EQ(run.wait(2s), c.status) << run.output();
            EXPECT_TRUE(run.terminal_ordinary());
            got = bytes_of(got_after(before, 4, sounding == 2 ? 2000ms : 200ms));
            if (!again(got == want, run_number, xruns)) break;
        }
        EXPECT_EQ(got, want);
    }
}

TEST_F(SendOnJack, ListPrintsThePortNames) {
    OnTerminal run({"send", "--list", "nothing.mid"});
    EXPECT_EQ(run.wait(5s), 0);
    EXPECT_NE(run.output().find("Peer_Synth:in\r\n"), std::string::npos) << run.output();
}

}  // namespace
}  // namespace tarnvik
