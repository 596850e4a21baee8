// The compare box in the window program on a real X server and the test
// sound server (started by scripts/services), its output tapped to a file:
// one start of Bellowyn with an organ of one 16' drawbar, compared with an
// organ of one 4' drawbar, middle C held by OSC. Tab switches the sound heard
// (the tap's sub-octave gives way to the double octave and back), and a drag
// along the 16' row puts its handle under the pointer and the drawbar half
// way, heard at once. And a comparison of many rows (Oboe Solo with Praise
// Pad, as user presets) ends above the keys, scrolls to its buttons, and Put
// all back works there.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/product.hpp"
#include "tap_energy.hpp"
#include "window_rig.hpp"

extern char** environ;

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_compare_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

// Where the window stands on the test X server (1600 × 992 at zoom 1, centred).
constexpr int L = 152, T = 84, W = 1600, H = 992;
constexpr Rgb BAR{30, 34, 44};
constexpr Rgb OUTLINE{60, 140, 240};
constexpr Rgb BUTTON{50, 60, 80};
constexpr Rgb TRACK{52, 58, 70};
constexpr Rgb HANDLE{214, 218, 226};
constexpr Rgb KEEP{30, 92, 50};
constexpr int KEYS_TOP = H - 88;  // the on-screen keyboard's top edge
constexpr double SUB_OCTAVE_HZ = 130.81, DOUBLE_OCTAVE_HZ = 523.25;  // middle C's 16' and 4' partials

int distance(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

using tarnvik::testing::tap_energy_before_end;

// An organ with one upper drawbar out, no percussion.
std::string organ_with(const std::string& drawbar) {
    std::string params = R"("engine": 1, "perc": 0)";
    for (const char* name : {"upper_16", "upper_513", "upper_8", "upper_4", "upper_223", "upper_2", "upper_135",
                             "upper_113", "upper_1"})
        params += std::string(", \"") + name + "\": " + (drawbar == name ? "8" : "0");
    return "{\"params\": {" + params + "}}";
}

// The organ edition's built-in preset of this name, as a preset file's text.
std::string built_in(std::string_view name) {
    const std::string wanted = "\"name\": \"" + std::string(name) + "\"";
    for (const std::string_view document : tarnvik::product::ORGAN.built_ins)
        if (document.find(wanted) != std::string_view::npos) return std::string(document);
    ADD_FAILURE() << name;
    return {};
}

class WindowCompare : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path tap;
    std::uint16_t osc_port = 0;
    pid_t pid = 0;
    std::optional<WindowRig> rig;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/window-compare-XXXXXX";
        scratch = ::mkdtemp(pattern);
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        ::setenv("TARNVIK_HOME", (scratch / "home").c_str(), 1);
        fs::create_directories(scratch / "home" / "presets");
        std::ofstream(scratch / "home" / "presets" / "Alder.json") << organ_with("upper_16");
        std::ofstream(scratch / "home" / "presets" / "Birch.json") << organ_with("upper_4");
        // Two built-ins with many rows between them, last in the list.
        std::ofstream(scratch / "home" / "presets" / "Oboe Solo.json") << built_in("Oboe Solo");
        std::ofstream(scratch / "home" / "presets" / "Praise Pad.json") << built_in("Praise Pad");
        tap = scratch / "tap.wav";
        ::setenv("TARNVIK_TAP_WAV", tap.c_str(), 1);
        osc_port = tarnvik::live::testing::free_udp_port();
        std::vector<std::string> words{BELLOWYN_PROGRAM, "--osc-in", std::to_string(osc_port)};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid, BELLOWYN_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
        rig.emplace();
        ASSERT_TRUE(rig->connected());
    }
    void TearDown() override {
        if (rig) rig->keep_screen_if_failed();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("TARNVIK_TAP_WAV");
        ::unsetenv("TARNVIK_HOME");
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    static void pointer(int x, int y) {
        ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(L + x), std::to_string(T + y)}));
    }
    static bool keys(const std::string& keys) { return WindowRig::xdotool({"key", "--delay", "20", keys}); }
    static bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return pred();
    }
    // The first row from the window's top where a box's outline crosses the centre line; -1 when none shows.
    int outline_top() const {
        const tarnvik::testing::Shot column = rig->shot(L + W / 2, T, 1, H);
        for (int y = T; y < T + H; ++y)
            if (distance(column.at(L + W / 2, y), OUTLINE) <= 24) return y - T;
        return -1;
    }
    // The box's left outline along a row, in window coordinates; -1 when none.
    int outline_left(int y) const {
        const tarnvik::testing::Shot line = rig->shot(L, T + y, W, 1);
        for (int x = L; x < L + W; ++x)
            if (distance(line.at(x, T + y), OUTLINE) <= 24) return x - L;
        return -1;
    }
    // The last row of the box's outline down a column, in window coordinates.
    int outline_bottom(int x) const {
        const tarnvik::testing::Shot column = rig->shot(L + x, T, 1, H);
        int last = -1;
        for (int y = T; y < T + H; ++y)
            if (distance(column.at(L + x, y), OUTLINE) <= 24) last = y - T;
        return last;
    }
    // Opens the user's preset `yours_up` rows above the preset list's end, then
    // compares it with the one `other_up` rows above the compare-with list's
    // end, and waits for the box.
    void compare_from_list(int yours_up, int other_up) {
        pointer(800, 600);
        ASSERT_TRUE(keys("p"));
        ASSERT_TRUE(wait([&] { return outline_top() >= 0; })) << "the preset list";
        ASSERT_TRUE(keys("End"));
        for (int i = 0; i < yours_up; ++i) ASSERT_TRUE(keys("Up"));
        ASSERT_TRUE(keys("Return"));
        ASSERT_TRUE(wait([&] { return outline_top() < 0; }));
        // Compare… (the action strip's third button, read above its label).
        std::vector<int> starts;
        const tarnvik::testing::Shot strip = rig->shot(L, T + 144, 800, 1);
        for (int x = L; x < L + 800; ++x)
            if (strip.at(x, T + 144) == BUTTON && (x == L || strip.at(x - 1, T + 144) != BUTTON)) starts.push_back(x - L);
        ASSERT_GE(starts.size(), 3u);
        ASSERT_TRUE(WindowRig::click_at(L + starts[2] + 20, T + 152));
        ASSERT_TRUE(wait([&] { return outline_top() >= 0; })) << "the compare-with list";
        pointer(800, 600);
        ASSERT_TRUE(keys("End"));
        for (int i = 0; i < other_up; ++i) ASSERT_TRUE(keys("Up"));
        ASSERT_TRUE(keys("Return"));
        ASSERT_TRUE(wait([&] { return outline_top() >= 0 && outline_top() <= 85; })) << outline_top();
    }
    // The middle rows of the tracks crossing a column between two rows, top first.
    std::vector<int> tracks_at(int x, int top, int bottom) const {
        const tarnvik::testing::Shot column = rig->shot(L + x, T + top, 1, bottom - top);
        std::vector<int> rows;
        int run = 0;
        for (int y = T + top; y <= T + bottom; ++y) {
            if (y < T + bottom && column.at(L + x, y) == TRACK) {
                ++run;
            } else if (run > 0) {
                if (run <= 5) rows.push_back(y - T - (run + 1) / 2);
                run = 0;
            }
        }
        return rows;
    }
    // The middle of the handle's pixels along a row between two columns; -1 when none.
    double handle_at(int y, int from, int to) const {
        const tarnvik::testing::Shot line = rig->shot(L + from, T + y, to - from, 1);
        int first = -1, last = -1;
        for (int x = 0; x < to - from; ++x) {
            if (distance(line.pixels[static_cast<std::size_t>(x)], HANDLE) > 30) continue;
            if (first < 0) first = x;
            last = x;
        }
        return first < 0 ? -1.0 : from + (first + last + 1) / 2.0;
    }
    // The energies of the two partials over the last quarter second, once the tap holds what was heard.
    std::pair<double, double> partials() const {
        std::this_thread::sleep_for(1500ms);  // the tap's sizes are brought up to date once a second
        return {tap_energy_before_end(tap, 0.25, SUB_OCTAVE_HZ), tap_energy_before_end(tap, 0.25, DOUBLE_OCTAVE_HZ)};
    }
};

TEST_F(WindowCompare, TabSwitchesTheSoundAndADraggedRowMovesItsDrawbar) {
    ASSERT_TRUE(rig->wait_for_pixel(L + 3, T + 3, BAR, 10s)) << "the first frame";
    // Alder compared with Birch (the user's presets close the list: Alder, Birch, Oboe Solo, Praise Pad).
    ASSERT_NO_FATAL_FAILURE(compare_from_list(3, 2));

    // Middle C held: yours (16') is heard, then Tab hears Birch (4'), and Tab comes back.
    auto sender = tarnvik::platform::udp::Socket::bind_loopback(0);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->send_to(tarnvik::osc::encode("/tq/note_on", std::vector<tarnvik::osc::Arg>{60, 100}),
                                tarnvik::platform::udp::Address{0x7F000001, osc_port}));
    const auto [sub_yours, double_yours] = partials();
    ASSERT_GT(sub_yours, 0.0) << "the held key is not heard";
    EXPECT_GT(sub_yours, 10.0 * double_yours) << "yours: the 16' drawbar";
    ASSERT_TRUE(keys("Tab"));
    const auto [sub_other, double_other] = partials();
    EXPECT_GT(double_other, 10.0 * sub_other) << "Birch: the 4' drawbar";
    ASSERT_TRUE(keys("Tab"));

    // The rows' tracks: All at once, then the 16' row and the 4' row.
    const int box_left = outline_left(outline_top() + 20);
    ASSERT_GT(box_left, 0);
    const int track_left = box_left + 16 + 300, track_right = box_left + 16 + 1060 - 230;
    const std::vector<int> rows = tracks_at(track_left + 100, outline_top(), outline_bottom(box_left + 1));
    ASSERT_EQ(rows.size(), 3u) << "All at once and two rows";
    const int row = rows[1];
    EXPECT_NEAR(handle_at(row, track_left - 10, track_right + 10), track_left, 1.5) << "at yours";
    const int half = (track_left + track_right) / 2;
    std::vector<std::string> words{"mousemove", "--sync", std::to_string(L + track_left), std::to_string(T + row),
                                   "mousedown", "1", "sleep", "0.1"};
    for (int i = 1; i <= 4; ++i)
        words.insert(words.end(), {"mousemove", "--sync", std::to_string(L + track_left + (half - track_left) * i / 4),
                                   std::to_string(T + row), "sleep", "0.05"});
    words.insert(words.end(), {"mouseup", "1"});
    ASSERT_TRUE(WindowRig::xdotool(words));
    pointer(800, 40);
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(handle_at(row, track_left - 10, track_right + 10), half, 1.0) << "the handle under the pointer";
    const auto [sub_half, double_half] = partials();
    EXPECT_LT(sub_half, sub_yours / 2.0) << "the 16' drawbar half way";
    EXPECT_GT(sub_half, 10.0 * double_half) << "yours is heard";
}

// Oboe Solo with Praise Pad: more rows than the window is high. The box ends
// above the keys, scrolls to its buttons, and Put all back there puts every
// slider back.
TEST_F(WindowCompare, AComparisonOfManyRowsEndsAboveTheKeysAndScrollsToItsButtons) {
    ASSERT_TRUE(rig->wait_for_pixel(L + 3, T + 3, BAR, 10s)) << "the first frame";
    ASSERT_NO_FATAL_FAILURE(compare_from_list(1, 0));
    const int top = outline_top();
    const int bottom = outline_bottom(W / 2);  // the box's bottom edge down the centre line
    EXPECT_GT(bottom, top + 600) << "the bottom outline shows";
    EXPECT_LT(bottom, KEYS_TOP) << "above the keys";
    const int box_left = outline_left(top + 20);
    ASSERT_GT(box_left, 0);

    // Every row taken: All at once dragged to Praise Pad's end.
    const int track_left = box_left + 16 + 300, track_right = box_left + 16 + 1060 - 230;
    const std::vector<int> before = tracks_at(track_left + 100, top, bottom);
    ASSERT_GE(before.size(), 10u) << "All at once and the rows in view";
    ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(L + track_left), std::to_string(T + before[0]),
                                    "mousedown", "1", "sleep", "0.1", "mousemove", "--sync",
                                    std::to_string(L + track_right + 40), std::to_string(T + before[0]), "sleep", "0.1",
                                    "mouseup", "1"}));
    ASSERT_TRUE(wait([&] { return std::abs(handle_at(before[0], track_left - 10, track_right + 10) - track_right) <= 1.5; }))
        << "All at once at the other's end";

    // The wheel over the box's left margin (not over a track) to its end.
    ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(L + box_left + 8),
                                    std::to_string(T + (top + bottom) / 2), "click", "--repeat", "40", "--delay", "20",
                                    "5"}));
    std::this_thread::sleep_for(300ms);
    // The foot row: Keep and close (green), then Put all back, Save as new preset… and Compare with another….
    const tarnvik::testing::Shot box = rig->shot(L + box_left, T + top, 1100, bottom - top);
    int keep_y = -1, keep_right = -1;
    for (int y = box.top; y < box.top + box.height && keep_y < 0; ++y)
        for (int x = box.left; x < box.left + 300; ++x)
            if (box.at(x, y) == KEEP) keep_y = y, keep_right = std::max(keep_right, x);
    ASSERT_GE(keep_y, 0) << "Keep and close in view";
    keep_y += 8;  // inside the button, below its top edge
    std::vector<std::pair<int, int>> buttons;  // Put all back and the two after it: their left and right columns
    for (int x = keep_right + 1; x < box.left + box.width; ++x) {
        if (box.at(x, keep_y) != BUTTON) continue;
        if (buttons.empty() || x > buttons.back().second + 1) buttons.emplace_back(x, x);
        buttons.back().second = x;
    }
    ASSERT_GE(buttons.size(), 3u) << "the foot row's other buttons";
    EXPECT_LT(keep_y - T + 12, bottom) << "the foot row above the box's bottom edge";

    ASSERT_TRUE(WindowRig::click_at((buttons[0].first + buttons[0].second) / 2, keep_y));
    std::this_thread::sleep_for(300ms);
    // Back at the top, every handle stands at yours.
    ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(L + box_left + 8),
                                    std::to_string(T + (top + bottom) / 2), "click", "--repeat", "40", "--delay", "20",
                                    "4"}));
    pointer(800, 40);
    ASSERT_TRUE(wait([&] { return tracks_at(track_left + 100, top, bottom) == before; })) << "scrolled back to the top";
    for (const int row : before)
        EXPECT_NEAR(handle_at(row, track_left - 10, track_right + 10), track_left, 1.5) << "the row at " << row;
}

}  // namespace window_compare_checks
}  // namespace
