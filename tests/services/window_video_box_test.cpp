// The make-video box of the window program on a real X server (started by
// scripts/services), tried as a new user would: Shift+W opens it for the song
// given on the command line, "Choose picture…" asks the desktop's picture box
// (a stand-in zenity that writes down its arguments and answers a picture,
// and a colour for "Choose color…"),
// Enter makes a short wide video, the box follows it to "Video saved", "Open"
// hands the video to the desktop's opener, and once the box is closed the
// keyboard strip's "Open in the file manager" shows the video's folder.
#include <gtest/gtest.h>

#include "support/fake_opener.hpp"
#include "window_program_run.hpp"
#include "window_rig.hpp"
#include "../../programs/icons/png_file.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
namespace window_video_box_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

using namespace tarnvik::testing::window_place;
constexpr Rgb OUTLINE{60, 140, 240};
constexpr Rgb CHOSEN{70, 84, 112};
constexpr Rgb NOT_CHOSEN{50, 60, 80};
constexpr Rgb GO_AHEAD{30, 92, 50};

using tarnvik::testing::near;

class WindowVideoBox : public tarnvik::testing::WindowProgramRun {
protected:
    WindowVideoBox() : WindowProgramRun("window-video-box") {}

    void SetUp() override {
        WindowProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(scratch / "home" / "presets");
    }
    void start(const std::vector<std::string>& arguments) {
        start_program(arguments, LEFT + 3, TOP + 3, BAR);
        ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(CX), std::to_string(TOP + 60)}));
    }
    static bool keys(const std::string& keys) { return WindowRig::xdotool({"key", keys}); }
    // The box's outline along the window's centre line: its left and right columns, or -1.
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
    // How high the box's outline stands, along its left side.
    int box_height() const {
        const int left = outline_edges().first;
        if (left < 0) return 0;
        const tarnvik::testing::Shot column = rig->shot(left, TOP, 1, HEIGHT);
        int rows = 0;
        for (int y = TOP; y < TOP + HEIGHT; ++y) rows += near(column.at(left, y), OUTLINE, 8) ? 1 : 0;
        return rows;
    }
    // The box's whole rectangle as it shows.
    tarnvik::testing::Shot box_shot() const {
        const auto [left, right] = outline_edges();
        return rig->shot(left, TOP, std::max(right - left + 1, 1), HEIGHT);
    }
    // The centre of the first run of `colour` met going down the box's
    // column `dx` from its left edge, from `from_y` on; none when there is none.
    static std::optional<std::pair<int, int>> run_down(const tarnvik::testing::Shot& box, int dx, int from_y,
                                                       const Rgb& colour) {
        const int x = box.left + dx;
        for (int y = std::max(from_y, box.top); y < box.top + box.height; ++y) {
            if (box.at(x, y) != colour) continue;
            int end = y;
            while (end + 1 < box.top + box.height && box.at(x, end + 1) == colour) ++end;
            return std::pair{x, (y + end) / 2};
        }
        return std::nullopt;
    }
    // The first pixel of `colour` going right along a row from `x`.
    static std::optional<int> run_right(const tarnvik::testing::Shot& box, int x, int y, const Rgb& colour) {
        for (; x < box.left + box.width; ++x)
            if (box.at(x, y) == colour) return x;
        return std::nullopt;
    }
    // The go-ahead button of the box ("Make", or "Open" once saved) and
    // whether "Open in the file manager" stands beside it.
    struct GoAhead {
        int x = 0;
        int y = 0;
        bool saved = false;
    };
    std::optional<GoAhead> go_ahead() const {
        const tarnvik::testing::Shot box = box_shot();
        if (box.width < 100) return std::nullopt;
        const auto found = run_down(box, 30, box.top, GO_AHEAD);
        if (!found) return std::nullopt;
        return GoAhead{found->first, found->second, run_right(box, found->first, found->second, CHOSEN).has_value()};
    }
    std::string read(const fs::path& file) const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(WindowVideoBox, MakesAWideVideoFromTheBoxFollowsItAndOpensIt) {
    // Three notes in three quarters of a second: a video of under three seconds without the end card.
    const fs::path song = scratch / "three notes.mid";
    std::ofstream(song, std::ios::binary) << std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14)
                                          << std::string("MTrk\0\0\0\x1c\0\x90\x3c\x64\x30\x80\x3c\x40\0\x90\x40\x64"
                                                         "\x30\x80\x40\x40\0\x90\x43\x64\x30\x80\x43\x40\0\xff\x2f\0",
                                                         36);
    // The wide shape and no end card, remembered from an earlier video.
    fs::create_directories(scratch / "config" / "Mirelund");
    std::ofstream(scratch / "config" / "Mirelund" / "video.json") << R"({"version": 1, "landscape": true, "card": false})";
    // A picture, and the desktop's picture box answering it.
    fs::create_directories(scratch / "Pictures");
    const fs::path picture = scratch / "shots" / "QUADRANTS.PNG";
    fs::create_directories(picture.parent_path());
    ::write_png(picture.c_str(), 64, 32, 3, [](int x, int y, float* rgb) {
        rgb[0] = x < 32 ? 1.0f : 0.0f;
        rgb[1] = y < 16 ? 1.0f : 0.0f;
        rgb[2] = 0.2f;
    });
    const tarnvik::testing::FakeOpener opener(scratch);  // first on PATH of the program started next
    const fs::path zenity = scratch / "openers" / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " << (scratch / "box").string()
                          << "\ncase \"$*\" in *--color-selection*) echo 'rgb(255,128,0)' ;; *) printf '%s\\n' '"
                          << picture.string() << "' ;; esac\n";
    fs::permissions(zenity, fs::perms::owner_all);
    start({"--silent", "--osc-in", "0", song.string()});

    ASSERT_TRUE(keys("shift+w"));
    ASSERT_TRUE(wait([&] { return go_ahead().has_value(); })) << "the box, editing";
    EXPECT_FALSE(go_ahead()->saved);

    const int editing_height = box_height();
    // "Choose picture…": right of the chosen "None", the second chosen
    // button down the grid's second column (the first is "Dark").
    {
        const tarnvik::testing::Shot box = box_shot();
        const int column = 16 + 160 + 4;
        const auto dark = run_down(box, column, box.top, CHOSEN);
        ASSERT_TRUE(dark);
        const auto none = run_down(box, column, dark->second + 16, CHOSEN);
        ASSERT_TRUE(none);
        int x = none->first;
        while (box.at(x, none->second) == CHOSEN) ++x;
        const auto choose = run_right(box, x, none->second, NOT_CHOSEN);
        ASSERT_TRUE(choose);
        ASSERT_TRUE(WindowRig::click_at(*choose + 10, none->second));
    }
    ASSERT_TRUE(wait([&] { return read(scratch / "box").find("--file-selection") != std::string::npos; }))
        << "the picture box";
    const std::string asked = read(scratch / "box");
    EXPECT_NE(asked.find("--title=Choose a picture"), std::string::npos) << asked;
    EXPECT_NE(asked.find(scratch.string() + "/Pictures/"), std::string::npos) << "the start folder: " << asked;
    EXPECT_NE(asked.find("*.JPG"), std::string::npos) << asked;
    // The picture is taken: its position row, note colour and preview make the box taller.
    ASSERT_TRUE(wait([&] { return box_height() > editing_height + 100; })) << editing_height << " " << box_height();

    // "Choose color…" beside the chosen "From the picture": the desktop's colour box's colour fills the swatch.
    {
        const tarnvik::testing::Shot box = box_shot();
        const int column = 16 + 160 + 4;
        const auto dark = run_down(box, column, box.top, CHOSEN);
        ASSERT_TRUE(dark);
        const auto from_picture = run_down(box, column, dark->second + 16, CHOSEN);
        ASSERT_TRUE(from_picture);
        int x = from_picture->first;
        while (box.at(x, from_picture->second) == CHOSEN) ++x;
        const auto choose = run_right(box, x, from_picture->second, NOT_CHOSEN);
        ASSERT_TRUE(choose);
        ASSERT_TRUE(WindowRig::click_at(*choose + 10, from_picture->second));
    }
    ASSERT_TRUE(wait([&] {
        const tarnvik::testing::Shot box = box_shot();
        for (int y = box.top; y < box.top + box.height; ++y)
            for (int x = box.left; x < box.left + box.width; ++x)
                if (box.at(x, y) == Rgb{255, 128, 0}) return true;
        return false;
    })) << "the swatch in the colour box's colour";
    EXPECT_NE(read(scratch / "box").find("--color-selection"), std::string::npos);

    ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(CX), std::to_string(TOP + 60)}));
    ASSERT_TRUE(keys("Return"));
    ASSERT_TRUE(wait([&] { return go_ahead() && go_ahead()->saved; }, 30s)) << "the box follows the video to saved";
    const fs::path videos = scratch / "home" / "videos";
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(videos))
        if (entry.path().extension() == ".mp4") made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);

    // "Open" hands the video to the desktop's opener; the box stays.
    const GoAhead open = *go_ahead();
    ASSERT_TRUE(WindowRig::click_at(open.x, open.y));
    ASSERT_EQ(opener.calls(1), made.front().string() + "\n");
    EXPECT_GE(outline_edges().first, 0) << "the box stays";

    // Closed, the status line is the video's report, and the strip's button
    // shows its folder (no file manager answers on the test bus).
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(wait([&] { return outline_edges().first < 0; })) << "the box closes";
    const int y = TOP + HEIGHT - 106;
    const int x = LEFT + WIDTH - 90;
    ASSERT_TRUE(wait([&] { return near(rig->pixel(x, y + 12), NOT_CHOSEN, 2) || near(rig->pixel(x, y + 12), Rgb{72, 82, 102}, 2); }))
        << "the show-video button: " << rig->pixel(x, y + 12);
    ASSERT_TRUE(WindowRig::click_at(x, y + 12));
    EXPECT_EQ(opener.calls(2), made.front().string() + "\n" + videos.string() + "\n");
}

}  // namespace window_video_box_checks
}  // namespace
