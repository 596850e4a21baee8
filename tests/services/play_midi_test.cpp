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

#include "services/jack_peer.hpp"
#include "tarnvik/cli/text.hpp"
#include "tarnvik/cli/tool_run.hpp"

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

TEST_F(PlayMidiIn, ListsPortNamesAsTheyAre) {
    const Ran ran = tarnvik::testing::run_line(tool().string() + " play --list", folder);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out.starts_with("MIDI inputs:\n")) << ran.out;
    EXPECT_NE(ran.out.find("\n  " + PEER + ":out\n"), std::string::npos) << ran.out;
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
    EXPECT_NE(ran.err.find("\nlistening on MIDI input '" + tarnvik::cli::printable(PEER + ":out") + "'\n"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << "control characters reach the terminal";
    const std::size_t last_status = ran.err.rfind('\r');
    ASSERT_NE(last_status, std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("voices   0", last_status), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("late events 0\n"), std::string::npos) << ran.err;
}

}  // namespace
