// The video job's roads, on short songs (a video of 2.5 s or so) and a burst
// engine, so that each real encode stays within a second or two; the names and
// the sweep of left-behind work files on plain folders.
#include "tarnvik/video/make.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "picture_files.hpp"
#include "support/test_engines.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/video/hand_picture.hpp"
#include "tarnvik/video/work_files.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::video::make {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// An engine that cancels the job as its sound begins: every step before the
// sound runs, and the job ends there cheaply.
EngineFactory cancelled_at_sound(Watch& watch) {
    return [&watch](double) -> BuiltEngine {
        watch.cancel.store(true);
        return std::make_unique<tarnvik::testing::BurstEngine>();
    };
}

class VideoJobFolder : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"video-job"};
    fs::path folder = scratch.path();

    // A song of three notes whose last event (its length) is at `length` seconds.
    fs::path song(double length = 0.5, const std::string& name = "song.mid") {
        std::vector<Event> events;
        for (int i = 0; i < 3; ++i) {
            const double at = std::min(0.1 * i, length);
            events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(60 + 4 * i), 100}, at, 0});
            events.push_back({EventKind::NoteOff{static_cast<std::uint8_t>(60 + 4 * i)}, i == 2 ? length : at + 0.1, 0});
        }
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    }

    // A job of `midi` into folder/videos, without the end card (a 2 s tail).
    Job job(const fs::path& midi) {
        Job j;
        j.midi = midi;
        j.folder = folder / "videos";
        j.engine = [this](double) -> BuiltEngine {
            ++engines;
            return std::make_unique<tarnvik::testing::BurstEngine>();
        };
        j.look.title = "Song";
        j.look.card = false;
        return j;
    }

    // Every name in the videos folder.
    std::vector<std::string> videos_folder() const { return tarnvik::testing::names_in(folder / "videos"); }

    std::string dated(const std::string& rest) const { return "Song_" + local_date() + rest; }

    std::atomic<int> engines{0};
};

// Sets a file's last-write time `age_s` seconds before now.
void set_age_s(const fs::path& path, double age_s) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ns = static_cast<std::int64_t>(age_s * 1e9);
    std::int64_t when = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - ns;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when / 1'000'000'000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(when % 1'000'000'000);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void job_test_file(const fs::path& path) { std::ofstream(path) << "x"; }

// [section] names

using VideoNames = VideoJobFolder;

TEST_F(VideoNames, TheFirstFreeNameOfTheTitleAndDate) {
    struct Case {
        const char* title;
        std::vector<std::string> present;  // files, or folders when ending in "/"
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Für Elise (take 2)", {}, "Für_Elise_take_2_2024-03-07.mp4"},
        {"Für Elise (take 2)", {"Für_Elise_take_2_2024-03-07.mp4"}, "Für_Elise_take_2_2024-03-07_2.mp4"},
        {"Für Elise (take 2)",
         {"Für_Elise_take_2_2024-03-07.mp4", "Für_Elise_take_2_2024-03-07_2.mp4"},
         "Für_Elise_take_2_2024-03-07_3.mp4"},
        // A folder of the name is taken as well as a file.
        {"a", {"a_2024-03-07.mp4/"}, "a_2024-03-07_2.mp4"},
        // So is a name whose work file another job made.
        {"a", {"a_2024-03-07.mp4.part"}, "a_2024-03-07_2.mp4"},
        {"?!. ()", {}, "__2024-03-07.mp4"},
        {"?!.()", {}, "video_2024-03-07.mp4"},
        {"", {}, "video_2024-03-07.mp4"},
        {"a  b\tc", {}, "a__bc_2024-03-07.mp4"},
        {"Ωμέγα-３_x", {}, "Ωμέγα-３_x_2024-03-07.mp4"},
        // Where a take's name keeps less: a video keeps every kind of number and
        // the marks of a script's letters.
        {"x²", {}, "x²_2024-03-07.mp4"},
        {"Ⅻ", {}, "Ⅻ_2024-03-07.mp4"},
        {"हि", {}, "हि_2024-03-07.mp4"},
        {"x\xff" "y", {}, "xy_2024-03-07.mp4"},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& name : c.present) {
            if (name.ends_with('/'))
                fs::create_directories(folder / name);
            else
                job_test_file(folder / name);
        }
        const auto claimed = claim_name(folder, c.title, "2024-03-07");
        ASSERT_TRUE(claimed) << c.title << ": " << std::strerror(claimed.error());
        EXPECT_EQ(claimed->name.path, folder / c.expected) << c.title;
        EXPECT_EQ(claimed->work.path(), folder / (std::string(c.expected) + ".part")) << c.title;
    }
}

TEST_F(VideoNames, ALongTitleIsCutAtACharacterAndItsFilesFit) {
    std::string title;
    for (int i = 0; i < 300; ++i) title += "é";  // 600 bytes
    const std::string stem = stem_of(title);
    EXPECT_EQ(stem.size(), 214u);  // 107 whole characters
    EXPECT_EQ(stem, title.substr(0, 214));
    // The longest names the job makes beside it: a numbered work file and the writer's copy.
    const fs::path video = candidate(folder, stem + "_2024-03-07", 99);
    auto work = WorkFile::create(work_name(video));
    ASSERT_TRUE(work) << std::strerror(work.error());
    std::ofstream(fs::path(video.string() + ".4194304-4194304.part")) << "x";
    EXPECT_TRUE(fs::exists(video.string() + ".4194304-4194304.part"));

    const std::string odd = std::string(213, 'a') + "é";  // the last character would end past 214
    EXPECT_EQ(stem_of(odd), std::string(213, 'a'));
}

// [section] the sweep

using VideoSweep = VideoJobFolder;

TEST_F(VideoSweep, DeletesOnlyTheJobsOwnWorkFilesLeftBehind) {
    struct Case {
        const char* name;
        double age_s;
        bool goes;
    };
    const Case cases[] = {
        {"a_2024-03-07.mp4.part", 120.0, false},
        {"b_2024-03-07.mp4.part", 121.0, true},
        {"c_2024-03-07.mp4.part", 5000.0, true},
        {"d_2024-03-07.mp4.part", -600.0, false},  // written in the future
        {"e_2024-03-07.mp4.1234-1240.part", 121.0, true},
        {"f_2024-03-07.mp4.1234-1240.part", 60.0, false},
        {"song_2026-12-17_2.mp4.part", 5000.0, true},
        {"song_2026-12-17_12.mp4.9-9.part", 5000.0, true},
        {"Ωμέγα-３_x_2026-12-17.mp4.part", 5000.0, true},
        {"notes.part", 5000.0, false},
        {"song.flac.1234-1240.part", 5000.0, false},  // a render's copy: not the job's
        {"a.mp4.x-1.part", 5000.0, false},
        {"a.mp4", 5000.0, false},
        {"download.part2", 5000.0, false},
        // Names of the work file's shape that the job never gives: a browser's
        // paused download, another program's work.
        {"movie.mp4.part", 5000.0, false},
        {"movie.mp4.1234-1240.part", 5000.0, false},
        {"_2026-12-17.mp4.part", 5000.0, false},           // no stem
        {"my clip_2026-12-17.mp4.part", 5000.0, false},    // a space the job writes as "_"
        {"clip (1)_2026-12-17.mp4.part", 5000.0, false},
        {"song_2026-12-17_02.mp4.part", 5000.0, false},    // a number the job writes as "2"
        {"song_2026-12-17_.mp4.part", 5000.0, false},
        {"song_17-12-2026.mp4.part", 5000.0, false},
        {"song_2026-12-17.mov.part", 5000.0, false},
        {"song_2026-12-17.mp4.1234.part", 5000.0, false},
    };
    for (const Case& c : cases) {
        job_test_file(folder / c.name);
        set_age_s(folder / c.name, c.age_s);
    }
    // A folder of the shape, and a work file a running job holds.
    fs::create_directories(folder / "g_2024-03-07.mp4.part");
    set_age_s(folder / "g_2024-03-07.mp4.part", 5000.0);
    auto created = WorkFile::create(folder / "h_2024-03-07.mp4.part");
    ASSERT_TRUE(created);
    std::optional<WorkFile> held(std::move(*created));
    set_age_s(held->path(), 5000.0);

    EXPECT_EQ(sweep_work_files(folder), 6u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.goes) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / "g_2024-03-07.mp4.part"));
    EXPECT_TRUE(fs::exists(held->path()));
    const fs::path held_path = held->path();
    held.reset();  // the job ends: its work file goes with it
    EXPECT_FALSE(fs::exists(held_path));
    EXPECT_EQ(sweep_work_files(folder / "missing"), 0u);
}

// A job sweeps only the program's own videos folder, and there only the
// names it gives its work files: a folder that is not the program's alone (the
// videos folder a link to downloads, the companion's videos folder in another
// program's Documents folder) keeps a browser's paused download, and the
// folder of an output the user names keeps even a file of the job's own shape.
// The job is cancelled at its sound, after the sweep.
TEST_F(VideoSweep, AJobSweepsOnlyTheProgramsOwnVideosFolder) {
    struct Case {
        const char* what;
        fs::path work_folder;
        std::optional<fs::path> linked_to;  // the work folder is a link to this one
        std::optional<fs::path> output;
        const char* foreign;
        bool swept;  // whether the job's own left work file goes
    };
    const Case cases[] = {
        {"the videos folder", folder / "videos", std::nullopt, std::nullopt, "movie.mp4.part", true},
        {"a videos folder linked to downloads", folder / "Documents" / "Bellowyn" / "videos", folder / "Downloads",
         std::nullopt, "movie.mp4.part", true},
        {"the companion's videos folder", folder / "Documents" / "Scribbane" / "videos", std::nullopt, std::nullopt,
         "holiday.mp4.part", true},
        {"an output's folder", folder / "downloads", std::nullopt, folder / "downloads" / "clip.mp4",
         "movie.mp4.part", false},
    };
    const fs::path midi = song(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.linked_to) {
            fs::create_directories(*c.linked_to);
            fs::create_directories(c.work_folder.parent_path());
            fs::create_directory_symlink(*c.linked_to, c.work_folder);
        }
        fs::create_directories(c.work_folder);
        const fs::path download = c.work_folder / c.foreign;
        const fs::path left = c.work_folder / "song_2026-12-17.mp4.part";
        for (const fs::path& file : {download, left}) {
            job_test_file(file);
            set_age_s(file, 2 * 86400.0);
        }
        Watch watch;
        Job j = job(midi);
        j.folder = c.work_folder;
        j.output = c.output;
        j.engine = cancelled_at_sound(watch);
        auto made = make(std::move(j), watch);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), CANCELLED);
        EXPECT_TRUE(fs::exists(download));
        EXPECT_EQ(fs::exists(left), !c.swept);
    }
}

TEST(VideoSpace, TheNeedIsTheEncodersRateWithRoomToCopyPlusFiftyMegabytes) {
    EXPECT_EQ(space_needed(10.0), 24'576'000u + 50'000'000u);
    EXPECT_EQ(space_needed(0.0), 50'000'000u);
    EXPECT_EQ(space_needed(-5.0), 50'000'000u);
    EXPECT_EQ(space_needed(1e300), UINT64_MAX);
}

// [section] the job's roads

using VideoJob = VideoJobFolder;

TEST_F(VideoJob, RefusalsBeforeTheSoundLeaveNothing) {
    const fs::path ok = song(0.5);
    job_test_file(folder / "a file");
    std::ofstream(folder / "not.mid") << "RIFF, not a song";
    for (const auto& [name, at] : {std::pair{"quiet.mid", 1.0}, std::pair{"quiet thirty.mid", 1800.0},
                                   std::pair{"quiet 29-58.mid", 1798.0}}) {
        std::vector<Event> quiet{{EventKind::Sustain{127}, at, 0}};
        const auto bytes = tarnvik_core::midi::to_smf(quiet);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path long_song = song(1800.0 + 1.0 / 960.0, "long.mid");  // 30:00 and a hair
    const std::uint64_t need = space_needed(2.5);
    // A progressive photo of ten scans and 64 blocks, which reads as it is
    // (the house's budget is the work of 50 scans at the size limit), refused
    // under a budget of nine of its scans.
    const fs::path progressive = folder / "progressive.jpg";
    picture_files::write_bytes(progressive, picture_files::jpeg_bytes(picture_files::Rgba8::flat(64, 64, {200, 90, 30}),
                                                                      {.progressive = true}));
    ASSERT_TRUE(hand::small_picture(progressive).has_value());
    struct Case {
        const char* what;
        fs::path midi;
        fs::path folder;
        std::optional<std::uint64_t> free;
        std::string starts;
        bool card = false;
        std::optional<fs::path> picture{};
        std::optional<std::uint64_t> most_scan_blocks{};
    };
    const std::vector<Case> cases = {
        {"missing", folder / "missing.mid", folder / "videos", {},
         "The MIDI file couldn't be read (No such file or directory)."},
        {"not MIDI", folder / "not.mid", folder / "videos", {}, "This isn't a MIDI file that can be read ("},
        {"no notes", folder / "quiet.mid", folder / "videos", {},
         "This MIDI file has no notes, so there's nothing to make a video of."},
        // The song's own length is bounded and stated, whatever tail the video adds.
        {"long", long_song, folder / "videos", {}, "This song is 30:01 long; a video can be at most 30 minutes."},
        {"long with the end card", long_song, folder / "videos", {},
         "This song is 30:01 long; a video can be at most 30 minutes.", true},
        // A song of exactly 30 minutes, or of 29:58 with the end card's 3.5 s, passes to the next check.
        {"thirty minutes", folder / "quiet thirty.mid", folder / "videos", {},
         "This MIDI file has no notes, so there's nothing to make a video of."},
        {"29:58 with the end card", folder / "quiet 29-58.mid", folder / "videos", {},
         "This MIDI file has no notes, so there's nothing to make a video of.", true},
        {"folder is a file", ok, folder / "a file" / "videos", {},
         "The videos folder " + (folder / "a file" / "videos").string() + " couldn't be made ("},
        {"folder is a file itself", ok, folder / "a file", {},
         "The videos folder " + (folder / "a file").string() + " couldn't be made ("},
        {"a byte short", ok, folder / "videos", need - 1,
         "There isn't enough free space on the drive for this video: it needs about " +
             std::to_string(need / 1'000'000) + " MB, and " + std::to_string((need - 1) / 1'000'000) + " MB is free."},
        {"a picture's scans past their budget", ok, folder / "videos", {},
         "The background picture progressive.jpg couldn't be read. Choose a JPEG or PNG photo.", false, progressive,
         64 * 9},
    };
    for (const Case& c : cases) {
        Job j = job(c.midi);
        j.folder = c.folder;
        j.test.free_space = c.free;
        j.test.most_scan_blocks = c.most_scan_blocks;
        j.look.card = c.card;
        j.look.picture = c.picture;
        Watch watch;
        auto made = make(std::move(j), watch);
        ASSERT_FALSE(made) << c.what;
        EXPECT_TRUE(made.error().starts_with(c.starts)) << c.what << ": " << made.error();
        EXPECT_EQ(engines.load(), 0) << c.what;
        for (const std::string& name : videos_folder()) ADD_FAILURE() << c.what << " left " << name;
    }
}

// Space exactly as needed passes: the job goes on to the sound (where a
// cancel ends it cheaply).
TEST_F(VideoJob, SpaceExactlyAsNeededPasses) {
    Watch watch;
    Job j = job(song(0.5));
    j.test.free_space = space_needed(2.5);
    j.engine = cancelled_at_sound(watch);
    auto made = make(std::move(j), watch);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), CANCELLED);
    EXPECT_EQ(videos_folder(), std::vector<std::string>{});
}

TEST_F(VideoJob, MakesTheVideoUnderItsNameAndLeavesNoWorkFile) {
    const fs::path midi = song(0.5);
    fs::create_directories(folder / "videos");
    // Another job's work file of the first name (fresh, locked or not: not left behind),
    // a work file a crash left long ago, and someone else's partial download.
    job_test_file(folder / "videos" / dated(".mp4.part"));
    job_test_file(folder / "videos" / "Old_2020-01-01.mp4.part");
    set_age_s(folder / "videos" / "Old_2020-01-01.mp4.part", 600.0);
    job_test_file(folder / "videos" / "notes.part");
    set_age_s(folder / "videos" / "notes.part", 600.0);

    Watch watch;
    const auto before = std::chrono::steady_clock::now();
    auto made = make(job(midi), watch);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path, fs::absolute(folder / "videos" / dated("_2.mp4")));
    EXPECT_FALSE(made->software);
    EXPECT_DOUBLE_EQ(made->seconds, 0.5 + 2.0);
    EXPECT_GT(made->took, 0.0);
    EXPECT_LE(made->took, took);
    EXPECT_FALSE(made->level.empty());
    EXPECT_EQ(watch.permille.load(), 1000u);
    EXPECT_EQ(engines.load(), 1);
    EXPECT_GT(fs::file_size(made->path), 1000u);
    EXPECT_EQ(videos_folder(), (std::vector<std::string>{dated(".mp4.part"), dated("_2.mp4"), "notes.part"}));
}

TEST_F(VideoJob, AFailedEncodeOnTheHardwareIsMadeAgainOnTheSystemsOwn) {
    const fs::path midi = song(0.5);
    struct Case {
        bool hardware;
        bool made;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        Job j = job(midi);
        j.hardware = c.hardware;
        j.test.fail_first_encode_at = 5;
        Watch watch;
        auto made = make(std::move(j), watch);
        if (c.made) {
            ASSERT_TRUE(made) << made.error();
            EXPECT_TRUE(made->software);
            EXPECT_EQ(videos_folder(), std::vector<std::string>{dated(".mp4")});
            fs::remove(made->path);
        } else {
            ASSERT_FALSE(made);
            EXPECT_TRUE(made.error().starts_with("The video couldn't be made: ")) << made.error();
            EXPECT_TRUE(made.error().ends_with(".") && !made.error().ends_with("..")) << made.error();
            EXPECT_EQ(videos_folder(), std::vector<std::string>{});
        }
    }
}

TEST_F(VideoJob, WithoutAnEncoderItSaysWhatToInstall) {
    Job j = job(song(0.5));
    j.test.no_encoder = true;
    Watch watch;
    auto made = make(std::move(j), watch);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              "This system's video libraries have no H.264 video encoder, which a video needs: install Debian's FFmpeg "
              "libraries with x264 (libavcodec59), then try again.");
    EXPECT_EQ(videos_folder(), std::vector<std::string>{});
}

TEST_F(VideoJob, ACancelDuringTheSoundOrTheFramesSavesNothing) {
    const fs::path midi = song(1.0);  // 90 frames
    const std::uint32_t frame_40 = 250 + 750 * 40 / 90;
    for (const bool in_frames : {false, true}) {
        Watch watch;
        Job j = job(midi);
        if (!in_frames)
            j.engine = cancelled_at_sound(watch);  // the sound's first look sees it
        std::atomic<bool> ended{false};
        std::thread owner([&] {
            while (in_frames && !ended.load()) {
                if (watch.permille.load() >= frame_40) {
                    watch.cancel.store(true);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto made = make(std::move(j), watch);
        ended.store(true);
        owner.join();
        ASSERT_FALSE(made) << in_frames;
        EXPECT_EQ(made.error(), CANCELLED);
        if (in_frames) {
            EXPECT_GE(watch.permille.load(), frame_40);
            EXPECT_LT(watch.permille.load(), 1000u);
        }
        EXPECT_EQ(videos_folder(), std::vector<std::string>{}) << in_frames;
    }
}

TEST_F(VideoJob, WhatEscapesAStepEndsTheJobAsFailed) {
    struct Case {
        std::function<BuiltEngine(double)> engine;
        const char* expected;
    };
    const Case cases[] = {
        {[](double) -> BuiltEngine { throw std::bad_alloc(); }, "The video couldn't be made: std::bad_alloc."},
        {[](double) -> BuiltEngine { throw std::runtime_error("the disk caught fire."); },
         "The video couldn't be made: the disk caught fire."},
        {[](double) -> BuiltEngine { return std::unexpected("No engine today."); }, "No engine today."},
    };
    for (const Case& c : cases) {
        Job j = job(song(0.5));
        j.engine = [&c](double rate) { return c.engine(rate); };
        Watch watch;
        auto made = make(std::move(j), watch);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.expected);
        EXPECT_EQ(videos_folder(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tarnvik::video::make
