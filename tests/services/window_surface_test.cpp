// The playing surface of the window program on a real X server and the test
// sound server (started by scripts/services): the on-screen keyboard drawn as
// its geometry says, a press on a key lighting it, the sustain pedal bar
// filled as far as it was dragged, the meters and the file row while the demo
// song plays. One start of the program for all of it.
#include <sndfile.h>

#include <gtest/gtest.h>

#include "jack_peer.hpp"
#include "window_rig.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_surface_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

// Where the window stands on the test X server (no window manager) at zoom 1.
constexpr int LEFT = 152, TOP = 84, WIDTH = 1600, HEIGHT = 992;
constexpr Rgb BAR{30, 34, 44};
constexpr Rgb KEY_WHITE{232, 232, 232};
constexpr Rgb KEY_BLACK{20, 20, 20};
constexpr Rgb KEY_LIT{195, 50, 0};
constexpr Rgb TEXT{214, 218, 226};
constexpr Rgb GREEN{60, 210, 90};
constexpr Rgb YELLOW{235, 200, 50};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb STOP_RED{120, 30, 20};
constexpr Rgb PLAY_GREEN{30, 92, 50};
constexpr int METER_LEFT = 1600 - 506;  // the left meter at y 50
constexpr int BAR_LEFT = 464, BAR_RIGHT = 1600 - 364;  // the file's position bar, y 88 to 134
// The keys' block at 1600 points: 52 keys 28 wide from x = 9, y 904 to 988; the pedal bar at 1479, 932.
constexpr int KEYS_LEFT = 9, KEYS_TOP = 904, KEYS_BOTTOM = 988, KEY_WIDTH = 28;
constexpr int PEDAL_LEFT = 1479, PEDAL_TOP = 932;

struct ColourRun {
    int from = 0;
    int length = 0;
};
// The runs of pixels along a row of the screen that `in` takes.
template <typename Takes>
std::vector<ColourRun> runs_where(const WindowRig& rig, int y, int from, int to, Takes in) {
    const tarnvik::testing::Shot row = rig.shot(from, y, to - from, 1);
    std::vector<ColourRun> runs;
    for (int x = from; x < to; ++x) {
        if (!in(row.at(x, y))) continue;
        if (!runs.empty() && runs.back().from + runs.back().length == x) {
            ++runs.back().length;
        } else {
            runs.push_back({x, 1});
        }
    }
    return runs;
}
std::vector<ColourRun> runs_of(const WindowRig& rig, int y, int from, int to, const Rgb& colour) {
    return runs_where(rig, y, from, to, [&](const Rgb& c) { return c == colour; });
}

// The tap file's loudest sample, or a negative value when it cannot be read.
float tap_peak(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1.0f;
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    float peak = 0.0f;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

class WindowSurface : public ::testing::Test {
protected:
    fs::path scratch;
    pid_t pid = 0;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/window-surface-XXXXXX";
        scratch = ::mkdtemp(pattern);
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        ::setenv("TARNVIK_TAP_WAV", (scratch / "tap.wav").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARNVIK_TAP_WAV");
        if (pid != 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (!scratch.empty()) fs::remove_all(scratch);
    }

    void start(std::vector<std::string> words) {
        words.insert(words.begin(), BELLOWYN_PROGRAM);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid, BELLOWYN_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
    }
    // Ends the program with SIGTERM (its tap file is then complete); whether it ended within 10 s.
    bool stop() {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    static bool pointer(const WindowRig& rig, int x, int y) {
        return rig.xdotool({"mousemove", "--sync", std::to_string(LEFT + x), std::to_string(TOP + y)});
    }
};

TEST_F(WindowSurface, TheKeyboardPedalMetersAndFileRowWork) {
    // The demo song is loaded; it plays once the keyboard is checked, so that only the mouse's keys light.
    start({TARNVIK_SOURCE_DIR "/examples/demo.mid", "--osc-in", "0"});
    const WindowRig rig;
    ASSERT_TRUE(rig.connected());
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 3, TOP + 3, BAR, 10s)) << rig.pixel(LEFT + 3, TOP + 3);
    ASSERT_TRUE(pointer(rig, 800, 600));
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 12, TOP + 92, PLAY_GREEN, 5s)) << "the song is loaded, not playing";
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + KEYS_LEFT + 2, TOP + KEYS_BOTTOM - 10, KEY_WHITE, 5s));

    // Above the octave numbers (centred 8 above the keys' bottom): 52 white keys, each its width less its gap (± 1).
    const std::vector<ColourRun> white = runs_of(rig, TOP + KEYS_BOTTOM - 16, LEFT, LEFT + WIDTH, KEY_WHITE);
    EXPECT_EQ(white.size(), 52u);
    for (const ColourRun& run : white) EXPECT_NEAR(run.length, KEY_WIDTH - 1, 1) << run.from - LEFT;
    // Twenty below the top: the 36 black keys between them, 16.8 wide (± 1).
    const std::vector<ColourRun> black = runs_of(rig, TOP + KEYS_TOP + 20, LEFT, LEFT + WIDTH, KEY_BLACK);
    EXPECT_EQ(black.size(), 36u);
    for (const ColourRun& run : black) EXPECT_NEAR(run.length, 16.8, 1.0) << run.from - LEFT;

    // A press on middle C lights it in the next frame, and it sounds.
    const int c4 = KEYS_LEFT + 23 * KEY_WIDTH + KEY_WIDTH / 2;
    const int low = KEYS_BOTTOM - 12;
    ASSERT_TRUE(pointer(rig, c4, low));
    ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
    EXPECT_TRUE(rig.wait_for_pixel(LEFT + c4, TOP + low, KEY_LIT, 2s)) << rig.pixel(LEFT + c4, TOP + low);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
    EXPECT_TRUE(rig.wait_for_pixel(LEFT + c4, TOP + low, KEY_WHITE, 2s)) << rig.pixel(LEFT + c4, TOP + low);

    // A drag along the pedal bar to 84 of its 112: depth 95, a fill 112 × 95 / 127 wide.
    const int bar_y = PEDAL_TOP + 21;
    ASSERT_TRUE(pointer(rig, PEDAL_LEFT + 3, bar_y));
    ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
    ASSERT_TRUE(pointer(rig, PEDAL_LEFT + 40, bar_y));
    ASSERT_TRUE(pointer(rig, PEDAL_LEFT + 84, bar_y));
    std::this_thread::sleep_for(150ms);  // a frame sees the pointer there while the button is down
    ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pointer(rig, 800, 600));
    EXPECT_TRUE(rig.wait_for_pixel(LEFT + PEDAL_LEFT + 80, TOP + bar_y, KEY_LIT, 2s));
    std::this_thread::sleep_for(200ms);
    // Its pixels, the one its end covers in part included (the bar's outline covers its first).
    const auto reddish = [](const Rgb& c) { return c.r > c.g + 60; };
    const std::vector<ColourRun> fill = runs_where(rig, TOP + bar_y, LEFT + PEDAL_LEFT - 2, LEFT + PEDAL_LEFT + 114, reddish);
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_NEAR(fill[0].length, 112.0 * 95 / 127, 1.0);
    EXPECT_NEAR(fill[0].from, LEFT + PEDAL_LEFT + 1, 1);

    // Play: the meters move, the peak is held as a 2-pixel line, the position line moves right.
    ASSERT_TRUE(rig.click_at(LEFT + 54, TOP + 100));
    ASSERT_TRUE(pointer(rig, 800, 600));
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 12, TOP + 92, STOP_RED, 5s)) << "the song plays again";
    EXPECT_TRUE(rig.wait_for_pixel(LEFT + METER_LEFT + 101, TOP + 50, GREEN, 5s))
        << rig.pixel(LEFT + METER_LEFT + 101, TOP + 50);
    const std::vector<ColourRun> peak = runs_of(rig, TOP + 50, LEFT + METER_LEFT, LEFT + METER_LEFT + 440, TEXT);
    ASSERT_EQ(peak.size(), 1u);
    EXPECT_EQ(peak[0].length, 2);
    const auto position = [&] {
        const std::vector<ColourRun> line = runs_of(rig, TOP + 92, LEFT + BAR_LEFT, LEFT + BAR_RIGHT, WHITE);
        return line.empty() ? -1 : line[0].from;
    };
    const int was = position();
    std::this_thread::sleep_for(700ms);
    EXPECT_GT(position(), was) << was;
    // A click at the bar's far left sets the start point to 0: the yellow line at the inner left.
    ASSERT_TRUE(rig.click_at(LEFT + BAR_LEFT + 1, TOP + 92));
    ASSERT_TRUE(pointer(rig, 800, 600));
    std::this_thread::sleep_for(200ms);
    const std::vector<ColourRun> start_line = runs_of(rig, TOP + 92, LEFT + BAR_LEFT, LEFT + BAR_RIGHT, YELLOW);
    ASSERT_FALSE(start_line.empty());
    EXPECT_NEAR(start_line[0].from, LEFT + BAR_LEFT + 4, 1);

    rig.keep_screen_if_failed();
    ASSERT_TRUE(stop());
    EXPECT_GT(tap_peak(scratch / "tap.wav"), 0.01f) << "nothing sounded";
}

// MIDI out on: the keys and the pedal go to its port, the velocity by the
// height of the press, and nothing reaches the sound.
TEST_F(WindowSurface, WithMidiOutOnTheKeysAndThePedalGoThru) {
    tarnvik::testing::JackPeer peer("midi", "Surface_Thru");
    // MIDI out needs something to send: the demo song is loaded (not played).
    start({TARNVIK_SOURCE_DIR "/examples/demo.mid", "--osc-in", "0", "--midi-out", "surface_thru"});
    const WindowRig rig;
    ASSERT_TRUE(rig.connected());
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 3, TOP + 3, BAR, 10s)) << rig.pixel(LEFT + 3, TOP + 3);
    // The song loads after the window shows; until it has, a click on MIDI out
    // only says what MIDI out needs.
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 12, TOP + 92, PLAY_GREEN, 5s)) << "the song is loaded, not playing";
    // A click on the MIDI out box, away from its port's chooser: its outline turns yellow.
    ASSERT_TRUE(rig.click_at(LEFT + WIDTH - 80, TOP + 186));
    ASSERT_TRUE(pointer(rig, 800, 600));
    if (!rig.wait_for_pixel(LEFT + WIDTH - 158, TOP + 207, YELLOW, 5s)) {
        ADD_FAILURE() << "MIDI out did not come on: " << rig.pixel(LEFT + WIDTH - 158, TOP + 207);
        rig.keep_screen_if_failed();
        return;
    }

    using Bytes = std::vector<std::uint8_t>;
    const int c4 = KEYS_LEFT + 23 * KEY_WIDTH + KEY_WIDTH / 2;
    ASSERT_TRUE(rig.click_at(LEFT + c4, TOP + KEYS_TOP));
    ASSERT_TRUE(rig.click_at(LEFT + c4, TOP + KEYS_BOTTOM));
    std::vector<Bytes> got;
    for (const auto& line : peer.first_lines("got", 4, 3000ms)) got.push_back(line.bytes);
    EXPECT_EQ(got, (std::vector<Bytes>{{0x90, 60, 4}, {0x80, 60, 0}, {0x90, 60, 120}, {0x80, 60, 0}}));

    ASSERT_TRUE(pointer(rig, PEDAL_LEFT + 56, PEDAL_TOP + 21));
    ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
    const auto pedal = peer.first_lines("got", 5, 3000ms);
    ASSERT_EQ(pedal.size(), 5u);
    EXPECT_EQ(pedal[4].bytes, (Bytes{0xB0, 64, 64}));

    rig.keep_screen_if_failed();
    ASSERT_TRUE(stop());
    EXPECT_LT(tap_peak(scratch / "tap.wav"), 0.001f) << "the engine heard the keys";
}

}  // namespace window_surface_checks
}  // namespace
