// The window program on a real X server (started by scripts/services): it
// opens titled and sized as it should, draws its frame (read back from the
// screen) zoomed to the window's size and answers a click, closes with status 0 when the window
// manager's close request arrives and with 128 + the signal on SIGTERM or
// SIGINT (writing the take being recorded), and shows its help in a message box.
#include <gtest/gtest.h>

#include "tarnvik/live/gui/run.hpp"
#include "tarnvik/live/harness.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/platform/png_picture.hpp"
#include "tarnvik/platform/stop_signals.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/midi.hpp"
#include "window_rig.hpp"
// After the test framework and the live state, whose names (None among them) the X headers' macros would spell.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {
// The file's own names, apart from the other window checks compiled with it.
namespace window_program_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowProgram : public ::testing::Test {
protected:
    fs::path scratch;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        char pattern[] = "/tmp/window-program-XXXXXX";
        scratch = ::mkdtemp(pattern);
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    }
    void TearDown() override {
        if (!scratch.empty()) fs::remove_all(scratch);
    }

    // Starts the program with `arguments`; its process id.
    pid_t start(const std::vector<std::string>& arguments) const {
        std::vector<std::string> words{BELLOWYN_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, BELLOWYN_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }

    // The exit status, or none when it did not end within 10 s (it is then killed).
    static std::optional<int> ended(pid_t pid) {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }

    // Waits until the window shows (at most 10 s); what xwininfo says of it.
    static std::string shown_window() {
        std::string info;
        for (int i = 0; i < 100 && info.find("Map State: IsViewable") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
            info = run_reading("xwininfo -name Bellowyn 2>/dev/null");
        }
        return info;
    }

    static std::string run_reading(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }
};

// Where the window stands on the test X server, and what its frame shows.
constexpr int LEFT = 152, TOP = 84, WIDTH = 1600, HEIGHT = 992;
constexpr int BAR_HEIGHT = 34;  // the top bar at zoom 1
constexpr tarnvik::testing::Rgb PANEL{16, 18, 22};
constexpr tarnvik::testing::Rgb BAR{30, 34, 44};
constexpr tarnvik::testing::Rgb BLUE{58, 150, 221};
constexpr tarnvik::testing::Rgb TEXT{214, 218, 226};

// A big-endian integer of a font file.
int font_int16(const std::string& bytes, std::size_t at) {
    return static_cast<std::int16_t>((static_cast<unsigned char>(bytes.at(at)) << 8) | static_cast<unsigned char>(bytes.at(at + 1)));
}
std::size_t font_uint32(const std::string& bytes, std::size_t at) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// A face's capital height as a share of the size the toolkit draws it at
// (its whole height, ascender to descender, as the face's horizontal header
// gives them): what a 15-point name measures, over 15 points.
double cap_height_share(const fs::path& face) {
    std::ifstream in(face, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t hhea = 0, os2 = 0;
    const int tables = font_int16(bytes, 4);
    for (int t = 0; t < tables; ++t) {
        const std::size_t record = 12 + 16 * static_cast<std::size_t>(t);
        const std::string tag = bytes.substr(record, 4);
        if (tag == "hhea") hhea = font_uint32(bytes, record + 8);
        if (tag == "OS/2") os2 = font_uint32(bytes, record + 8);
    }
    if (hhea == 0 || os2 == 0) return 0.0;
    const int ascender = font_int16(bytes, hhea + 4);
    const int descender = font_int16(bytes, hhea + 6);
    const int cap_height = font_int16(bytes, os2 + 88);
    return static_cast<double>(cap_height) / (ascender - descender);
}

// A square PNG averaged down to `side` pixels (each the mean of the source
// area it covers, weighted by alpha) and laid over `under`.
std::vector<tarnvik::testing::Rgb> box_scaled_over(std::span<const unsigned char> png, int side,
                                                   tarnvik::testing::Rgb under) {
    const std::optional<tarnvik::platform::Picture> picture = tarnvik::platform::decode_png(png);
    if (!picture || picture->width != picture->height) return {};
    const double step = static_cast<double>(picture->width) / side;
    std::vector<tarnvik::testing::Rgb> out;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double sum[4] = {0, 0, 0, 0}, area = 0;
            for (int sy = static_cast<int>(y * step); sy < std::min(picture->height, static_cast<int>(std::ceil((y + 1) * step))); ++sy) {
                const double wy = std::min<double>(sy + 1, (y + 1) * step) - std::max<double>(sy, y * step);
                for (int sx = static_cast<int>(x * step); sx < std::min(picture->width, static_cast<int>(std::ceil((x + 1) * step))); ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, (x + 1) * step) - std::max<double>(sx, x * step));
                    const unsigned char* p = &picture->rgba[static_cast<std::size_t>(sy * picture->width + sx) * 4];
                    const double a = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += w * a * p[c];
                    sum[3] += w * a;
                    area += w;
                }
            }
            const double alpha = sum[3] / area;
            const auto channel = [&](int c, int below) {
                return static_cast<int>(std::lround(sum[c] / area + (1.0 - alpha) * below));
            };
            out.push_back({channel(0, under.r), channel(1, under.g), channel(2, under.b)});
        }
    }
    return out;
}

// The mean difference per channel between a shot and the pixels expected in it.
double mean_difference(const tarnvik::testing::Shot& shot, const std::vector<tarnvik::testing::Rgb>& expected) {
    if (expected.size() != shot.pixels.size() || expected.empty()) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        sum += std::abs(shot.pixels[i].r - expected[i].r) + std::abs(shot.pixels[i].g - expected[i].g) +
               std::abs(shot.pixels[i].b - expected[i].b);
    }
    return sum / (3.0 * static_cast<double>(expected.size()));
}

// The rows a letter's ink covers in a few columns of the bar: from the first
// to the last row with a pixel nearer the text's colour than the bar's.
int ink_height(const tarnvik::testing::Shot& shot) {
    int first = -1, last = -1;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const tarnvik::testing::Rgb c = shot.pixels[static_cast<std::size_t>(y * shot.width + x)];
            if (c.g > (BAR.g + TEXT.g) / 2) {
                if (first < 0) first = y;
                last = y;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

TEST_F(WindowProgram, OpensDrawnTitledAndSizedFollowsItsSizeAndClosesWithStatusZero) {
    const pid_t pid = start({"--silent", "--osc-in", "0"});
    // The window is made hidden, placed, then shown: read it once it shows.
    const std::string info = shown_window();
    const tarnvik::testing::WindowRig rig;
    ASSERT_TRUE(rig.connected());
    // The first drawn frame (input before it is lost): the top bar over the
    // panel, which fills the window to its last pixel.
    ASSERT_TRUE(rig.wait_for_pixel(LEFT + 3, TOP + 3, BAR, 10s)) << rig.pixel(LEFT + 3, TOP + 3);
    EXPECT_EQ(rig.pixel(LEFT + 3, TOP + BAR_HEIGHT - 1), BAR);
    EXPECT_EQ(rig.pixel(LEFT + 3, TOP + BAR_HEIGHT), PANEL);
    // Between the action strip and the slots (the middle shows the level picture).
    EXPECT_EQ(rig.pixel(LEFT + WIDTH / 2, TOP + 172), PANEL);
    EXPECT_EQ(rig.pixel(LEFT + WIDTH - 1, TOP + HEIGHT - 1), PANEL);
    // OSC is off (--osc-in 0): its field says so in yellow, the only warm
    // colour right of the icon (the small text's thin strokes blend with the
    // field's fill, so their pixels are yellow mixed with blue-grey).
    const tarnvik::testing::Shot bar = rig.shot(LEFT + 40, TOP, WIDTH - 40, BAR_HEIGHT);
    const auto yellowish = [](const tarnvik::testing::Rgb& c) { return c.r > c.b + 40 && c.g > c.b + 20; };
    EXPECT_GT(std::ranges::count_if(bar.pixels, yellowish), 10);

    // The name at 15 points in the embedded SemiBold: its capital B stands the
    // face's capital height high, within a pixel.
    const double share = cap_height_share("/usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf");
    ASSERT_GT(share, 0.5);
    EXPECT_NEAR(ink_height(rig.shot(LEFT + 41, TOP, 9, BAR_HEIGHT)), 15.0 * share, 1.0);

    // The edition's icon, 22 points square, averaged down from its 256 pixels
    // (each pixel the mean of the area it covers) over the bar's fill.
    const tarnvik::testing::Shot icon_shot = rig.shot(LEFT + 12, TOP + 6, 22, 22);
    EXPECT_LE(mean_difference(icon_shot, box_scaled_over(tarnvik::product::ORGAN.icon, 22, BAR)), 6.0);

    // A click on Fine turns it on: blue (with the pointer gone, not brightened by hovering).
    const int fine_x = LEFT + WIDTH - 34, fine_y = TOP + BAR_HEIGHT / 2;
    EXPECT_NE(rig.pixel(fine_x - 18, fine_y - 6), BLUE);
    ASSERT_TRUE(rig.click_at(fine_x, fine_y));
    ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(LEFT + WIDTH / 2), std::to_string(TOP + HEIGHT / 2)}));
    EXPECT_TRUE(rig.wait_for_pixel(fine_x - 18, fine_y - 6, BLUE, 5s)) << rig.pixel(fine_x - 18, fine_y - 6);
    // The test X server has no window manager, so the work area is the whole
    // 1920 x 1200 screen at 96 DPI: the design size, centred less the frame.
    EXPECT_NE(info.find("\"Bellowyn\""), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 1600\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 992\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  152\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  84\n"), std::string::npos) << info;

    const tarnvik::testing::XWindow window = rig.find_window("Bellowyn");
    ASSERT_NE(window, 0u);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    // The edition's icon: width, height, then one ARGB value per pixel.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* icon = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 20, False,
                                 XA_CARDINAL, &type, &format, &items, &after, &icon),
              Success);
    ASSERT_NE(icon, nullptr) << "the window has no icon";
    const auto* values = reinterpret_cast<const unsigned long*>(icon);  // 32-bit items come as longs
    ASSERT_GE(items, 3u);
    EXPECT_GE(values[0], 16u);
    EXPECT_EQ(values[0], values[1]) << "a square icon";
    EXPECT_EQ(items, 2 + values[0] * values[1]);
    XFree(icon);

    XCloseDisplay(display);

    // Resized, the window is drawn anew at once, zoomed to its new size, to its
    // new last pixel and no further: at half the design size the bar is 17
    // pixels high; moved and made twice the design size, larger than the
    // screen, 68, and the part on the screen is drawn.
    const std::string id = std::to_string(window);
    ASSERT_TRUE(rig.xdotool({"windowsize", "--sync", id, "800", "496"}));
    EXPECT_TRUE(rig.wait_for_pixel(LEFT + 3, TOP + 17, PANEL, 5s)) << rig.pixel(LEFT + 3, TOP + 17);
    EXPECT_EQ(rig.pixel(LEFT + 3, TOP + 16), BAR);
    EXPECT_EQ(rig.pixel(LEFT + 799, TOP + 495), PANEL);
    EXPECT_NE(rig.pixel(LEFT + 800, TOP + 496), PANEL);
    ASSERT_TRUE(rig.xdotool({"windowmove", "--sync", id, "0", "0"}));
    ASSERT_TRUE(rig.xdotool({"windowsize", "--sync", id, "3200", "1984"}));
    EXPECT_TRUE(rig.wait_for_pixel(3, 67, BAR, 5s)) << rig.pixel(3, 67);
    EXPECT_EQ(rig.pixel(3, 68), PANEL);
    // The words are baked anew once the zoom has settled: the name then stands twice as high.
    int zoomed_cap = 0;
    for (int i = 0; i < 50 && std::abs(zoomed_cap - 30.0 * share) > 1.0; ++i) {
        std::this_thread::sleep_for(100ms);
        zoomed_cap = ink_height(rig.shot(82, 0, 18, 68));
    }
    EXPECT_NEAR(zoomed_cap, 30.0 * share, 1.0);
    EXPECT_EQ(rig.pixel(1919, 2 * 172), PANEL);

    rig.keep_screen_if_failed();
    rig.ask_to_close(window);  // what a window manager sends when the close button is pressed

    EXPECT_EQ(ended(pid), 0);
}

// A video asked for on the command line is made at start, with the organ's
// own sound, and its answers reach the reply port: started, then done.
TEST_F(WindowProgram, AVideoAskedForAtStartIsMadeAndItsReplyPortHearsIt) {
    std::vector<tarnvik_core::midi::Event> events;
    for (int n = 0; n < 4; ++n) {
        events.push_back({tarnvik_core::midi::EventKind::NoteOn{static_cast<std::uint8_t>(60 + n), 100}, n * 0.25, 0});
        events.push_back({tarnvik_core::midi::EventKind::NoteOff{static_cast<std::uint8_t>(60 + n)}, n * 0.25 + 0.2, 0});
    }
    const fs::path song = scratch / "song.mid";
    const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(events);
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto socket = tarnvik::platform::udp::Socket::bind_loopback(0);
    ASSERT_TRUE(socket);
    const auto port = socket->local_port();
    ASSERT_TRUE(port);

    fs::create_directories(scratch / "home" / "presets");
    ::setenv("TARNVIK_HOME", (scratch / "home").c_str(), 1);
    const pid_t pid = start({"--silent", "--osc-in", "0", "--make-video", song.string(), "--shape", "landscape",
                             "--end-card", "off", "--reply-port", std::to_string(*port)});
    ::unsetenv("TARNVIK_HOME");
    std::vector<std::string> kinds;
    std::string done;
    std::vector<std::uint8_t> buffer(4096);
    const auto most = std::chrono::steady_clock::now() + 45s;
    while (done.empty() && std::chrono::steady_clock::now() < most) {
        if (!socket->wait_readable(500)) continue;
        tarnvik::platform::udp::Address from;
        const auto n = socket->receive(buffer, from);
        if (!n) break;
        for (const auto& message : tarnvik::osc::decode(std::span(buffer).first(*n))) {
            ASSERT_EQ(message.address, "/tq/video");
            ASSERT_EQ(message.args.size(), 3u);
            const std::string kind = std::get<std::string>(message.args[0]);
            if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
            if (kind == "done") done = std::get<std::string>(message.args[2]);
            ASSERT_NE(kind, "failed") << std::get<std::string>(message.args[2]);
        }
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "started");
    EXPECT_EQ(kinds.back(), "done");
    EXPECT_EQ(fs::path(done).parent_path(), scratch / "home" / "videos");
    EXPECT_GT(fs::file_size(done), 1000u);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ended(pid), 128 + SIGTERM);
}

// A session ending or a Ctrl-C in the terminal: the window closes and the
// program ends at once, with the signal's status. The signal may come while
// the program still starts (its window is shown before its first frame),
// which a busy machine makes take seconds: the bound tells a hang from that.
TEST_F(WindowProgram, SigtermAndSigintCloseTheWindowWithTheSignalsStatus) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const pid_t pid = start({"--silent", "--osc-in", "0"});
        ASSERT_NE(shown_window().find("IsViewable"), std::string::npos);
        const auto sent = std::chrono::steady_clock::now();
        ::kill(pid, signal);
        EXPECT_EQ(ended(pid), 128 + signal);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    }
}

TEST_F(WindowProgram, HelpIsShownInAMessageBoxAndEndsWithStatusTwo) {
    // A stand-in for the desktop's box program that writes down its arguments.
    const fs::path fake = scratch / "zenity";
    std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " << (scratch / "box").string()
                        << "\n";
    fs::permissions(fake, fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (scratch.string() + ":" + old_path).c_str(), 1);
    const pid_t pid = start({"--help"});
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(ended(pid), 2);

    std::ifstream in(scratch / "box");
    std::stringstream box;
    box << in.rdbuf();
    EXPECT_NE(box.str().find("--title=Bellowyn\n"), std::string::npos) << box.str();
    EXPECT_NE(box.str().find("--text=The player in a window of its own\nUsage: Bellowyn"), std::string::npos) << box.str();
    EXPECT_NE(box.str().find("--osc-in OSC_IN=9323"), std::string::npos) << box.str();
}

// A take being recorded when SIGTERM comes is written before the window
// program ends: the live state runs in this process's window, as the program
// runs it, and the signal is sent to this process.
class WindowOnSignal : public tarnvik::live::testing::LiveHarness {
protected:
    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        LiveHarness::SetUp();
        ASSERT_TRUE(start_in(scratch));  // the recordings folder in the scratch home
    }
};

TEST_F(WindowOnSignal, ATakeBeingRecordedIsWrittenOnSigterm) {
    app->run_action(tarnvik::live::act::Record{});
    for (int i = 0; i < 200 && app->output().player().stats->record_state.load() != 1; ++i) std::this_thread::sleep_for(5ms);
    app->midi().hold_key_at(true, 60, 100);
    for (int i = 0; i < 400 && !app->takes().recording(); ++i) {
        std::this_thread::sleep_for(5ms);
        app->takes().collect_takes();
    }
    ASSERT_TRUE(app->takes().recording()) << app->status();
    const fs::path recordings = app->recordings();

    const tarnvik::platform::StopOnSignals signals;
    std::thread sender([] {
        std::this_thread::sleep_for(500ms);
        ::kill(::getpid(), SIGTERM);
    });
    const auto ran = tarnvik::live::gui::run(std::move(app), tarnvik::platform::StopOnSignals::asked);
    sender.join();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(tarnvik::platform::StopOnSignals::asked());

    std::vector<fs::path> flacs;
    for (const auto& entry : fs::directory_iterator(recordings))
        if (entry.path().extension() == ".flac") flacs.push_back(entry.path());
    ASSERT_EQ(flacs.size(), 1u);
    EXPECT_TRUE(flacs[0].filename().string().ends_with("_1_notes.flac")) << flacs[0];
    fs::path notes = flacs[0];
    EXPECT_TRUE(fs::exists(notes.replace_extension(".mid"))) << notes;
}

}  // namespace window_program_checks
}  // namespace
