// The render command run in-process on small generated inputs, with a quick
// sound (draft quality) so each case stays short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "support/scratch_folder.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tool_run.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/midi.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

class Render : public ::testing::Test {
protected:
    fs::path folder = fs::path(::testing::TempDir()) /
                      ("render-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ostringstream out, err;

    // The tool renders as the organ edition; the built-in preset table is made
    // once, for the edition of its first use, and later checks in the process share it.
    void SetUp() override {
        tarnvik::product::set(tarnvik::product::ORGAN);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }
    fs::path song(const std::string& name = "song.mid") {
        std::vector<Event> events;
        for (int i = 0; i < 3; ++i) {
            events.push_back({EventKind::NoteOn{static_cast<std::uint8_t>(60 + 4 * i), 100}, 0.1 * i, 0});
            events.push_back({EventKind::NoteOff{static_cast<std::uint8_t>(60 + 4 * i)}, 0.6, 0});
        }
        const auto bytes = tarnvik_core::midi::to_smf(events);
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    tarnvik::RenderArgs args(const fs::path& input, const std::string& output) {
        tarnvik::RenderArgs a;
        a.input = input;
        a.output = folder / output;
        a.sound.quality = tarnvik::Quality::Draft;
        a.max_tail = 2.0;
        return a;
    }
    std::expected<void, tarnvik::RenderFailure> render(tarnvik::RenderArgs a) {
        return tarnvik::render_with(std::move(a), {out, err});
    }
    nlohmann::json report(const fs::path& path) {
        std::ifstream in(path);
        return nlohmann::json::parse(in);
    }
};

TEST_F(Render, RefusalsBeforeAnySoundEndWithStatusOne) {
    auto rate = render([&] {
        auto a = args(folder / "missing.mid", "x.wav");
        a.rate = 22050;
        return a;
    }());
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().status, 1);
    EXPECT_EQ(rate.error().message, "unsupported sample rate 22050 (use 44100, 48000 or 96000)");

    auto missing = render(args(folder / "missing.mid", "x.wav"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 1);
    EXPECT_EQ(missing.error().message, "cannot read " + (folder / "missing.mid").string() + ": No such file or directory");
    auto unnamed = render(args("", "x.wav"));
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message, "cannot read an empty path: No such file or directory");

    // An event list is told by its extension alone: without it the text is read as MIDI.
    const std::string list = "0 /tq/note_on 60 100\n";
    for (const char* name : {"song", ".tqevents", "song.mid"}) {
        auto as_midi = render(args(write(name, list), "x.wav"));
        ASSERT_FALSE(as_midi) << name;
        EXPECT_TRUE(as_midi.error().message.starts_with((folder / name).string() + ": invalid MIDI file")) << name;
    }

    auto bad_line = render(args(write("bad.tqevents", "# a part\n\nsoon\t/tq/note_on 60 100\n"), "x.wav"));
    ASSERT_FALSE(bad_line);
    EXPECT_EQ(bad_line.error().status, 1);
    EXPECT_EQ(bad_line.error().message,
              (folder / "bad.tqevents").string() + ":3: not SECONDS ADDRESS ARG ...: soon\\t/tq/note_on 60 100");
    for (const char* time : {"-1", "inf", "1"}) {
        const std::string text = std::string(time) + (std::string(time) == "1" ? "" : " /tq/ping") + "\n";
        auto refused = render(args(write("t.tqevents", text), "x.wav"));
        ASSERT_FALSE(refused) << time;
        EXPECT_TRUE(refused.error().message.starts_with((folder / "t.tqevents").string() + ":1: not SECONDS")) << time;
    }
    EXPECT_FALSE(fs::exists(folder / "x.wav"));
}

TEST_F(Render, EventListsByChannelWithWarningsAndReport) {
    const std::string list =
        "\xEF\xBB\xBF# two channels\n"
        "0 /tq/tempo 90\n"
        "0 /tq/note_on 60 100 1\n"
        "0 /tq/note_on 64 100 2\n"
        "0.4 /tq/note_off 60 1\n"
        "0.4 /tq/note_off 64 2\n"
        "0.5 /tq/ping\n";
    auto a = args(write("part.TQEVENTS", list), "part.wav");
    a.channel = 2;
    a.report = folder / "report.json";
    a.sound.verbose = true;
    ASSERT_TRUE(render(a)) << err.str();
    const auto doc = report(folder / "report.json");
    EXPECT_EQ(doc["stats"]["notes"], 1);
    EXPECT_NE(err.str().find("ignored 1 MIDI events the sound takes no notice of"), std::string::npos) << err.str();

    auto pings = args(write("pings.tqevents", "0 /tq/ping\n1 /tq/ping\n"), "pings.wav");
    pings.report = folder / "pings.json";
    ASSERT_TRUE(render(pings));
    EXPECT_NE(err.str().find("warning: no notes in input\n"), std::string::npos);
    const auto silent = report(folder / "pings.json");
    EXPECT_EQ(silent["warnings"], nlohmann::json::array({"no notes in input"}));
    EXPECT_TRUE(silent["normalized_gain_db"].is_null());
    EXPECT_TRUE(silent["stats"]["peak_dbfs"].is_null());
}

TEST_F(Render, ReportHoldsTheSoundAndItsFigures) {
    auto a = args(song(), "song.flac");
    a.report = folder / "report.json";
    a.load_report = folder / "load.json";
    ASSERT_TRUE(render(a)) << err.str();
    const auto doc = report(folder / "report.json");
    const char* keys[] = {"input", "output", "preset", "quality", "sample_rate", "params", "stats",
                          "render_seconds", "realtime_factor", "normalized_gain_db", "warnings"};
    std::ifstream in(folder / "report.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 0;
    for (const char* key : keys) {
        const std::size_t found = text.find(std::string("\n  \"") + key + "\": ", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(doc["preset"], "default");
    EXPECT_EQ(doc["quality"], "draft");
    EXPECT_EQ(doc["sample_rate"], 48000);
    EXPECT_EQ(doc["params"].size(), 181u);
    EXPECT_EQ(doc["stats"]["notes"], 3);
    EXPECT_GT(doc["stats"]["duration_seconds"].get<double>(), 0.6);

    std::ifstream load_in(folder / "load.json");
    const std::string load((std::istreambuf_iterator<char>(load_in)), {});
    EXPECT_TRUE(load.starts_with("{\"block_seconds\":0.021333333333333333,\"blocks\":[{\"load\":")) << load.substr(0, 80);
    EXPECT_EQ(load.find(' '), std::string::npos);
}

TEST_F(Render, LevelStepsSetPeakAndGain) {
    auto plain = args(song(), "plain.wav");
    ASSERT_TRUE(render(plain));
    auto normalized = args(song(), "normalized.wav");
    normalized.normalize = -1.0;
    normalized.report = folder / "n.json";
    ASSERT_TRUE(render(normalized));
    const auto before = tarnvik_core::audio::read_audio_file(folder / "plain.wav");
    const auto after = tarnvik_core::audio::read_audio_file(folder / "normalized.wav");
    ASSERT_TRUE(before && after);
    float peak_before = 0, peak_after = 0;
    for (std::size_t i = 0; i < before->left.size(); ++i) {
        peak_before = std::max({peak_before, std::fabs(before->left[i]), std::fabs(before->right[i])});
        peak_after = std::max({peak_after, std::fabs(after->left[i]), std::fabs(after->right[i])});
    }
    EXPECT_NEAR(peak_after, std::pow(10.0, -1.0 / 20.0), 1e-6);
    const auto doc = report(folder / "n.json");
    EXPECT_EQ(doc["stats"]["peak_dbfs"], -1.0);
    EXPECT_NEAR(doc["normalized_gain_db"].get<double>(), 20 * std::log10(std::pow(10.0, -1.0 / 20.0) / peak_before),
                1e-4);

    // A band level with no reduction keeps the length; verbose names both figures.
    auto band = args(song(), "band.wav");
    band.band_level_db = -30.0f;
    band.sound.verbose = true;
    ASSERT_TRUE(render(band));
    EXPECT_NE(err.str().find("band level -30.0 dB, the live limiter took at most -0.0 dB"), std::string::npos)
        << err.str();
    const auto banded = tarnvik_core::audio::read_audio_file(folder / "band.wav");
    EXPECT_EQ(banded->left.size(), before->left.size());

    // A clipping integer file warns; a float WAV never does.
    auto hot = args(song(), "hot.wav");
    hot.normalize = 0.5;
    hot.format = tarnvik::audio_out::Format::S24;
    ASSERT_TRUE(render(hot));
    EXPECT_NE(err.str().find("warning: output clips (peak +0.5 dBFS); consider --normalize -1"), std::string::npos);
    err.str("");
    hot.output = folder / "hot_float.wav";
    hot.format = tarnvik::audio_out::Format::F32;
    ASSERT_TRUE(render(hot));
    EXPECT_EQ(err.str().find("clips"), std::string::npos);

    auto quiet = args(write("quiet.tqevents", "0 /tq/ping\n"), "quiet.wav");
    quiet.loudness = -14.0;
    ASSERT_TRUE(render(quiet));
    EXPECT_NE(err.str().find("warning: silence: no loudness to bring anywhere"), std::string::npos);
}

TEST_F(Render, FailedWritesKeepTheOldFileAndEndWithStatusTwo) {
    const fs::path kept = write("kept.wav", "the old file");
    // A folder that cannot be made: its parent is a file.
    auto into_missing = args(song(), "kept.wav/x.wav");
    auto failed = render(into_missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 2);
    EXPECT_EQ(failed.error().message, "cannot write " + (folder / "kept.wav/x.wav").string() + ": Not a directory");

    // An output named by nothing is said to be an empty path.
    auto unnamed = args(song(), "x.wav");
    unnamed.output.clear();
    auto nowhere = render(unnamed);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().status, 2);
    EXPECT_EQ(nowhere.error().message, "cannot write an empty path: No such file or directory");

    // A device that takes no bytes: the sentence names the output once, with the system's reason.
    const fs::path full = folder / "full.flac";
    if (::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        auto onto_full = render(args(song(), "full.flac"));
        ASSERT_FALSE(onto_full);
        EXPECT_EQ(onto_full.error().status, 2);
        EXPECT_EQ(onto_full.error().message, "cannot write " + full.string() + ": No space left on device");
    }

    auto report_fails = args(song(), "kept.wav");
    report_fails.report = folder / "kept.wav" / "r.json";
    auto after_audio = render(report_fails);
    ASSERT_FALSE(after_audio);
    EXPECT_EQ(after_audio.error().status, 2);
    EXPECT_EQ(after_audio.error().message, "cannot write report: " + (folder / "kept.wav/r.json").string() + ": Not a directory");
    EXPECT_GT(fs::file_size(kept), 100u);  // the audio was written before the report failed

    // A target that cannot be replaced stays as it was.
    fs::create_directories(folder / "taken.wav");
    auto onto_folder = render(args(song(), "taken.wav"));
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().status, 2);
    EXPECT_TRUE(fs::is_directory(folder / "taken.wav"));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

// A file the system stops taking (a full disk; here a size limit on the
// tool's files, its error stream kept in a pipe) is named with the system's
// reason, whichever encoder or writer met it, at its first bytes or midway:
// never as a format the encoder cannot hold, which would send a musician to
// change the format. The tool starts with the system's default for the limit's
// signal, as from any shell, and answers the refused write itself.
TEST_F(Render, AnOutputTheSystemRefusesIsNamedWithItsReason) {
    if (!fs::exists(tarnvik::testing::tool())) GTEST_SKIP() << "the tool is not built";
    const fs::path input = song();
    struct Case {
        const char* output;
        const char* command;  // {song} and {out} stand for the song and the output
        const char* limit;    // bytes a file may hold
        const char* said;     // the sentence before ": File too large", with {out}
    };
    const Case cases[] = {
        {"out.flac", "render -q draft {song} -o {out}", "20", "cannot write {out}"},
        // A levelled render opens its output only after the sound.
        {"out.flac", "render -q draft {song} -o {out} --loudness -14", "20", "cannot write {out}"},
        {"out.flac", "render -q draft {song} -o {out} --normalize -1", "20", "cannot write {out}"},
        {"out.wav", "render -q draft {song} -o {out}", "20", "cannot write {out}"},
        {"out.wav", "render -q draft {song} -o {out}", "100000", "cannot write {out}"},
        {"r.json", "render -q draft {song} -o /dev/null --report {out}", "20", "cannot write report: {out}"},
        {"hall.wav", "room -o {out}", "20", "{out}"},
    };
    auto filled = [&](std::string text, const fs::path& output) {
        for (const auto& [name, value] : {std::pair{"{song}", input.string()}, std::pair{"{out}", output.string()}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::strlen(name), value);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " under " + c.limit + " bytes");
        const fs::path output = write(c.output, "the old file");
        const std::string command = tarnvik::testing::tool().string() + " " + filled(c.command, output);
        const tarnvik::testing::Ran ran = tarnvik::testing::run_line(
            "QUORZEL_KEPT_DIR=" + (folder / "kept").string() + " bash -o pipefail -c 'prlimit --fsize=" + c.limit +
                " env --default-signal=XFSZ " + command + " 2>&1 >/dev/null | cat >&2'",
            folder);
        EXPECT_EQ(ran.status, 2);
        const std::string said = "error: " + filled(c.said, output) + ": File too large\n";
        EXPECT_TRUE(ran.err.ends_with(said)) << ran.err;
        EXPECT_EQ(tarnvik::testing::slurp(output), "the old file");
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
}

// Renders killed midway leave their part files beside the output: the next
// render of that name removes those whose process is gone, and only those.
TEST_F(Render, PartFilesOfKilledRendersOfTheNameAreSwept) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = "." + std::to_string(gone) + "-" + std::to_string(gone) + ".part";
    const std::string live = "." + std::to_string(::getpid()) + "-1.part";
    struct Case {
        std::string name;
        bool stays;
    };
    const Case cases[] = {
        {"out.wav" + dead, false},
        {"out.wav" + live, true},
        {"other.wav" + dead, true},
        {"out.wav" + dead + ".keep", true},
    };
    for (const Case& c : cases) write(c.name, std::string(1000, 'x'));
    ASSERT_TRUE(render(args(song(), "out.wav")));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
    EXPECT_GT(fs::file_size(folder / "out.wav"), 1000u);
}

TEST_F(Render, AnOutputThatIsTheInputOrAnotherOutputIsRefusedBeforeAnyWork) {
    const fs::path input = song("in.mid");
    fs::create_symlink("in.mid", folder / "link.mid");
    fs::create_hard_link(input, folder / "hard.mid");
    const auto before = fs::last_write_time(input);
    struct Case {
        const char* name;
        std::string output, report, load_report;
        std::string refused;  // the name the sentence starts with
        const char* reason;
    };
    const Case cases[] = {
        {"same path", "in.mid", "", "", "in.mid", "would overwrite the input"},
        {"a link to it", "link.mid", "", "", "link.mid", "would overwrite the input"},
        {"a hard link", "hard.mid", "", "", "hard.mid", "would overwrite the input"},
        {"the report", "out.wav", "in.mid", "", "in.mid", "would overwrite the input"},
        {"the load report", "out.wav", "", "link.mid", "link.mid", "would overwrite the input"},
        {"report over output", "out.wav", "out.wav", "", "out.wav", "is already an output of this command"},
        {"two reports", "out.wav", "r.json", "./r.json", "r.json", "is already an output of this command"},
        {"the preset file", "out.wav", "preset.json", "", "preset.json", "would overwrite the input"},
    };
    write("preset.json", R"({"params": {"gain": -3}})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = args(input, c.output);
        if (!c.report.empty()) a.report = folder / c.report;
        if (!c.load_report.empty()) a.load_report = folder / c.load_report;
        a.sound.preset_file = folder / "preset.json";
        auto refused = render(a);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 1);
        EXPECT_EQ(refused.error().message, (folder / c.refused).string() + ": " + c.reason);
    }
    EXPECT_EQ(fs::last_write_time(input), before);
    EXPECT_TRUE(fs::is_symlink(folder / "link.mid"));
    EXPECT_FALSE(fs::exists(folder / "out.wav"));
    std::ifstream preset(folder / "preset.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(preset)), {}), R"({"params": {"gain": -3}})");
}

// The files written after the sound is made are checked as they are written
// against the inputs, as they were at the start and as their names lead then,
// and against every output of the run, written or still to come: a link
// re-pointed during the render at the song, at the song an editor saved anew
// (a new file renamed over it), or at another of the render's outputs, old
// file or none, replaces none of them. The run ends as a
// failed write does, in the words of the check before the work, leaves no part
// file, and writes nothing after the refusal.
TEST_F(Render, ALateOutputRePointedAtTheSongIsRefusedWhenWritten) {
    const fs::path input = song("in.mid");
    const std::string song_bytes = tarnvik::testing::slurp(input);
    struct Case {
        const char* name;
        std::string output;                     // the link, or a plain output
        std::string report, load_report;        // the link, another file, or none
        bool normalize;                         // a levelled render opens its output after the sound
        std::vector<std::string> left;          // the folder's names after the run
        std::string points_at = "in.mid";       // where the link is re-pointed
        bool song_saved_anew = false;           // the song replaced by a new file first
        std::string reason = "would overwrite the input";
        std::vector<std::string> old = {};      // files there before the run, which keep their bytes
    };
    const std::string other_output = "is already an output of this command";
    const Case cases[] = {
        {"the load report", "out.wav", "r.json", "late", false, {"in.mid", "late"}},
        {"a levelled output", "late", "r.json", "", true, {"in.mid", "late"}},
        {"the report", "out.wav", "late", "", false, {"in.mid", "late", "out.wav"}},
        {"the report at the song saved anew", "out.wav", "late", "", false, {"in.mid", "late", "out.wav"},
         "in.mid", true},
        {"the report at the output", "out.wav", "late", "", false, {"in.mid", "late", "out.wav"}, "out.wav", false,
         other_output},
        {"a levelled output at the load report", "late", "", "l.json", true, {"in.mid", "l.json", "late"}, "l.json",
         false, other_output},
        {"the load report at the output", "out.wav", "", "late", false, {"in.mid", "late", "out.wav"}, "out.wav",
         false, other_output, {"out.wav"}},
        {"the load report at a levelled output", "out.wav", "", "late", true, {"in.mid", "late", "out.wav"},
         "out.wav", false, other_output, {"out.wav"}},
        {"the load report at the report", "out.wav", "r.json", "late", false, {"in.mid", "late", "r.json"},
         "r.json", false, other_output, {"r.json"}},
        {"the load report where the output is still to be made", "out.wav", "", "late", false, {"in.mid", "late"},
         "out.wav", false, other_output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != input) fs::remove(entry.path());
        write("in.mid", song_bytes);  // whatever a failed row left there
        for (const std::string& name : c.old) write(name, "the old file");
        fs::create_symlink("elsewhere", folder / "late");
        auto a = args(input, c.output);
        if (!c.report.empty()) a.report = folder / c.report;
        if (!c.load_report.empty()) a.load_report = folder / c.load_report;
        if (c.normalize) a.normalize = -1.0;
        tarnvik::RenderTestSettings test;
        test.before_writes = [&] {
            if (c.song_saved_anew) {
                write("in.mid.new", song_bytes);
                fs::rename(folder / "in.mid.new", input);
            }
            fs::remove(folder / "late");
            fs::create_symlink(c.points_at, folder / "late");
        };
        auto refused = tarnvik::render_with(a, {out, err}, test);
        if (refused) {
            ADD_FAILURE() << "written over what the link leads to";
            continue;
        }
        EXPECT_EQ(refused.error().status, 2);
        EXPECT_EQ(refused.error().message, (folder / "late").string() + ": " + c.reason);
        EXPECT_EQ(tarnvik::testing::slurp(input), song_bytes);
        EXPECT_EQ(fs::read_symlink(folder / "late"), c.points_at);
        EXPECT_EQ(tarnvik::testing::names_in(folder), c.left);
        // What was written before the refusal is what it was written as.
        for (const std::string& name : c.old) EXPECT_EQ(tarnvik::testing::slurp(folder / name), "the old file") << name;
        for (const auto& [name, start] : {std::pair{"out.wav", "RIFF"}, std::pair{"l.json", "{"}}) {
            if (fs::exists(folder / name) && std::ranges::find(c.old, name) == c.old.end()) {
                EXPECT_TRUE(tarnvik::testing::slurp(folder / name).starts_with(start)) << name;
            }
        }
    }
}

TEST_F(Render, AFifoInputIsRefusedAtOnce) {
    const fs::path fifo = folder / "song.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto refused = render(args(fifo, "x.wav"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot read " + fifo.string() + ": not a regular file");
}

TEST_F(Render, OutsideTextReachesNoTerminalRaw) {
    auto a = args(song(), "x.wav");
    a.sound.sets.push_back("\x1b]0;owned\x07gain=1");
    auto refused = render(a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.find('\x1b'), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find("\\u{1b}]0;owned\\u{7}gain"), std::string::npos) << refused.error().message;
}

// Every kind of target the writer serves gets the bytes a regular file gets.
TEST_F(Render, EachWriterCaseGetsTheSameBytes) {
    for (const char* extension : {".wav", ".flac"}) {
        SCOPED_TRACE(extension);
        const fs::path plain = folder / (std::string("plain") + extension);
        ASSERT_TRUE(render(args(song(), plain.filename().string())));
        std::ifstream in(plain, std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(in)), {});

        const fs::path real = folder / (std::string("real") + extension);
        const fs::path link = folder / (std::string("link") + extension);
        fs::create_symlink(real.filename(), link);
        ASSERT_TRUE(render(args(song(), link.filename().string())));
        std::ifstream through(real, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(through)), {}), expected);
        EXPECT_TRUE(fs::is_symlink(link));

        const fs::path fifo = folder / (std::string("fifo") + extension);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string piped;
        std::thread reader([&] {
            std::ifstream from(fifo, std::ios::binary);
            piped.assign((std::istreambuf_iterator<char>(from)), {});
        });
        const auto done = render(args(song(), fifo.filename().string()));
        reader.join();
        ASSERT_TRUE(done);
        EXPECT_EQ(piped, expected);
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

TEST_F(Render, AReadOnlyOutputIsRefusedAndKept) {
    const fs::path kept = write("kept.wav", "the old file");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto refused = render(args(song(), "kept.wav"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 2);
    EXPECT_EQ(refused.error().message, "cannot write " + kept.string() + ": Permission denied");
    std::ifstream in(kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "the old file");
}

TEST_F(Render, OverlongRendersAreRefused) {
    auto a = args(song(), "long.wav");
    a.max_tail = 1e9;
    auto refused = render(a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 1);
    EXPECT_NE(refused.error().message.find("at most an hour"), std::string::npos);
}

}  // namespace
