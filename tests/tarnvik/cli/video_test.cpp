// The video command: its words in-process, two short videos made end to end,
// and the built tool stopped by a signal while it makes one.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include "tarnvik/video/make.hpp"
#include "tarnvik/video/picture_files.hpp"
#include "tarnvik/video/work_files.hpp"
#include "tarnvik_core/midi.hpp"

// posix_spawn takes the environment as an argument: the signal test hands the tool this process's
// own environment, and the reader test builds a filtered copy from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tarnvik::testing::slurp;
using tarnvik::testing::tool;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using tarnvik::video::VideoArgs;
using tarnvik::video::draw::ThemeName;

// Runs the video command in-process, with its two streams captured in `out` and `err`, on songs
// and pictures written into a scratch folder for each test.
class VideoCommand : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"video-command"};
    fs::path folder = scratch.path();
    // The streams collect across calls within one test, so a case that reads `err` first clears it
    // with str(""). Where `out` is never cleared, it must stay empty through every case.
    std::ostringstream out, err;

    // Notes for `length` seconds.
    fs::path song(double length = 0.5, const std::string& name = "my_song.mid") {
        std::vector<Event> events;
        // A note starts every 0.25 s while `at` is below `length`. For example, length 0.5 gives
        // notes at 0 and 0.25. Length 0 gives none.
        for (double at = 0.0; at < length; at += 0.25) {
            events.push_back({EventKind::NoteOn{60, 100}, at, 0});
            // Each note lasts 0.2 s but is cut at `length`, so no note-off falls after the song's
            // end.
            events.push_back({EventKind::NoteOff{60}, std::min(at + 0.2, length), 0});
        }
        // With length 0 this sustain event is the file's only event. The "no notes" case below
        // relies on that.
        events.push_back({EventKind::Sustain{0}, length, 0});  // the song ends here
        const auto bytes = tarnvik_core::midi::to_smf(events);
        // Written under `name` into the test folder, replacing a file of that name. This lets a
        // test rewrite the same song or keep two side by side.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    }
    // The arguments every case starts from: draft sound quality and no end card, which the look
    // test then sees as `card` being false.
    VideoArgs args(const fs::path& input) {
        VideoArgs a;
        a.input = input;
        a.sound.quality = tarnvik::Quality::Draft;
        a.no_end_card = true;
        return a;
    }
    // Hands the arguments over by move, together with `out` and `err` as the command's two
    // streams. Returns the exit status the command would end with.
    int run(VideoArgs a) { return tarnvik::video::run(std::move(a), {out, err}); }

    static std::vector<std::string> names_in(const fs::path& where) { return tarnvik::testing::names_in(where); }
};

// "{path} ({s} s, made in {s} s): {level}"
void expect_result_line(const std::string& line, const std::string& path, const std::string& seconds) {
    // Parses, for example, "/tmp/x/clip.mp4 (2.5 s, made in 1.3 s): ok\n". The greedy first group
    // takes the whole path even if the path itself holds " (". The second group is the video
    // length with exactly one decimal.
    const std::regex shape(R"((.*) \((\d+\.\d) s, made in \d+\.\d s\): (.+)\n)");
    std::smatch parts;
    // An ASSERT in a void helper returns from the helper only. When the shape fails, the two
    // comparisons below are skipped rather than reading empty groups.
    ASSERT_TRUE(std::regex_match(line, parts, shape)) << line;
    EXPECT_EQ(parts[1], path);
    EXPECT_EQ(parts[2], seconds);
}

// look_of turns the command's words into a look without touching any file. Every case here names a
// song that is never written.
TEST_F(VideoCommand, TheLookFromTheWords) {
    struct Case {
        const char* theme;
        std::optional<ThemeName> expected;
    };
    // Theme words match in any letter case, and "DARK" is taken as Quillo. "blue" and the empty
    // word are refused.
    const Case cases[] = {{"quillo", ThemeName::Quillo}, {"DARK", ThemeName::Quillo}, {"Quillo", ThemeName::Quillo},
                          {"wARM", ThemeName::Warm},     {"light", ThemeName::Light}, {"blue", std::nullopt},
                          {"", std::nullopt}};
    for (const Case& c : cases) {
        VideoArgs a = args(folder / "my_song.mid");
        a.theme = c.theme;
        // look_of yields either a look or an error sentence, read through error() when it holds no
        // value.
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
    // The caption depends on both the edition name passed in and the scribbane flag. That gives
    // four captions from two editions.
    for (const Made m : {Made{"Bellowyn", false, "Made with Bellowyn"}, Made{"Bellowyn", true, "Made with Scribbane + Bellowyn"},
                         Made{"Quorzel", false, "Made with Quorzel"}, Made{"Quorzel", true, "Made with Scribbane + Quorzel"}}) {
        VideoArgs a = args(folder / "my_song.mid");
        a.scribbane = m.scribbane;
        EXPECT_EQ(tarnvik::video::look_of(a, m.edition)->caption, m.caption);
    }

    VideoArgs a = args(folder / "my_song.mid");
    a.second_line = "live";
    // One chained assignment sets all three flags to true.
    a.no_tag = a.no_progress_bar = a.landscape = true;
    auto look = tarnvik::video::look_of(a, "Bellowyn");
    // With no title given, the song's file stem becomes the title, its underscore shown as a
    // space: my_song.mid gives "my song".
    EXPECT_EQ(look->title, "my song");
    EXPECT_EQ(look->second, "live");
    EXPECT_FALSE(look->tag);
    EXPECT_FALSE(look->card);
    EXPECT_FALSE(look->bar);
    EXPECT_TRUE(look->landscape);
    // A given title wins over the file's stem.
    a.title = "Given";
    EXPECT_EQ(tarnvik::video::look_of(a, "Bellowyn")->title, "Given");
}

TEST_F(VideoCommand, ThePictureItsLookPositionAndTheNoteColour) {
    namespace files = tarnvik::video::picture_files;
    using tarnvik::video::draw::PictureLook;
    using tarnvik::video::text::Rgb;
    // A flat red 40 by 30 PNG. The cases below expect its colour, 255,0,0, as the note colour
    // whenever no colour word overrides it.
    files::write_bytes(folder / "red.png", files::png_bytes(files::Rgba8::flat(40, 30, {255, 0, 0})));
    struct Case {
        const char* what;
        std::function<void(VideoArgs&)> change;
        std::optional<Rgb> note;  // none: the theme's colours
        PictureLook look = PictureLook::AsIs;
        double position = 0.5;
        // A non-empty refusal is the exact sentence picture_of must return. In such a case the
        // note, look and position fields are not read.
        std::string refusal{};
    };
    const auto red = [&](VideoArgs& a) { a.picture = folder / "red.png"; };
    // The note colour is the picture's own colour when none is given or the word is empty;
    // "COLORS" gives the theme's colours; "#00ff80" is parsed to 0,255,128. Picture-look words
    // match in any case, with "Blurred and Dimmed" taken as Blurred. Positions beyond either end
    // land on 1.0 and 0.0.
    const std::vector<Case> cases = {
        {"the picture's own colour", red, Rgb{255, 0, 0}},
        {"an empty colour is none", [&](VideoArgs& a) { red(a), a.note_color = ""; }, Rgb{255, 0, 0}},
        {"the theme's", [&](VideoArgs& a) { red(a), a.note_color = "COLORS"; }, std::nullopt},
        {"given", [&](VideoArgs& a) { red(a), a.note_color = "#00ff80"; }, Rgb{0, 255, 128}},
        {"red is no colour word", [&](VideoArgs& a) { red(a), a.note_color = "red"; }, std::nullopt, PictureLook::AsIs,
         0.5, "The video's note color must be colors or #RRGGBB, not \u201cred\u201d."},
        {"six other letters", [&](VideoArgs& a) { red(a), a.note_color = "colour"; }, std::nullopt, PictureLook::AsIs,
         0.5, "The video's note color must be colors or #RRGGBB, not \u201ccolour\u201d."},
        {"blurred", [&](VideoArgs& a) { red(a), a.picture_look = "Blurred and Dimmed"; }, Rgb{255, 0, 0},
         PictureLook::Blurred},
        {"blur", [&](VideoArgs& a) { red(a), a.picture_look = "blur"; }, Rgb{255, 0, 0}, PictureLook::Blurred},
        {"dim", [&](VideoArgs& a) { red(a), a.picture_look = "DIM"; }, Rgb{255, 0, 0}, PictureLook::Dimmed},
        {"as is", [&](VideoArgs& a) { red(a), a.picture_look = "As Is"; }, Rgb{255, 0, 0}, PictureLook::AsIs},
        {"no look", [&](VideoArgs& a) { red(a), a.picture_look = ""; }, std::nullopt, PictureLook::AsIs, 0.5,
         "no picture look \"\": as-is, dimmed or blurred"},
        {"far end", [&](VideoArgs& a) { red(a), a.picture_position = 5000; }, Rgb{255, 0, 0}, PictureLook::AsIs, 1.0},
        {"near end", [&](VideoArgs& a) { red(a), a.picture_position = -20; }, Rgb{255, 0, 0}, PictureLook::AsIs, 0.0},
        {"gone", [&](VideoArgs& a) { a.picture = folder / "gone.jpg"; }, std::nullopt, PictureLook::AsIs, 0.5,
         "The background picture gone.jpg isn't there any more."},
        {"no picture", [](VideoArgs&) {}, std::nullopt},
    };
    // look_of must accept every case, so any refusal here comes from picture_of. The checks read
    // the look only after picture_of has run.
    for (const Case& c : cases) {
        VideoArgs a = args(folder / "my_song.mid");
        c.change(a);
        auto look = tarnvik::video::look_of(a, "Bellowyn");
        ASSERT_TRUE(look) << c.what;
        const auto chosen = tarnvik::video::picture_of(a, *look);
        if (!c.refusal.empty()) {
            // A case that should be refused but was accepted compares as "chosen", so the failure
            // shows which way it went.
            EXPECT_EQ(chosen.has_value() ? std::string("chosen") : chosen.error(), c.refusal) << c.what;
            continue;
        }
        ASSERT_TRUE(chosen.has_value()) << c.what << ": " << chosen.error();
        EXPECT_EQ(look->note_colour, c.note) << c.what;
        EXPECT_EQ(look->picture_look, c.look) << c.what;
        EXPECT_EQ(look->position, c.position) << c.what;
        // The look carries a picture exactly when the arguments named one; "no picture" ends with
        // neither.
        EXPECT_EQ(look->picture.has_value(), a.picture.has_value()) << c.what;
    }
    // A picture named against the current folder is taken as the command line means it.
    VideoArgs a = args(folder / "my_song.mid");
    // A path relative to the process's current folder, as a user would type it. It is not relative
    // to the song's folder.
    a.picture = fs::relative(folder / "red.png", fs::current_path());
    auto look = tarnvik::video::look_of(a, "Bellowyn");
    ASSERT_TRUE(look && tarnvik::video::picture_of(a, *look));
    // The look keeps the picture as an absolute path, so later changes of folder cannot change
    // which file it names.
    ASSERT_TRUE(look->picture && look->picture->is_absolute());
    // equivalent compares file identity, so the absolute path need not be spelled the way `folder`
    // is.
    EXPECT_TRUE(fs::equivalent(*look->picture, folder / "red.png"));
}

// Each refused case must return 2 with its own sentence, write nothing on `out`, leave only the
// song in the folder and leave the song's bytes unchanged.
TEST_F(VideoCommand, RefusalsComeBeforeAnyWork) {
    const fs::path input = song();
    const std::string kept = slurp(input);
    struct Case {
        const char* what;
        std::function<void(VideoArgs&)> change;
        int status;
        std::string err;
    };
    // The last three cases name p.png, which never exists. Their expected sentences show that the
    // picture-look word and the note colour are checked before the picture file is looked for.
    const std::vector<Case> cases = {
        {"theme", [](VideoArgs& a) { a.theme = "blue"; }, 2, "error: no theme \"blue\": quillo, warm or light\n"},
        {"empty output", [](VideoArgs& a) { a.output = fs::path(); }, 2,
         "error: cannot make an empty path absolute\n"},
        {"output is the song", [&](VideoArgs& a) { a.output = input; }, 2,
         "error: " + input.string() + ": would overwrite the input\n"},
        {"picture", [&](VideoArgs& a) { a.picture = folder / "p.png"; }, 2,
         "error: The background picture p.png isn't there any more.\n"},
        {"picture look", [&](VideoArgs& a) { a.picture = folder / "p.png", a.picture_look = ""; }, 2,
         "error: no picture look \"\": as-is, dimmed or blurred\n"},
        {"note colour", [&](VideoArgs& a) { a.picture = folder / "p.png", a.note_color = "red"; }, 2,
         "error: The video's note color must be colors or #RRGGBB, not \u201cred\u201d.\n"},
    };
    for (const Case& c : cases) {
        VideoArgs a = args(input);
        c.change(a);
        err.str("");
        EXPECT_EQ(run(std::move(a)), c.status) << c.what;
        EXPECT_EQ(err.str(), c.err) << c.what;
        EXPECT_EQ(out.str(), "") << c.what;
        // No output, work file or picture is created by a refusal: the folder holds the song
        // alone.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"my_song.mid"}) << c.what;
        EXPECT_EQ(slurp(input), kept) << c.what;
    }
}

// The song's checks come before the picture is opened: a song the job would
// refuse is refused with its own sentence, though the picture is refused too.
TEST_F(VideoCommand, TheSongIsCheckedBeforeThePicture) {
    // Each case writes its song as checked.mid, replacing the last one, and names the missing
    // gone.png. Only the song's own refusal or, for a valid song, the picture's refusal may
    // appear.
    struct Case {
        const char* what;
        double length;
        std::string err;
    };
    // 1800.25 s is just over 30 minutes, which the sentence gives as 30:01. Length 0 leaves only
    // the sustain event, so no notes.
    const Case cases[] = {
        {"too long", 1800.25, "error: This song is 30:01 long; a video can be at most 30 minutes.\n"},
        {"no notes", 0.0, "error: This MIDI file has no notes, so there's nothing to make a video of.\n"},
        {"a song that may be made", 0.5, "error: The background picture gone.png isn't there any more.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoArgs a = args(song(c.length, "checked.mid"));
        a.picture = folder / "gone.png";
        a.output = folder / "checked.mp4";
        err.str("");
        EXPECT_EQ(run(std::move(a)), 2);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(out.str(), "");
        // Neither checked.mp4 nor a work file appears, and my_song.mid is never written in this
        // test.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"checked.mid"});
    }
}

TEST_F(VideoCommand, MakesTheVideoIntoANewFolderUnderTheNameGiven) {
    // The song named against the current folder, as on a command line.
    const fs::path input = fs::relative(song(0.5), fs::current_path());
    ASSERT_TRUE(input.is_relative()) << input;
    VideoArgs a = args(input);
    // Neither "new" nor "deeper" exists before the run, so the command has to create both.
    const fs::path output = folder / "new" / "deeper" / "clip.mp4";
    a.output = output;
    ASSERT_EQ(run(std::move(a)), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    // A 0.5 s song is reported as a 2.5 s video.
    expect_result_line(out.str(), output.string(), "2.5");
    // Only the video is left in its new folder, with no work file beside it.
    EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"clip.mp4"});
    EXPECT_GT(fs::file_size(output), 1000u);
}

// --output keeps the whole-file writer's rule, as render does: a FIFO stays a
// FIFO and receives the finished video, the job working in the user's videos
// folder; a link stays a link and its target (made when dangling) becomes the
// video, the job working beside it; the picture, like the song, is an input the
// video may not replace, by its path or through a link, nor through a link
// re-pointed at it while the job runs. A folder link re-pointed while the job
// runs fails the job: the video leaves the folder its work file was made in as
// it was and touches nothing in the other. Each case leaves no work file anywhere.
TEST_F(VideoCommand, TheOutputKeepsWhatStandsThereAndNeverReplacesThePicture) {
    namespace files = tarnvik::video::picture_files;
    // One 0.5 s song serves every case. HOME is pointed at a private folder so that the videos
    // folder the FIFO case works in is the test's own.
    const fs::path input = song(0.5);
    const fs::path home = folder / "home";
    fs::create_directories(home / "Documents");
    const fs::path videos = home / "Documents" / "videos";
    std::map<std::string, std::optional<std::string>> saved;
    // HOME and XDG_CONFIG_HOME are saved here and restored after the last case, so later tests see
    // the environment they started with.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    const fs::path out_folder = folder / "out";
    fs::create_directories(out_folder);
    files::write_bytes(out_folder / "me.png", files::png_bytes(files::Rgba8::flat(40, 30, {255, 0, 0})));
    const std::string picture = slurp(out_folder / "me.png");
    // An MP4 file begins with a box whose type "ftyp" sits at bytes 4 to 7. Over 1000 bytes rules
    // out a stub.
    const auto is_video = [](const std::string& bytes) { return bytes.size() > 1000 && bytes.substr(4, 4) == "ftyp"; };

    struct Case {
        const char* what;
        std::function<void()> make;    // what stands at the output before the run
        const char* output;            // in out_folder
        int status;
        std::function<void()> check;   // after the run
        std::vector<std::string> left; // out_folder's names after the run
        bool picture = false;          // refused as the picture before any work
        std::function<void()> during = {};  // once the frames are made, before the video is finished
        const char* failure = "would overwrite the input";  // the saving's reason, with `during`
    };
    // The bytes planted in the folder a link comes to name. Finding them unchanged shows the job
    // neither wrote nor removed that file.
    const std::string kept_here = "a user's file";
    // Filled by the reader thread with everything the job wrote into the FIFO.
    std::string from_fifo;
    // Started only by the FIFO case, and joined right after that case's run.
    std::thread reader;
    const std::vector<Case> cases = {
        {"a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((out_folder / "f.mp4").c_str(), 0600), 0);
             // slurp's open blocks until the job opens the FIFO for writing, then reads until the
             // job closes it.
             reader = std::thread([&, path = out_folder / "f.mp4"] { from_fifo = slurp(path); });
         },
         "f.mp4", 0,
         [&] {
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out_folder / "f.mp4")));
             EXPECT_TRUE(is_video(from_fifo)) << from_fifo.size();
             // After a FIFO output, no work file is left in the videos folder, where the job
             // works.
             EXPECT_EQ(names_in(videos), std::vector<std::string>{}) << "the job worked in the videos folder";
         },
         {"f.mp4", "me.png"}},
        {"a link",
         [&] {
             std::ofstream(out_folder / "victim") << "keep";
             // A relative target, resolved against out_folder, so the link names
             // out_folder/victim.
             fs::create_symlink("victim", out_folder / "l.mp4");
         },
         "l.mp4", 0,
         [&] {
             ASSERT_TRUE(fs::is_symlink(out_folder / "l.mp4"));
             // The link itself is neither replaced nor re-pointed; the video goes into its target.
             EXPECT_EQ(fs::read_symlink(out_folder / "l.mp4"), "victim");
             EXPECT_TRUE(is_video(slurp(out_folder / "victim")));
         },
         {"l.mp4", "me.png", "victim"}},
        {"a dangling link", [&] { fs::create_symlink("made.mp4", out_folder / "d.mp4"); }, "d.mp4", 0,
         [&] {
             // The link is kept and the file it named, absent before the run, now holds the video.
             ASSERT_TRUE(fs::is_symlink(out_folder / "d.mp4"));
             EXPECT_TRUE(is_video(slurp(out_folder / "made.mp4")));
         },
         {"d.mp4", "made.mp4", "me.png"}},
        {"the picture", [] {}, "me.png", 2, [] {}, {"me.png"}, true},
        {"a link to the picture", [&] { fs::create_symlink("me.png", out_folder / "p.mp4"); }, "p.mp4", 2, [] {},
         {"me.png", "p.mp4"}, true},
        {"a link re-pointed at the picture during the job",
         [&] {
             std::ofstream(out_folder / "victim") << "keep";
             // The link starts at an ordinary file. The `during` step re-points it at the picture
             // once the frames are made, so only the final save can notice.
             fs::create_symlink("victim", out_folder / "r.mp4");
         },
         "r.mp4", 2,
         [&] {
             // The link still points where the test re-pointed it, and its first target kept
             // "keep": the refused save wrote into neither.
             EXPECT_EQ(fs::read_symlink(out_folder / "r.mp4"), "me.png");
             EXPECT_EQ(slurp(out_folder / "victim"), "keep");
         },
         {"me.png", "r.mp4", "victim"}, false,
         [&] {
             // Removed and made anew, so the name points at the picture before the video is
             // finished.
             fs::remove(out_folder / "r.mp4");
             fs::create_symlink("me.png", out_folder / "r.mp4");
         }},
        {"a folder link re-pointed during the job",
         [&] {
             fs::create_directories(out_folder / "a");
             fs::create_directories(out_folder / "b");
             // dir starts as a link to `a`. The work file for dir/x.mp4 therefore lands in `a`.
             fs::create_symlink("a", out_folder / "dir");
         },
         "dir/x.mp4", 2,
         [&] {
             // The work file made in `a` is gone, and the single planted file in `b` still holds
             // kept_here.
             EXPECT_EQ(names_in(out_folder / "a"), std::vector<std::string>{});
             const std::vector<std::string> planted = names_in(out_folder / "b");
             EXPECT_EQ(planted.size(), 1u);
             for (const std::string& name : planted) EXPECT_EQ(slurp(out_folder / "b" / name), kept_here) << name;
         },
         {"a", "b", "dir", "me.png"}, false,
         [&] {
             // A file of the work file's name in the folder the link comes to name.
             for (const std::string& name : names_in(out_folder / "a"))
                 std::ofstream(out_folder / "b" / name) << kept_here;
             // After planting, dir is re-pointed at `b`, so the work file's name now resolves to
             // the planted file.
             fs::remove(out_folder / "dir");
             fs::create_symlink("b", out_folder / "dir");
         },
         "its folder changed while the video was made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything but the picture is cleared, so each case starts from the picture alone,
        // whatever the last one left.
        for (const auto& entry : fs::directory_iterator(out_folder))
            if (entry.path().filename() != "me.png") fs::remove_all(entry.path());
        c.make();
        VideoArgs a = args(input);
        a.picture = out_folder / "me.png";
        a.output = out_folder / c.output;
        out.str("");
        err.str("");
        tarnvik::video::make::TestSettings test;
        // An empty `during` leaves before_finish empty for the cases that need no change mid-job.
        test.before_finish = c.during;
        const int status = tarnvik::video::run(std::move(a), {out, err}, std::move(test));
        // Only the FIFO case's thread is joinable here. Once joined, later cases skip this step.
        if (reader.joinable()) {
            // Should the job never have opened the FIFO, this lets the reader go.
            const int fd = ::open((out_folder / "f.mp4").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            reader.join();
        }
        EXPECT_EQ(status, c.status) << err.str();
        // The sentence depends on when the refusal came: before any work, at the save after
        // `during`, or no refusal with a result line.
        if (c.picture) {
            EXPECT_EQ(err.str(), "error: " + (out_folder / c.output).string() + ": would overwrite the input\n");
            EXPECT_EQ(out.str(), "");
        } else if (c.during) {
            EXPECT_EQ(err.str(), "error: The video couldn't be saved (" + (out_folder / c.output).string() + ": " +
                                     c.failure + ").\n");
            EXPECT_EQ(out.str(), "");
        } else {
            EXPECT_EQ(err.str(), "");
            expect_result_line(out.str(), (out_folder / c.output).string(), "2.5");
        }
        c.check();
        EXPECT_EQ(names_in(out_folder), c.left);
        // Every case ends with the picture's bytes exactly as written.
        EXPECT_EQ(slurp(out_folder / "me.png"), picture) << "the picture is untouched";
    }
    // Restores each saved variable, and unsets those that were absent before.
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

TEST_F(VideoCommand, WithoutAnOutputTheVideoGoesToTheVideosFolder) {
    // The same save and restore as above, around a run with HOME pointed at a folder holding
    // Documents.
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
    // Asked while the test's HOME is still set, the same environment the run saw.
    const auto documents = tarnvik::documents_folder();
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ASSERT_EQ(status, 0) << err.str();
    ASSERT_TRUE(documents);
    // The default name is the song's stem, an underscore, local_date() and ".mp4".
    const fs::path made = *documents / "videos" / ("my_song_" + tarnvik::video::make::local_date() + ".mp4");
    expect_result_line(out.str(), made.string(), "2.5");
    EXPECT_TRUE(fs::exists(made));
}

TEST_F(VideoCommand, ASignalCancelsTheVideoAndLeavesNothing) {
    if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
    // A 20 s song, so the tool is still working when the signal comes.
    const fs::path input = song(20.0, "long.mid");
    struct Case {
        int signal;
        int status;
    };
    // 130 and 143 are 128 plus the numbers of SIGINT and SIGTERM. The tool must exit with them
    // itself, which is why WIFEXITED is asserted below.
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
        // Only the error stream goes to a file. The tool's standard output is this test program's
        // own.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so argv[0] is the tool's full path.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Once the work file is there, the job is in its sound or its frames.
        bool working = false;
        // Waits up to 3000 × 10 ms, that is 30 s, for the ".mp4.part" work file. The error_code
        // keeps a not-yet-made folder from throwing.
        for (int i = 0; i < 3000 && !working; ++i) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(where, ignored))
                working = working || entry.path().string().ends_with(".mp4.part");
            if (!working) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A further 200 ms pause, so the signal lands while the job is in progress rather than at
        // the moment the work file appears.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, c.signal);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        // Checked only after waitpid, so the child is always reaped even if no work file was seen.
        EXPECT_TRUE(working) << c.signal;
        ASSERT_TRUE(WIFEXITED(raw)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.signal;
        EXPECT_EQ(slurp(err_path), "error: The video was cancelled. Nothing was saved.\n") << c.signal;
        // The output folder is left empty: neither the video nor its work file remains.
        EXPECT_EQ(names_in(where), std::vector<std::string>{}) << c.signal;
    }
}

// Whether `bytes` are a whole MP4 file: top-level boxes end to end up to the
// last byte, the index among them (the encoder writes it last).
bool whole_mp4(const std::string& bytes) {
    // Each top-level box starts with a 4-byte big-endian size and a 4-byte type. A size of 1 means
    // the true size is in the 8 bytes after the type.
    std::size_t at = 0;
    bool index = false;
    const auto number = [&](std::size_t from, int n) {
        std::uint64_t value = 0;
        // Big-endian: bytes 00 00 03 E8 give 1000.
        for (int i = 0; i < n; ++i) value = value << 8 | static_cast<unsigned char>(bytes[from + i]);
        return value;
    };
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = number(at, 4);
        // When the 64-bit size would run past the end, size stays 1 and is refused on the next
        // line.
        if (size == 1 && at + 16 <= bytes.size()) size = number(at + 8, 8);
        // A size below 8, 0 included, or one past the last byte means the boxes do not tile the
        // file.
        if (size < 8 || size > bytes.size() - at) return false;
        index = index || bytes.compare(at + 4, 4, "moov") == 0;
        at += size;
    }
    // Boxes of 32 and 1000 bytes in a 1032-byte string end exactly at the end. Any leftover tail
    // under 8 bytes makes `at` fall short and fails.
    return index && at == bytes.size();
}

// The built tool with a reader that leaves early or never comes: a pipe or
// FIFO whose reader left fails the save (status 2, the save's sentence, no
// work file) instead of killing the tool; a cancel while the finished video
// waits for a FIFO's reader is a cancel; a listing whose reader left ends
// quietly with status 0.
TEST_F(VideoCommand, AReaderThatLeavesOrNeverComesEndsTheCommandCleanly) {
    if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
    // A 3 s song, long enough that the video cannot all fit into the 4096-byte pipe buffer.
    const fs::path input = song(3.0);
    const fs::path home = folder / "home";
    fs::create_directories(home / "Documents");
    // The work files under the tool's home (its videos folder is the edition's).
    const auto work_files = [&home] {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(home, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->path().string().ends_with(".part")) found.push_back(it->path());
        return found;
    };
    const fs::path fifo = folder / "fifo.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The tool gets HOME set to the test's home with every XDG_ variable dropped, so its folders
    // resolve under that home. The rest of the environment is passed on.
    std::vector<std::string> environment{"HOME=" + home.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) environment.emplace_back(entry);
    }

    // Reads a few bytes once the tool has written, then leaves (the reader is
    // made before the tool starts, with the smallest buffer, so the tool cannot
    // have written everything before that).
    const auto read_then_leave = [](int fd) {
        // Blocks until the tool's first bytes arrive, retrying when a signal interrupts the wait.
        pollfd ready{fd, POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char some[1000];
        // Up to 1000 bytes, or until end of file or an error. Closing afterwards makes the tool's
        // later writes fail with a broken pipe, as the expected sentences show.
        for (std::size_t got = 0; got < sizeof some;) {
            const ssize_t n = ::read(fd, some + got, sizeof some - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    };
    // The tool's standard output: a file, a pipe read by the peer, a pipe
    // already closed; or a file, and the FIFO read by the peer.
    enum class Out { File, Pipe, ClosedPipe, FifoRead };
    struct Case {
        const char* what;
        std::vector<std::string> words;  // after the tool's name
        Out out;
        std::function<void(int reader, pid_t tool)> peer;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"video into a FIFO whose reader leaves",
         {"video", input.string(), "--output", fifo.string(), "--software", "-q", "draft"}, Out::FifoRead,
         [&](int reader, pid_t) { read_then_leave(reader); }, 2, "error: The video couldn't be saved (" + fifo.string() + ": Broken pipe).\n"},
        {"video into the standard output, a pipe whose reader leaves",
         {"video", input.string(), "--output", "/dev/stdout", "--software", "-q", "draft"}, Out::Pipe,
         [&](int reader, pid_t) { read_then_leave(reader); }, 2,
         "error: The video couldn't be saved (/dev/stdout: Broken pipe).\n"},
        {"render into a pipe whose reader leaves",
         {"render", input.string(), "--output", "/dev/stdout", "-q", "draft"}, Out::Pipe,
         [&](int reader, pid_t) { read_then_leave(reader); }, 2, "error: cannot write /dev/stdout: Broken pipe\n"},
        {"video into a FIFO nobody reads, cancelled while it waits",
         {"video", input.string(), "--output", fifo.string(), "--software", "-q", "draft"}, Out::File,
         [&](int, pid_t tool) {
             // The work file whole: the encoder is done and the job waits for a reader.
             for (bool waiting = false; !waiting;) {
                 // A whole MP4 among the work files means the encoder has finished and the job is
                 // waiting for a FIFO reader that never comes.
                 for (const fs::path& work : work_files()) waiting = waiting || whole_mp4(slurp(work));
                 if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 siginfo_t ended{};
                 // WNOWAIT looks at the tool's exit without reaping it, so the waitpid below still
                 // collects its status.
                 if (!waiting && ::waitid(P_PID, static_cast<id_t>(tool), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     ended.si_pid == tool)
                     return;  // it ended on its own: the checks say how
             }
             ::kill(tool, SIGTERM);
         },
         143, "error: The video was cancelled. Nothing was saved.\n"},
        {"a listing whose reader left", {"params"}, Out::ClosedPipe, [](int, pid_t) {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string err_path = (folder / "err").string();
        const std::string out_path = (folder / "out").string();
        std::vector<std::string> words{tool().string()};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Both ends stay -1 when the case has no pipe and no FIFO reader. The peer then receives
        // -1.
        int ends[2] = {-1, -1};  // the peer's reading end, the tool's writing end
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (c.out == Out::File || c.out == Out::FifoRead) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Opening a FIFO's read end with O_NONBLOCK returns at once even with no writer. The
            // peer is thus waiting before the tool starts.
            if (c.out == Out::FifoRead) ends[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            // dup2 in the child gives the tool its standard output without close-on-exec, while
            // the pipe's original descriptors close at exec.
            posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
            // For the listing case, the read end is closed before the tool starts, so its first
            // write meets a pipe with no reader.
            if (c.out == Out::ClosedPipe) ::close(std::exchange(ends[0], -1));  // gone before anything is written
        }
        // Shrinks the reader's buffer to 4096 bytes, so the tool blocks on writing long before the
        // video is all out.
        if (ends[0] >= 0) ::fcntl(ends[0], F_SETPIPE_SZ, 4096);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The test's copy of the write end is closed, so the tool holds the only writer and the
        // reader's end sees end of file when the tool exits.
        if (ends[1] >= 0) ::close(ends[1]);
        // The peer runs beside the wait below and gets the read end, or -1, with the tool's pid.
        std::thread peer([&] { c.peer(ends[0], pid); });
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        // A peer still waiting for the tool to open the FIFO is let go: a writer came and went.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        peer.join();
        // The message gives the signal number when the tool was killed, and 0 otherwise.
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        EXPECT_EQ(slurp(err_path), c.err);
        // No work file is left anywhere under the test's home, whichever way the case ended.
        EXPECT_EQ(work_files(), std::vector<fs::path>{}) << "no work file is left";
        // The FIFO is still a FIFO, not replaced by an ordinary file.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    }
}

}  // namespace
