// The window program's keys and boxes on a real X server (started by
// scripts/services): p opens the preset list over the dimmed window, the
// arrows and Enter open a preset, s and typing save one, a click outside
// closes the list but not the save box, and Ctrl+Q asks before it exits.
#include <gtest/gtest.h>

#include "window_rig.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_boxes_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

// Where the window stands on the test X server (the design size at zoom 1, centred).
constexpr int LEFT = 152, TOP = 84, WIDTH = 1600, HEIGHT = 992;
constexpr int CX = LEFT + WIDTH / 2, CY = TOP + HEIGHT / 2;
constexpr Rgb BAR{30, 34, 44};
constexpr Rgb DIMMED_PANEL{7, 7, 9};  // rgb(16,18,22) under black at alpha 150
constexpr Rgb OUTLINE{60, 140, 240};
constexpr Rgb SELECTED{70, 84, 112};

bool near(const Rgb& a, const Rgb& b, int tolerance = 1) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class WindowBoxes : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path presets;
    std::optional<WindowRig> rig;
    pid_t pid = 0;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/window-boxes-XXXXXX";
        scratch = ::mkdtemp(pattern);
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        ::setenv("TARNVIK_HOME", (scratch / "home").c_str(), 1);
        rig.emplace();
        ASSERT_TRUE(rig->connected());
    }
    void TearDown() override {
        if (rig) rig->keep_screen_if_failed();
        if (pid != 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("TARNVIK_HOME");
        if (!scratch.empty()) fs::remove_all(scratch);
    }

    void start(const std::vector<std::string>& arguments) {
        std::vector<std::string> words{BELLOWYN_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid, BELLOWYN_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(rig->wait_for_pixel(LEFT + 3, TOP + 3, BAR, 10s)) << "the first frame";
        ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(CX), std::to_string(TOP + 60)}));
    }
    std::optional<int> ended() {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // Keys go to the window under the pointer, which `start` put over it (a
    // synchronous move to where the pointer already is would wait for ever).
    static bool keys(const std::string& keys) { return WindowRig::xdotool({"key", keys}); }
    // Presses keys one after another (keysym names), the pointer where `keys` left it over the window.
    static bool press(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "20"});
        return WindowRig::xdotool(names);
    }
    // Waits until `pred` holds (at most `limit`).
    static bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return pred();
    }
    // The box's outline: the first pixel of its colour from the window's left along the centre line, and from its right.
    std::pair<int, int> outline_edges() const {
        const tarnvik::testing::Shot line = rig->shot(LEFT, CY, WIDTH, 1);
        int left = -1;
        int right = -1;
        for (int x = LEFT; x < LEFT + WIDTH; ++x) {
            if (near(line.at(x, CY), OUTLINE, 8)) {
                if (left < 0) left = x;
                right = x;
            }
        }
        return {left, right};
    }
    // The top of the selected row's fill along a column of the list.
    int selected_top(int x) const {
        const tarnvik::testing::Shot column = rig->shot(x, TOP, 1, HEIGHT);
        for (int y = TOP; y < TOP + HEIGHT; ++y)
            if (column.at(x, y) == SELECTED) return y;
        return -1;
    }
    std::string read(const fs::path& file) const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(WindowBoxes, ThePresetListSaveBoxAndQuitQuestionAnswerTheKeyboard) {
    // Three user presets, so that the list ends with "Your presets".
    presets = scratch / "home" / "presets";
    fs::create_directories(presets);
    for (const char* name : {"Alder", "Birch", "Cedar"})
        std::ofstream(presets / (std::string(name) + ".json")) << R"({"params": {"engine": 1, "upper_8": 8}})";
    start({"--silent", "--osc-in", "0"});

    ASSERT_TRUE(keys("p"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; })) << "the list's outline";
    EXPECT_TRUE(near(rig->pixel(LEFT + 6, TOP + HEIGHT - 6), DIMMED_PANEL)) << rig->pixel(LEFT + 6, TOP + HEIGHT - 6);
    const auto [left, right] = outline_edges();
    EXPECT_NEAR((left + right) / 2.0, CX, 1.5) << left << " " << right;

    const int x = CX - 200;
    const int before = selected_top(x);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(keys("Down"));
    ASSERT_TRUE(wait([&] { return selected_top(x) != before; }));
    const int step = selected_top(x) - before;
    EXPECT_TRUE(step == 24 || step == 24 + 34) << "a row, or a row and a heading: " << step;
    ASSERT_TRUE(keys("Down"));
    ASSERT_TRUE(keys("Return"));
    ASSERT_TRUE(wait([&] { return outline_edges().first < 0; })) << "the list closes";
    const fs::path settings = scratch / "config" / "Mirelund" / "Bellowyn" / "settings.json";
    EXPECT_TRUE(wait([&] { return read(settings).find("\"preset\"") != std::string::npos; })) << read(settings);

    // s, a name, Enter: the preset file.
    ASSERT_TRUE(keys("s"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; }));
    ASSERT_TRUE(WindowRig::xdotool({"key", "--repeat", "40", "--delay", "10", "BackSpace"}));
    ASSERT_TRUE(press({"M", "y", "space", "O", "r", "g", "a", "n"}));
    ASSERT_TRUE(keys("Return"));
    EXPECT_TRUE(wait([&] { return fs::exists(presets / "My Organ.json"); }));
    EXPECT_TRUE(wait([&] { return outline_edges().first < 0; }));

    // A click outside keeps the save box, closes a list.
    ASSERT_TRUE(keys("s"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; }));
    ASSERT_TRUE(WindowRig::click_at(LEFT + 10, TOP + HEIGHT - 10));
    std::this_thread::sleep_for(400ms);
    EXPECT_GE(outline_edges().first, 0) << "the save box stays";
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(wait([&] { return outline_edges().first < 0; }));
    ASSERT_TRUE(keys("p"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; }));
    ASSERT_TRUE(WindowRig::click_at(LEFT + 10, TOP + HEIGHT - 10));
    EXPECT_TRUE(wait([&] { return outline_edges().first < 0; })) << "the list closes";

    // An edit, then Ctrl+Q: the question, and Enter exits with status 0.
    ASSERT_TRUE(keys("Right"));
    ASSERT_TRUE(keys("ctrl+q"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; })) << "the quit question";
    ASSERT_TRUE(keys("Return"));
    EXPECT_EQ(ended(), std::optional<int>(0));
}

}  // namespace window_boxes_checks
}  // namespace
