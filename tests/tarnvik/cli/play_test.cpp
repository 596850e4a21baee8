// The play command run as a program, silent (no sound server needed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tarnvik/osc/liblo_peer.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik_core/midi.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik::testing::Ran;
using tarnvik::testing::tool;
using tarnvik_core::midi::EventKind;

class Play : public ::testing::Test {
protected:
    fs::path folder = fs::path(::testing::TempDir()) /
                      ("play-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    Ran play(const std::string& words) { return play_in("", words); }
    // The same with more of the environment set (`environment`: "NAME=VALUE ...").
    Ran play_in(const std::string& environment, const std::string& words) {
        // No sound server is reachable: a run that opened the shared output would fail.
        return tarnvik::testing::run_line(
            "PULSE_SERVER=unix:/nonexistent " + environment + " " + tool().string() + " play " + words, folder);
    }
    std::string song(const std::vector<tarnvik_core::midi::Event>& events, const std::string& name = "song.mid") {
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (folder / name).string();
    }
};

std::size_t status_lines(const std::string& err) { return static_cast<std::size_t>(std::count(err.begin(), err.end(), '\r')); }

TEST_F(Play, RefusalsBeforeAnyDeviceOpens) {
    struct Case {
        std::string words;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"", 2, "error: give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT\n"},
        {"--delay 0.5 --volume -6", 2,
         "error: give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT\n"},
        {"song.mid --delay nan", 2, ""},
        {"song.mid --duration inf", 2, ""},
        {"song.mid --volume -inf", 2, ""},
    };
    for (const Case& c : cases) {
        const Ran ran = play(c.words);
        EXPECT_EQ(ran.status, c.status) << c.words;
        if (!c.err.empty()) {
            EXPECT_EQ(ran.err, c.err) << c.words;
        }
        EXPECT_EQ(ran.err.find("engine ready"), std::string::npos) << c.words;
    }
}

// The listing looks at nothing else. With no JACK server of the name asked
// for and a sequencer configuration that defines none, there is no layer to
// list ports on: it says which two were not found instead of an empty list.
TEST_F(Play, ListingWithoutAJackServerOrASequencerSaysSo) {
    std::ofstream(folder / "empty.conf").flush();
    const std::string server = "tarnvik_none_" + std::to_string(::getpid());
    const Ran ran = play_in("JACK_DEFAULT_SERVER=" + server + " ALSA_CONFIG_PATH='" + (folder / "empty.conf").string() +
                            "'", "--list --silent --midi-in keys --osc-in 9000 missing.mid");
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.out, "");
    const std::string said = "error: no MIDI inputs to list: no JACK server '" + server +
                             "' is running, and the ALSA sequencer cannot be opened (";
    EXPECT_TRUE(ran.err.starts_with(said)) << ran.err;
    EXPECT_TRUE(ran.err.ends_with(")\n")) << ran.err;
    EXPECT_GT(ran.err.size(), said.size() + 2) << "the sequencer's reason is given";
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

// A MIDI input that no port's name holds fails after the player started.
TEST_F(Play, AnInputNoPortMatchesFailsAfterEngineReady) {
    const Ran ran = play("--midi-in 'no such keyboard' --silent");
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.starts_with("engine ready in ")) << ran.err;
    EXPECT_TRUE(ran.err.ends_with("\nerror: no MIDI input matching 'no such keyboard'\n")) << ran.err;
}

// Silent wins over exclusive; a file without events is quiet at once and
// ends at the first check more than 2 s after that.
TEST_F(Play, EmptyFileEndsAtAboutTheThirdCheckAndSilentWinsOverExclusive) {
    const Ran ran = play(song({}) + " --silent --exclusive");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.err.starts_with("engine ready in ")) << ran.err;
    EXPECT_NE(ran.err.find("; output silent output at 48000 Hz; delay 20 ms\n"), std::string::npos) << ran.err;
    EXPECT_EQ(status_lines(ran.err), 3u) << ran.err;
    // A machine busy with other work may make the silent pacer miss a piece, and
    // hold the feeder past its lead with the song's end (the one thing an empty
    // file feeds): neither count is what this checks. The clock counts the pieces
    // an underrun missed too, so it keeps to the wall's time and may have run a
    // little before the first check.
    const std::size_t done = ran.err.find("   \ndone: ");
    ASSERT_NE(done, std::string::npos) << ran.err;
    const double played_s = std::strtod(ran.err.c_str() + done + 10, nullptr);
    EXPECT_GE(played_s, 2.9) << ran.err;
    EXPECT_LE(played_s, 3.2) << ran.err;
    const std::size_t late = ran.err.find(", late events ", done);
    EXPECT_NE(ran.err.find("s played, underruns ", done), std::string::npos) << ran.err;
    ASSERT_NE(late, std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find('\n', late), ran.err.size() - 1) << "the summary is the last line: " << ran.err;
    EXPECT_TRUE(ran.out.empty());
}

TEST_F(Play, DurationEndsAtTheFirstCheckThatReachesIt) {
    std::vector<tarnvik_core::midi::Event> events;
    for (int i = 0; i < 40; ++i) events.push_back({EventKind::NoteOn{60, 100}, 0.25 * i, 0});
    const Ran ran = play(song(events) + " --silent --duration 0 --delay 0.1");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(status_lines(ran.err), 1u) << ran.err;
    EXPECT_NE(ran.err.find("; delay 100 ms\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("voices "), std::string::npos);
    EXPECT_NE(ran.err.find("engine load "), std::string::npos);
}

// A delay past what the player uses is never echoed digit by digit: the start
// line gives the delay in use.
TEST_F(Play, AHugeDelayIsNotRepeated) {
    const Ran ran = play(song({{EventKind::NoteOn{60, 100}, 0.0, 0}}) + " --silent --duration 0 --delay 1e308");
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string start = ran.err.substr(0, ran.err.find('\n'));
    EXPECT_NE(start.find("; delay "), std::string::npos) << start;
    EXPECT_EQ(start.find("00000000"), std::string::npos) << start;
    EXPECT_LT(start.size(), 120u) << start;
}

// What an outside peer sends is counted; requests, which need the window
// program, are dropped and counted as ignored; a picture's colour is answered
// as the window program answers it. The peer, written with liblo, keeps its
// socket open while it sends, as a program must for the service to find whose
// socket sent it.
TEST_F(Play, OscInPlaysWhatAnOutsidePeerSendsAndCountsTheRest) {
    std::uint16_t port = 0;
    {
        auto probe = tarnvik::platform::udp::Socket::bind_loopback(0);
        port = *probe->local_port();
    }
    std::optional<tarnvik::osc::testing::Received> picture_answer;
    std::thread peer([&] {
        // Sends once the tool says it listens (within ten seconds).
        for (int i = 0; i < 1000; ++i) {
            if (tarnvik::testing::slurp(folder / "err").find("listening for OSC") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        tarnvik::osc::testing::LibloPeer sender(port);
        lo_send_from(sender.target(), sender.server(), LO_TT_IMMEDIATE, "/tq/note_on", "ii", 60, 100);
        lo_send_from(sender.target(), sender.server(), LO_TT_IMMEDIATE, "/tq/presets", "");
        lo_send_from(sender.target(), sender.server(), LO_TT_IMMEDIATE, "/tq/nothing_here", "");
        lo_send_from(sender.target(), sender.server(), LO_TT_IMMEDIATE, "/tq/picture_color", "s",
                     (folder / "gone.png").c_str());
        picture_answer = sender.next();
    });
    const Ran ran = tarnvik::testing::run_line(
        "PULSE_SERVER=unix:/nonexistent " + tool().string() + " play --osc-in " + std::to_string(port) +
            " --silent --duration 3",
        folder);
    peer.join();
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("\nlistening for OSC on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("OSC messages 3 (ignored 2)   \ndone: "), std::string::npos) << ran.err;
    ASSERT_TRUE(picture_answer);
    EXPECT_EQ(picture_answer->path, "/tq/picture_color");
    ASSERT_EQ(picture_answer->texts.size(), 2u);
    EXPECT_EQ(picture_answer->texts[0], "failed");
    EXPECT_EQ(picture_answer->texts[1], "The background picture gone.png isn't there any more.");

    auto holder = tarnvik::platform::udp::Socket::bind_loopback(0);
    const std::string held = std::to_string(*holder->local_port());
    const Ran refused = play("--osc-in " + held + " --silent");
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.ends_with("\nerror: OSC: port " + held + " is in use by another program\n")) << refused.err;
}

// A stop asked from outside ends the play within a second or so, also while
// the file play feeds a chord of 262,144 notes at its first instant.
TEST_F(Play, ASignalEndsItWhileAHugeChordIsFed) {
    std::vector<tarnvik_core::midi::Event> events;
    for (int i = 0; i < 262144; ++i) events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(21 + i % 88), 90}, 0.0, 0});
    const std::string file = song(events, "chord.mid");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string err_path = (folder / "err").string();
        std::vector<std::string> words = {tool().string(), "play", file, "--silent"};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string no_server = "PULSE_SERVER=unix:/nonexistent";
        std::vector<char*> env{no_server.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        // The first status line: the file is loaded and being fed.
        bool playing = false;
        for (int i = 0; i < 1000 && !playing; ++i) {
            playing = tarnvik::testing::slurp(err_path).find('\r') != std::string::npos;
            if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(playing);
        ::kill(pid, signal);
        const auto asked = std::chrono::steady_clock::now();
        int raw = 0;
        pid_t ended = 0;
        for (int i = 0; i < 1000 && (ended = ::waitpid(pid, &raw, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto took = std::chrono::steady_clock::now() - asked;
        if (ended != pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            FAIL() << "still running 10 s after the signal";
        }
        EXPECT_LT(took, std::chrono::seconds(3));
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
    }
}

TEST_F(Play, UnreadableFileIsNamedPrintably) {
    const Ran ran = play("'" + (folder / "no\x1bsuch.mid").string() + "' --silent");
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("error: cannot read " + folder.string() + "/no\\u{1b}such.mid: "), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos);
}

}  // namespace
