// The panels of sliders in the window program on a real X server (started by
// scripts/services): one start of Bellowyn with the tonewheel organ in the
// "All" view, holding middle C (played by OSC) to the test sound server's
// null sink, its output tapped to a file. A drag along "Upper 8'" turns its fill from
// blue to the changed purple with a grey tick where the preset had it, and
// the key's own partial (the 8' drawbar's) falls in the sound; a wheel notch
// moves a knob 2 % of its track; a velocity-curve handle's drag is kept in
// the settings file; a drag in the EQ's plot
// puts that bar's top where the pointer was; the sliders switch's "Mix &
// touch" and "Hidden" show their level pictures, cropped to cover their areas.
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
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "tarnvik/live/gui/level_picture.hpp"
#include "tarnvik/live/gui/level_textures.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tap_energy.hpp"
#include "window_rig.hpp"

extern char** environ;

namespace tarnvik::embedded {
extern const std::span<const unsigned char> ORGAN_LEVEL_HIDDEN;
extern const std::span<const unsigned char> ORGAN_LEVEL_MIX;
}  // namespace tarnvik::embedded

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_panels_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

// Where the window stands on the test X server (1600 × 992 at zoom 1, centred).
constexpr int L = 152, T = 84, W = 1600, B = T + 992;
constexpr Rgb BLUE{58, 150, 221};
constexpr Rgb CHANGED{200, 90, 210};
constexpr Rgb GREY{126, 134, 148};
constexpr Rgb GOLD{235, 200, 50};

// The "All" view: the top panels from T + 270, 310.4 wide; row i's centre 24 + 18 i + 9 below.
constexpr int UPPER_8_Y = T + 270 + 24 + 2 * 18 + 9;
constexpr double TRACK_LEFT = L + 8 + 132.0;
constexpr double TRACK_RIGHT = L + 8 + 310.4 - 6 - 86;
// The bottom row from T + 668 to T + 854; its EQ column from 963.2 to 1273.6.
constexpr double EQ_LEFT = L + 963.2 + 34, EQ_TOP = T + 668 + 28.0, EQ_BOTTOM = T + 854 - 50.0;

// The velocity curve's plot in the bottom row's third column: side min(186 − 34, 0.45 × 310.4).
constexpr double CURVE_LEFT = L + 644.8 + 10, CURVE_TOP = T + 668 + 26.0, CURVE_SIDE = 0.45 * 310.4;

using tarnvik::testing::tap_energy_before_end;

// The mean difference per channel between the free area of a view, from
// T + 274 to `free_bottom`, and the picture cropped to cover it.
double difference_from(const WindowRig& rig, const tarnvik::platform::Picture& picture, int free_bottom) {
    const int aw = W - 16, ah = free_bottom - (T + 274);
    const tarnvik::testing::Shot area = rig.shot(L + 8, T + 274, aw, ah);
    const tarnvik::live::gui::Crop crop =
        tarnvik::live::gui::cover_crop(static_cast<float>(aw), static_cast<float>(ah), static_cast<float>(picture.width),
                                       static_cast<float>(picture.height));
    double difference = 0.0;
    int samples = 0;
    for (int y = 10; y < ah - 10; y += 7) {
        for (int x = 10; x < aw - 10; x += 11) {
            const double u = crop.u0 + (crop.u1 - crop.u0) * (x + 0.5) / aw;
            const double v = crop.v0 + (crop.v1 - crop.v0) * (y + 0.5) / ah;
            const auto px = static_cast<std::size_t>(u * picture.width);
            const auto py = static_cast<std::size_t>(v * picture.height);
            const unsigned char* p = &picture.rgba[(py * static_cast<std::size_t>(picture.width) + px) * 4];
            const Rgb shown = area.at(L + 8 + x, T + 274 + y);
            difference += (std::abs(shown.r - p[0]) + std::abs(shown.g - p[1]) + std::abs(shown.b - p[2])) / 3.0;
            ++samples;
        }
    }
    return difference / samples;
}

int distance(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

class WindowPanels : public ::testing::Test {
protected:
    fs::path scratch;
    fs::path tap;
    std::uint16_t osc_port = 0;
    pid_t pid = 0;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/window-panels-XXXXXX";
        scratch = ::mkdtemp(pattern);
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        std::ofstream(scratch / "settings.json") << "{\"sliders\": \"3\", \"version\": 1}";
        tap = scratch / "tap.wav";
        ::setenv("TARNVIK_TAP_WAV", tap.c_str(), 1);
        osc_port = tarnvik::live::testing::free_udp_port();
        std::vector<std::string> words{BELLOWYN_PROGRAM, "--osc-in", std::to_string(osc_port), "--settings",
                                       (scratch / "settings.json").string()};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&pid, BELLOWYN_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::unsetenv("TARNVIK_TAP_WAV");
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    // Polls `done` until it holds, at most 5 s: on a busy machine the window
    // takes in the pointer's last moves, draws them and keeps the edit
    // hundreds of milliseconds after the drag was sent.
    static bool soon(const std::function<bool()>& done) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // A drag with the primary button from one point to another, in small steps.
    static bool drag(int x0, int y0, int x1, int y1) {
        // A pause after the press: a frame takes it where it was, before the pointer moves on.
        std::vector<std::string> words{"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", "1",
                                       "sleep", "0.1"};
        for (int i = 1; i <= 4; ++i) {
            words.insert(words.end(), {"mousemove", "--sync", std::to_string(x0 + (x1 - x0) * i / 4),
                                       std::to_string(y0 + (y1 - y0) * i / 4), "sleep", "0.05"});
        }
        words.insert(words.end(), {"mouseup", "1"});
        return WindowRig::xdotool(words);
    }
};

TEST_F(WindowPanels, DragsWheelHandleAndSwitchEditWhatIsShownAndHeard) {
    const WindowRig rig;
    ASSERT_TRUE(rig.connected());
    ASSERT_TRUE(rig.wait_for_pixel(L + 3, T + 3, Rgb{30, 34, 44}, 10s)) << "the first frame";
    ASSERT_TRUE(rig.wait_for_pixel(static_cast<int>(TRACK_LEFT) + 3, UPPER_8_Y, BLUE, 5s))
        << rig.pixel(static_cast<int>(TRACK_LEFT) + 3, UPPER_8_Y);

    // Upper 8' stands at 8, the track's end: drag its knob to a quarter (−18 dB on the key's partial).
    // Middle C, held from here on.
    auto sender = tarnvik::platform::udp::Socket::bind_loopback(0);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->send_to(tarnvik::osc::encode("/tq/note_on", std::vector<tarnvik::osc::Arg>{60, 100}),
                                tarnvik::platform::udp::Address{0x7F000001, osc_port}));
    std::this_thread::sleep_for(1500ms);  // the tap's sizes are brought up to date once a second
    const double key_before = tap_energy_before_end(tap, 0.25, 261.63);
    ASSERT_GT(key_before, 0.0) << "the held key is not heard";
    const int quarter = static_cast<int>(TRACK_LEFT + 0.25 * (TRACK_RIGHT - TRACK_LEFT));
    ASSERT_TRUE(drag(static_cast<int>(TRACK_RIGHT), UPPER_8_Y, quarter, UPPER_8_Y));
    ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(L + W / 2), std::to_string(T + 200)}));
    EXPECT_TRUE(rig.wait_for_pixel(static_cast<int>(TRACK_LEFT) + 3, UPPER_8_Y, CHANGED, 3s))
        << rig.pixel(static_cast<int>(TRACK_LEFT) + 3, UPPER_8_Y);
    // The preset's tick: 1 point wide, 5 above and below the centre, at the track's end.
    const tarnvik::testing::Shot tick = rig.shot(static_cast<int>(TRACK_RIGHT) - 2, UPPER_8_Y - 4, 5, 1);
    int grey = 0;
    for (const Rgb& c : tick.pixels) grey += c == GREY ? 1 : 0;
    EXPECT_EQ(grey, 1) << "a one-pixel grey tick where the preset had the knob";
    EXPECT_NE(rig.pixel(quarter + 12, UPPER_8_Y), CHANGED) << "the fill ends at the knob";
    std::this_thread::sleep_for(1500ms);  // 250 ms to the edit, and the tap's sizes
    EXPECT_LT(tap_energy_before_end(tap, 0.25, 261.63), key_before / 4.0) << "the registration change is not heard";

    // One wheel notch up over Upper 4' (the label's end of its row: the knob not lit by hovering)
    // moves its knob by 2 % of the track.
    const int upper_4_y = UPPER_8_Y + 18;
    const auto knob_x = [&](const Rgb& colour) {
        const tarnvik::testing::Shot row = rig.shot(static_cast<int>(TRACK_LEFT) - 6, upper_4_y, 100, 1);
        int first = -1, last = -1;
        for (int x = 0; x < row.width; ++x) {
            if (distance(row.pixels[static_cast<std::size_t>(x)], colour) > 30) continue;
            if (first < 0) first = x;
            last = x;
        }
        return first < 0 ? -1000.0 : row.left + (first + last + 1) / 2.0;
    };
    const double before = knob_x(Rgb{98, 190, 255});
    ASSERT_GT(before, 0.0) << "Upper 4's knob in its unchanged colour";
    ASSERT_TRUE(rig.click_at(L + 20, upper_4_y, 4));
    ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(L + W / 2), std::to_string(T + 200)}));
    const double moved_to = before + 0.02 * (TRACK_RIGHT - TRACK_LEFT);
    soon([&] { return std::abs(knob_x(Rgb{240, 130, 250}) - moved_to) <= 1.0; });
    EXPECT_NEAR(knob_x(Rgb{240, 130, 250}), moved_to, 1.0);

    // The Softest handle of the velocity curve dragged to the plot's middle: the curve kept under "touch:".
    const int handle_x = static_cast<int>(CURVE_LEFT + 0.5);
    ASSERT_TRUE(drag(handle_x, static_cast<int>(CURVE_TOP + CURVE_SIDE), handle_x,
                     static_cast<int>(CURVE_TOP + CURVE_SIDE / 2.0)));
    // The curve is kept at each step of the drag: the last one is waited for.
    std::string settings;
    soon([&] {
        std::ifstream settings_file(scratch / "settings.json");
        settings.assign(std::istreambuf_iterator<char>(settings_file), std::istreambuf_iterator<char>());
        return settings.find("\"touch:\": \"linear 0.500 6") != std::string::npos;
    });
    EXPECT_NE(settings.find("\"touch:\": \"linear 0.500 6"), std::string::npos) << settings;

    // The EQ's first band dragged up: 9 dB, whose bar's top is y(9) − 1, gold as the chosen band.
    const double mid = (EQ_TOP + EQ_BOTTOM) / 2.0, half = (EQ_BOTTOM - EQ_TOP) / 2.0;
    const int band_x = static_cast<int>(EQ_LEFT + 16);
    const int target_y = static_cast<int>(mid - 0.75 * half);
    ASSERT_TRUE(drag(band_x, static_cast<int>(mid) + 10, band_x, target_y));
    ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(L + W / 2), std::to_string(T + 200)}));
    const double top = mid - 9.0 / 12.0 * half - 1.0;
    const auto first_gold = [&] {
        const tarnvik::testing::Shot bar = rig.shot(band_x, static_cast<int>(top) - 3, 1, 8);
        for (int y = 0; y < bar.height; ++y)
            if (distance(bar.pixels[static_cast<std::size_t>(y)], GOLD) < 60) return bar.top + y;
        return -1;
    };
    soon([&] { return std::abs(first_gold() - top) <= 1.0; });
    EXPECT_NEAR(first_gold(), top, 1.0);

    // The sliders switch's "Mix & touch", then "Hidden": each view's level picture in its free area,
    // cropped to cover it (the mean difference per channel against the picture's own pixels).
    const auto picture_shown = [&](int switch_x, std::span<const unsigned char> png, int free_bottom) {
        EXPECT_TRUE(rig.click_at(L + W - switch_x, T + 100));
        EXPECT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(L + W / 2), std::to_string(T + 200)}));
        const auto picture = tarnvik::live::gui::decode_level_picture(png);
        if (!picture) return 1000.0;
        double mean = 1000.0;
        // A busy machine may take a few frames to show the new view.
        for (int tries = 0; tries < 20 && mean > 6.0; ++tries) {
            std::this_thread::sleep_for(200ms);
            mean = difference_from(rig, *picture, free_bottom);
        }
        return mean;
    };
    EXPECT_LE(picture_shown(134, tarnvik::embedded::ORGAN_LEVEL_MIX, B - 350), 6.0) << "Mix & touch";
    EXPECT_LE(picture_shown(235, tarnvik::embedded::ORGAN_LEVEL_HIDDEN, B - 142), 6.0) << "Hidden";
    rig.keep_screen_if_failed();
}

}  // namespace window_panels_checks
}  // namespace
