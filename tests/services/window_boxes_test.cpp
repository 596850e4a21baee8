// The window program's keys and boxes on a real X server (started by
// scripts/services): p opens the preset list over the dimmed window, the
// arrows and Enter open a preset, s and typing or pasting save one and ask
// before a preset is replaced, a click outside closes the list but not the
// save box, the close button and Ctrl+Q ask before it exits with unsaved
// changes, and a file rendered to audio can be played, shown and copied.
#include <gtest/gtest.h>

#include "support/fake_opener.hpp"
#include "tarnvik/platform/spawn.hpp"
#include "window_program_run.hpp"
#include "window_rig.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <fcntl.h>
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
namespace window_boxes_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnvik::testing::Rgb;
using tarnvik::testing::WindowRig;

using namespace tarnvik::testing::window_place;
constexpr Rgb DIMMED_PANEL{7, 7, 9};  // rgb(16,18,22) under black at alpha 150
constexpr Rgb OUTLINE{60, 140, 240};
constexpr Rgb SELECTED{70, 84, 112};
constexpr Rgb PRIMARY_BUTTON{30, 92, 50};

using tarnvik::testing::near;

class WindowBoxes : public tarnvik::testing::WindowProgramRun {
protected:
    WindowBoxes() : WindowProgramRun("window-boxes") {}
    fs::path presets;
    pid_t clipboard_owner = 0;
    void TearDown() override {
        end_started(clipboard_owner);
        WindowProgramRun::TearDown();
    }

    void start(const std::vector<std::string>& arguments) {
        start_program(arguments, LEFT + 3, TOP + 3, BAR);
        ASSERT_TRUE(WindowRig::xdotool({"mousemove", "--sync", std::to_string(CX), std::to_string(TOP + 60)}));
    }
    // Keys go to the window under the pointer, which `start` put over it (a
    // synchronous move to where the pointer already is would wait for ever).
    static bool keys(const std::string& keys) { return WindowRig::xdotool({"key", keys}); }
    // Presses keys one after another (keysym names), the pointer where `keys` left it over the window.
    static bool press(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "20"});
        return WindowRig::xdotool(names);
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
    // The place of a colour's pixels inside the box (the middle of their
    // extent), found along rows around the window's centre; none when absent.
    std::optional<std::pair<int, int>> find_in_box(const Rgb& colour) const {
        const auto [left, right] = outline_edges();
        if (left < 0) return std::nullopt;
        const tarnvik::testing::Shot box = rig->shot(left, CY - 300, right - left + 1, 600);
        int x0 = right, x1 = -1, y0 = CY + 300, y1 = -1;
        for (int y = box.top; y < box.top + box.height; ++y) {
            for (int x = left; x <= right; ++x) {
                if (box.at(x, y) != colour) continue;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
        if (x1 < 0) return std::nullopt;
        return std::pair{(x0 + x1) / 2, (y0 + y1) / 2};
    }
    // Puts `text` on the clipboard: an xclip of this test's own holds it, until
    // the test ends or another program takes the clipboard.
    bool offer_clipboard(const std::string& text) {
        const fs::path file = scratch / "clipboard";
        std::ofstream(file) << text;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> words{"xclip", "-quiet", "-selection", "clipboard"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int started = ::posix_spawnp(&clipboard_owner, "xclip", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        // It serves the text once it owns the clipboard.
        return started == 0 && wait([&] { return clipboard() == text; });
    }
    static std::string clipboard() {
        const auto read = tarnvik::platform::run_and_read({"xclip", "-o", "-selection", "clipboard"});
        return read && read->status == 0 ? read->output : std::string("(nothing on the clipboard)");
    }
    bool running() const { return pid != 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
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

    // A pasted name is trimmed.
    ASSERT_TRUE(offer_clipboard("  Bass  ")) << clipboard();
    ASSERT_TRUE(keys("s"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; }));
    ASSERT_TRUE(WindowRig::xdotool({"key", "--repeat", "40", "--delay", "10", "BackSpace"}));
    ASSERT_TRUE(keys("ctrl+v"));
    ASSERT_TRUE(keys("Return"));
    EXPECT_TRUE(wait([&] { return fs::exists(presets / "Bass.json"); }));
    EXPECT_TRUE(wait([&] { return outline_edges().first < 0; }));

    // After an edit, "my organ": the question in place of the name field, and
    // Enter replaces the preset with the edited sound under the new spelling.
    const std::string first_organ = read(presets / "My Organ.json");
    ASSERT_TRUE(keys("Right"));
    ASSERT_TRUE(keys("s"));
    ASSERT_TRUE(wait([&] { return selected_top(CX) >= 0; })) << "the name field";
    ASSERT_TRUE(WindowRig::xdotool({"key", "--repeat", "40", "--delay", "10", "BackSpace"}));
    ASSERT_TRUE(press({"m", "y", "space", "o", "r", "g", "a", "n"}));
    ASSERT_TRUE(keys("Return"));
    EXPECT_TRUE(wait([&] { return selected_top(CX) < 0 && outline_edges().first >= 0; })) << "the question";
    EXPECT_TRUE(fs::exists(presets / "My Organ.json")) << "kept until the answer";
    EXPECT_FALSE(fs::exists(presets / "my organ.json"));
    ASSERT_TRUE(keys("Return"));
    EXPECT_TRUE(wait([&] { return fs::exists(presets / "my organ.json"); }));
    EXPECT_TRUE(wait([&] { return outline_edges().first < 0; }));
    EXPECT_FALSE(fs::exists(presets / "My Organ.json"));
    const std::string second_organ = read(presets / "my organ.json");
    EXPECT_FALSE(second_organ.empty());
    EXPECT_NE(second_organ, first_organ) << "the edit is in the replaced preset";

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
    ASSERT_TRUE(WindowRig::xdotool({"click", "1"}));  // where the pointer is (a move there would wait for ever)
    EXPECT_TRUE(wait([&] { return outline_edges().first < 0; })) << "the list closes";

    // An edit, then the window manager's close button: the question, the
    // window stays for a second request too, and Escape leaves it running.
    ASSERT_TRUE(keys("Right"));
    const tarnvik::testing::XWindow window = rig->find_window("Bellowyn");
    ASSERT_NE(window, 0u);
    rig->ask_to_close(window);
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; })) << "the quit question";
    rig->ask_to_close(window);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(outline_edges().first, 0) << "the question stays";
    ASSERT_TRUE(running());
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(wait([&] { return outline_edges().first < 0; })) << "the question closes";
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(running());

    // Ctrl+Q: the question, and Enter exits with status 0.
    ASSERT_TRUE(keys("ctrl+q"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; })) << "the quit question";
    ASSERT_TRUE(keys("Return"));
    EXPECT_EQ(ended(), std::optional<int>(0));
}

TEST_F(WindowBoxes, TheAudioSavedBoxPlaysShowsAndCopiesTheRenderedFile) {
    // One note of half a second at 120 beats a minute.
    const fs::path song = scratch / "note.mid";
    std::ofstream(song, std::ios::binary) << std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14)
                                          << std::string("MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\x40\0\xff\x2f\0", 20);
    const tarnvik::testing::FakeOpener opener(scratch);  // first on PATH of the program started next
    start({"--silent", "--osc-in", "0", song.string()});

    ASSERT_TRUE(keys("w"));
    ASSERT_TRUE(wait([&] { return outline_edges().first >= 0; }, 20s)) << "the audio-saved box";
    const fs::path recordings = scratch / "home" / "recordings";
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(recordings)) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    const std::string path = saved.front().string();

    const auto play = find_in_box(PRIMARY_BUTTON);
    const auto show = find_in_box(SELECTED);
    ASSERT_TRUE(play && show) << "the buttons";
    ASSERT_TRUE(WindowRig::click_at(play->first, play->second));
    ASSERT_EQ(opener.calls(1), path + "\n");
    // The pointer is there already (a synchronous move to where it is would wait for ever).
    ASSERT_TRUE(WindowRig::xdotool({"click", "1"}));
    EXPECT_EQ(opener.calls(2), path + "\n" + path + "\n");
    // No file manager answers on the test bus: its folder is opened instead.
    ASSERT_TRUE(WindowRig::click_at(show->first, show->second));
    EXPECT_EQ(opener.calls(3), path + "\n" + path + "\n" + recordings.string() + "\n");

    ASSERT_TRUE(keys("ctrl+c"));
    EXPECT_TRUE(wait([&] { return clipboard() == path; })) << clipboard();
    EXPECT_GE(outline_edges().first, 0) << "the box stays";
}

}  // namespace window_boxes_checks
}  // namespace
