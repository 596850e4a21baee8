// The video command: its words in-process, two short videos made end to end,
// and the built tool stopped by a signal while it makes one.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tool_run.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/cli/video_look.hpp"
#include "tarnvik/folders.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/video/work_files.hpp"
#include "tarnvik_core/midi.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tarnvik::testing::slurp;
using tarnvik::testing::tool;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using tarnvik::video::VideoArgs;
using tarnvik::video::draw::ThemeName;

class VideoCommand : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"video-command"};
    fs::path folder = scratch.path();
    std::ostringstream out, err;

    // Notes for `length` seconds.
    fs::path song(double length = 0.5, const std::string& name = "my_song.mid") {
        std::vector<Event> events;
        for (double at = 0.0; at < length; at += 0.25) {
            events.push_back({EventKind::NoteOn{60, 100}, at, 0});
            events.push_back({EventKind::NoteOff{60}, std::min(at + 0.2, length), 0});
        }
        events.push_back({EventKind::Sustain{0}, length, 0});  // the song ends here
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    }
    VideoArgs args(const fs::path& input) {
        VideoArgs a;
        a.input = input;
        a.sound.quality = tarnvik::Quality::Draft;
        a.no_end_card = true;
        return a;
    }
    int run(VideoArgs a) { return tarnvik::video::run(std::move(a), {out, err}); }

    static std::vector<std::string> names_in(const fs::path& where) { return tarnvik::testing::names_in(where); }
};

// "{path} ({s} s, made in {s} s): {level}"
void expect_result_line(const std::string& line, const std::string& path, const std::string& seconds) {
    const std::regex shape(R"((.*) \((\d+\.\d) s, made in \d+\.\d s\): (.+)\n)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, shape)) << line;
    EXPECT_EQ(parts[1], path);
    EXPECT_EQ(parts[2], seconds);
}

TEST_F(VideoCommand, TheLookFromTheWords) {
    struct Case {
        const char* theme;
        std::optional<ThemeName> expected;
    };
    const Case cases[] = {{"quillo", ThemeName::Quillo}, {"DARK", ThemeName::Quillo}, {"Quillo", ThemeName::Quillo},
                          {"wARM", ThemeName::Warm},     {"light", ThemeName::Light}, {"blue", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        VideoArgs a = args(folder / "my_song.mid");
        a.theme = c.theme;
        auto look = tarnvik::video::look_of(a, "Bellowyn");
        if (!c.expected) {
            ASSERT_FALSE(look) << c.theme;
            EXPECT_EQ(look.error(), "no theme \"" + std::string(c.theme) + "\": quillo, warm or light");
            continue;
        }
        ASSERT_TRUE(look) << look.error();
        EXPECT_EQ(look->theme, *c.expected) << c.theme;
    }

    struct Made {
        const char* edition;
        bool scribbane;
        const char* caption;
    };
    for (const Made m : {Made{"Bellowyn", false, "Made with Bellowyn"}, Made{"Bellowyn", true, "Made with Scribbane + Bellowyn"},
                         Made{"Quorzel", false, "Made with Quorzel"}, Made{"Quorzel", true, "Made with Scribbane + Quorzel"}}) {
        VideoArgs a = args(folder / "my_song.mid");
        a.scribbane = m.scribbane;
        EXPECT_EQ(tarnvik::video::look_of(a, m.edition)->caption, m.caption);
    }

    VideoArgs a = args(folder / "my_song.mid");
    a.second_line = "live";
    a.no_tag = a.no_progress_bar = a.landscape = true;
    auto look = tarnvik::video::look_of(a, "Bellowyn");
    EXPECT_EQ(look->title, "my song");
    EXPECT_EQ(look->second, "live");
    EXPECT_FALSE(look->tag);
    EXPECT_FALSE(look->card);
    EXPECT_FALSE(look->bar);
    EXPECT_TRUE(look->landscape);
    a.title = "Given";
    EXPECT_EQ(tarnvik::video::look_of(a, "Bellowyn")->title, "Given");
}

TEST_F(VideoCommand, RefusalsComeBeforeAnyWork) {
    const fs::path input = song();
    const std::string kept = slurp(input);
    struct Case {
        const char* what;
        std::function<void(VideoArgs&)> change;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"theme", [](VideoArgs& a) { a.theme = "blue"; }, 2, "error: no theme \"blue\": quillo, warm or light\n"},
        {"empty output", [](VideoArgs& a) { a.output = fs::path(); }, 2,
         "error: cannot make an empty path absolute\n"},
        {"output is the song", [&](VideoArgs& a) { a.output = input; }, 2,
         "error: " + input.string() + ": would overwrite the input\n"},
        {"picture", [&](VideoArgs& a) { a.picture = folder / "p.png"; }, 1,
         "error: the video command's --picture is not built yet in this version\n"},
    };
    for (const Case& c : cases) {
        VideoArgs a = args(input);
        c.change(a);
        err.str("");
        EXPECT_EQ(run(std::move(a)), c.status) << c.what;
        EXPECT_EQ(err.str(), c.err) << c.what;
        EXPECT_EQ(out.str(), "") << c.what;
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"my_song.mid"}) << c.what;
        EXPECT_EQ(slurp(input), kept) << c.what;
    }
}

TEST_F(VideoCommand, MakesTheVideoIntoANewFolderUnderTheNameGiven) {
    // The song named against the current folder, as on a command line.
    const fs::path input = fs::relative(song(0.5), fs::current_path());
    ASSERT_TRUE(input.is_relative()) << input;
    VideoArgs a = args(input);
    const fs::path output = folder / "new" / "deeper" / "clip.mp4";
    a.output = output;
    ASSERT_EQ(run(std::move(a)), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    expect_result_line(out.str(), output.string(), "2.5");
    EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_GT(fs::file_size(output), 1000u);
}

TEST_F(VideoCommand, WithoutAnOutputTheVideoGoesToTheVideosFolder) {
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", (folder / "home").c_str(), 1);
    fs::create_directories(folder / "home" / "Documents");
    const fs::path input = song(0.5);
    const int status = run(args(input));
    const auto documents = tarnvik::documents_folder();
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ASSERT_EQ(status, 0) << err.str();
    ASSERT_TRUE(documents);
    const fs::path made = *documents / "videos" / ("my_song_" + tarnvik::video::make::local_date() + ".mp4");
    expect_result_line(out.str(), made.string(), "2.5");
    EXPECT_TRUE(fs::exists(made));
}

TEST_F(VideoCommand, ASignalCancelsTheVideoAndLeavesNothing) {
    if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
    const fs::path input = song(20.0, "long.mid");
    struct Case {
        int signal;
        int status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        const fs::path where = folder / ("out-" + std::to_string(c.signal));
        const std::string err_path = (folder / "err").string();
        std::vector<std::string> words = {tool().string(), "video", input.string(), "--output",
                                          (where / "long.mp4").string(), "-q", "draft"};
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Once the work file is there, the job is in its sound or its frames.
        bool working = false;
        for (int i = 0; i < 3000 && !working; ++i) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(where, ignored))
                working = working || entry.path().string().ends_with(".mp4.part");
            if (!working) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, c.signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(working) << c.signal;
        ASSERT_TRUE(WIFEXITED(raw)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.signal;
        EXPECT_EQ(slurp(err_path), "error: The video was cancelled. Nothing was saved.\n") << c.signal;
        EXPECT_EQ(names_in(where), std::vector<std::string>{}) << c.signal;
    }
}

}  // namespace
