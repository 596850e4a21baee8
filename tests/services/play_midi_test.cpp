// bellowyn-cli play with MIDI input on the test JACK server: the listing and
// a keyboard (the JACK test peer) playing a silent player. The peer's name
// holds an escape sequence, as any local program may name its port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <thread>
#include <utility>
#include <vector>

#include "services/exclusive_rig.hpp"
#include "services/jack_peer.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/tool_run.hpp"
#include "tarnvik/platform/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::JackPeer;
using tarnvik::testing::Ran;
using tarnvik::testing::tool;

const std::string PEER = "Peer\x1b[7mKeys";

class PlayMidiIn : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
        fs::create_directories(folder);
        peer.emplace("midi", PEER);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder = fs::path(::testing::TempDir()) / ("play-midi-" + std::to_string(::getpid()));
    std::optional<JackPeer> peer;
};

// A local program chooses its port's name: the listing writes its control
// characters as escapes, so the name cannot steer the terminal.
TEST_F(PlayMidiIn, ListsPortNamesWithTheirControlCharactersEscaped) {
    const Ran ran = tarnvik::testing::run_line(tool().string() + " play --list", folder);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out.starts_with("MIDI inputs:\n")) << ran.out;
    EXPECT_NE(ran.out.find("\n  " + tarnvik::base::printable(PEER + ":out") + "\n"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << "control characters reach the terminal";
}

TEST_F(PlayMidiIn, AKeyboardPlaysTheSilentPlayerAndItsNameIsEscapedOnStandardError) {
    // Keys pressed (never released) while the command runs, so that voices sound at its last check.
    std::atomic<bool> running{true};
    std::thread keys([&] {
        for (std::uint8_t key = 48; running && key < 72; ++key) {
            std::this_thread::sleep_for(150ms);
            peer->command(fmt::format("send 90 {:02x} 64", key));
        }
    });
    const Ran ran = tarnvik::testing::run_line(tool().string() + " play --midi-in peer --silent --duration 3", folder);
    running = false;
    keys.join();
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("\nlistening on MIDI input '" + tarnvik::base::printable(PEER + ":out") + "'\n"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << "control characters reach the terminal";
    const std::size_t last_status = ran.err.rfind('\r');
    ASSERT_NE(last_status, std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("voices   0", last_status), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("late events 0\n"), std::string::npos) << ran.err;
}

// The lines of standard error so far: each status line ("\r...") and each line of its own.
std::vector<std::string> err_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : err) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(std::exchange(line, {}));
            continue;
        }
        line += c;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A JACK server of the test's own is stopped under `play --midi-in` while a
// key is held, then started again with the keyboard: the tool says the loss in
// one line of its own (none of the JACK library's), lets go of the held key,
// and listens to the keyboard again, which plays once more.
TEST_F(PlayMidiIn, AServerStoppedUnderTheInputIsSaidItsHeldKeyLetGoAndThePortListenedToAgain) {
    peer.reset();  // the fixture's keyboard is on the services' server
    const std::string server = "tarnvik_midi_restart_" + std::to_string(::getpid());
    const std::string before = std::getenv("JACK_DEFAULT_SERVER") != nullptr ? std::getenv("JACK_DEFAULT_SERVER") : "";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const std::vector<std::string> jackd{"jackd", "--no-mlock", "-n", server, "-d", "dummy", "-r", "48000", "-p", "128"};
    auto jack = std::make_unique<tarnvik::exclusive::Child>(jackd);
    ASSERT_EQ(tarnvik::platform::run_and_wait({"jack_wait", "-w", "-t", "10"}), 0);
    auto keys = std::make_unique<JackPeer>("midi", "RestartKeys");

    const fs::path err_file = folder / "err";
    fs::remove(err_file);
    const auto err_now = [&] { return tarnvik::testing::slurp(err_file); };
    const auto said = [&](const std::string& text, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (err_now().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    Ran ran{};
    std::thread tool_run([&] {
        ran = tarnvik::testing::run_line(tool().string() + " play --midi-in restartkeys --silent --duration 14", folder);
    });
    const std::string port = "RestartKeys:out";
    const std::string lost = "\nMIDI input '" + port +
                             "' is gone; the keys it held are let go, and it is listened to again as soon as it is back\n";
    const std::string again = "\nlistening on MIDI input '" + port + "' again\n";
    bool ok = said("listening on MIDI input '" + port + "'\n", 10s);
    if (ok) {
        keys->command("send 90 3c 64");  // held, never released by the keyboard
        std::this_thread::sleep_for(2100ms);
        jack.reset();  // the server stops under the held key
        keys.reset();
        ok = said(lost, 4s);
    }
    if (ok) {
        std::this_thread::sleep_for(2100ms);  // two status lines with the key let go
        jack = std::make_unique<tarnvik::exclusive::Child>(jackd);
        ok = tarnvik::platform::run_and_wait({"jack_wait", "-w", "-t", "10"}) == 0;
        if (ok) keys = std::make_unique<JackPeer>("midi", "RestartKeys");
        ok = ok && said(again, 5s);
        if (ok) keys->command("send 90 40 64");
    }
    tool_run.join();
    keys.reset();
    jack.reset();
    if (before.empty()) {
        unsetenv("JACK_DEFAULT_SERVER");
    } else {
        setenv("JACK_DEFAULT_SERVER", before.c_str(), 1);
    }
    ASSERT_TRUE(ok) << tarnvik::base::printable(ran.err);
    ASSERT_EQ(ran.status, 0) << ran.err;

    const std::size_t lost_at = ran.err.find(lost), again_at = ran.err.find(again);
    ASSERT_NE(lost_at, std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find(lost, lost_at + 1), std::string::npos) << "the loss is said once";
    ASSERT_GT(again_at, lost_at) << ran.err;
    // Only the tool's own lines and its status lines: no line of the JACK library's.
    for (const std::string& line : err_lines(ran.err)) {
        const bool ours = line.starts_with("engine ready in ") || line.starts_with("listening on MIDI input ") ||
                          line.starts_with("MIDI input '") || line.starts_with("done: ") ||
                          line.find("s  voices ") != std::string::npos;
        EXPECT_TRUE(ours) << "a line not of the tool's: " << line;
    }
    const auto voices_in = [&](std::size_t from, std::size_t to) {
        std::vector<std::string> seen;
        for (const std::string& line : err_lines(ran.err.substr(from, to - from))) {
            const std::size_t at = line.find("voices ");
            if (at != std::string::npos) seen.push_back(line.substr(at + 7, 3));
        }
        return seen;
    };
    const auto held = voices_in(0, lost_at);
    ASSERT_FALSE(held.empty()) << ran.err;
    EXPECT_EQ(held.back(), "  1") << "the key sounds while the server runs\n" << ran.err;
    const auto let_go = voices_in(lost_at, again_at);
    ASSERT_FALSE(let_go.empty()) << ran.err;
    EXPECT_EQ(let_go.back(), "  0") << "the held key was let go\n" << ran.err;
    const auto played_again = voices_in(again_at, ran.err.size());
    ASSERT_FALSE(played_again.empty()) << ran.err;
    EXPECT_EQ(played_again.back(), "  1") << "the keyboard plays again through the port listened to again\n" << ran.err;
}

}  // namespace
