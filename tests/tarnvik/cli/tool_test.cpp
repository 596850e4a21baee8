// The built tool run as a program: start-up, exit statuses and its files
// checked by outside tools (flac, ffprobe, ffmpeg's loudness meter).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "tool_run.hpp"
#include "tarnvik/compare/wav_files.hpp"
#include "tarnvik_core/reverb/types.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/reverb/responses.hpp"

namespace {

namespace fs = std::filesystem;

using tarnvik::testing::Ran;
using tarnvik::testing::slurp;
using tarnvik::testing::tool;

// The number that ends just before `marker`, or none.
std::optional<double> number_before(const std::string& text, const std::string& marker) {
    const std::size_t end = text.find(marker);
    if (end == std::string::npos) return std::nullopt;
    std::size_t start = end;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\n') --start;
    return std::stod(text.substr(start, end - start));
}

// The first number after `marker` and `label`, or none.
std::optional<double> number_after(const std::string& text, const std::string& marker, const std::string& label) {
    std::size_t at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    at = text.find(label, at);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(text.substr(at + label.size()));
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class Tool : public ::testing::Test {
protected:
    fs::path folder = fs::path(::testing::TempDir()) /
                      ("tool-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    Ran run(const std::string& command) { return tarnvik::testing::run_line(command, folder); }
    std::string cli() { return "QUORZEL_KEPT_DIR=" + (folder / "kept").string() + " " + tool().string(); }

    fs::path song() {
        std::vector<tarnvik_core::midi::Event> events;
        for (int i = 0; i < 8; ++i) {
            const auto key = static_cast<std::uint8_t>(55 + 2 * i);
            events.push_back({tarnvik_core::midi::EventKind::NoteOn{key, 100}, 0.25 * i, 0});
            events.push_back({tarnvik_core::midi::EventKind::NoteOff{key}, 0.25 * i + 1.0, 0});
        }
        const auto bytes = tarnvik_core::midi::to_smf(events);
        std::ofstream(folder / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return folder / "song.mid";
    }
};

TEST_F(Tool, StartUpAndExitStatuses) {
    const Ran version = run(cli() + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "bellowyn-cli 1.0.0 (build eb603e3)\n");

    fs::copy_file(tool(), folder / "organ-tool");
    const Ran renamed_version = run((folder / "organ-tool").string() + " --version");
    EXPECT_EQ(renamed_version.out, "bellowyn-cli 1.0.0 (build eb603e3)\n");
    const Ran renamed = run((folder / "organ-tool").string() + " render");
    EXPECT_EQ(renamed.status, 2);
    EXPECT_NE(renamed.err.find("organ-tool render"), std::string::npos) << renamed.err;

    const Ran nothing = run(cli());
    EXPECT_EQ(nothing.status, 2);
    EXPECT_TRUE(nothing.out.empty());
    EXPECT_NE(nothing.err.find("render"), std::string::npos);

    EXPECT_EQ(run(cli() + " frobnicate").status, 2);
    const Ran rate = run(cli() + " render song.mid -o x.wav --rate 22050");
    EXPECT_EQ(rate.status, 1);
    EXPECT_TRUE(rate.out.empty());
    EXPECT_EQ(rate.err, "error: unsupported sample rate 22050 (use 44100, 48000 or 96000)\n");

    const Ran room = run(cli() + " room --type nowhere -o " + (folder / "ir.wav").string());
    EXPECT_EQ(room.status, 2);
    EXPECT_TRUE(room.err.starts_with("error: unknown reverb type 'nowhere' (one of: ")) << room.err;

    const Ran send = run(cli() + " send --from 1:x song.mid");
    EXPECT_EQ(send.status, 2);
    EXPECT_EQ(send.err, "error: --from: cannot read '1:x' as a time\n");
    EXPECT_EQ(run(cli() + " send --list song.mid").status, 0);
    EXPECT_EQ(run(cli() + " params").status, 0);
    EXPECT_EQ(run(cli() + " help params").status, 0);
}

// A listing that cannot be written (a full disk) fails with the reason, so
// `… > result.json` never reads as success; a reader that leaves early is no
// failure. The small listings reach the disk only at the final flush.
TEST_F(Tool, ListingsThatCannotBeWrittenFail) {
    const fs::path renders = folder / "renders", take = renders / "take_1_a.wav";
    fs::create_directories(renders);
    for (const char* name : {"take_1_a.wav", "take_1_b.wav"})
        tarnvik::testing::write_float_wav(renders / name, tarnvik::testing::sine(4800, 1000.0, 48000.0, 0.5),
                                          tarnvik::testing::sine(4800, 1000.0, 48000.0, 0.5), 48000);
    const std::string listings[] = {
        "params", "params --json", "presets", "selections --json", "loudness " + take.string(),
        "loudness --json " + take.string(), "compare --list " + renders.string(),
    };
    for (const std::string& listing : listings) {
        // The inner redirection wins over run's own, which keeps the error stream.
        const Ran full = run("{ PULSE_SERVER=unix:/nonexistent " + cli() + " " + listing + " >/dev/full </dev/null; }");
        EXPECT_EQ(full.status, 2) << listing;
        EXPECT_EQ(full.err, "error: cannot write standard output: No space left on device\n") << listing;
    }
    // A reader that leaves after one line, and one gone before the tool writes
    // (the pause only makes the closed pipe likelier; either way is success).
    const std::string readers[] = {cli() + " params --json | head -1",
                                   "{ sleep 0.2; " + cli() + " params --json; } | head -c 0"};
    for (const std::string& reader : readers) {
        const Ran left = run("bash -o pipefail -c '" + reader + "'");
        EXPECT_EQ(left.status, 0) << reader << "\n" << left.err;
        EXPECT_EQ(left.err, "") << reader;
    }
}

// Help and the version line are output like the listings: into a full disk or
// a closed standard output they fail with the reason, and a reader that leaves
// early is no failure. A refused command line writes nothing there, so a
// closed standard output leaves its status and its own sentence as they are.
TEST_F(Tool, HelpAndVersionThatCannotBeWrittenFail) {
    const std::string asks[] = {"--help", "help", "help render", "render --help", "--version"};
    struct Sink {
        std::string redirection;
        std::string reason;
    };
    const Sink sinks[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const std::string& ask : asks) {
        for (const Sink& sink : sinks) {
            // The inner redirection wins over run's own, which keeps the error stream.
            const Ran failed = run("{ " + cli() + " " + ask + " " + sink.redirection + "; }");
            EXPECT_EQ(failed.status, 2) << ask << " " << sink.redirection;
            EXPECT_EQ(failed.err, "error: cannot write standard output: " + sink.reason + "\n")
                << ask << " " << sink.redirection;
        }
        const Ran left = run("bash -o pipefail -c '{ sleep 0.2; " + cli() + " " + ask + "; } | head -c 0'");
        EXPECT_EQ(left.status, 0) << ask << "\n" << left.err;
        EXPECT_EQ(left.err, "") << ask;
    }
    for (const char* refused : {"frobnicate", "render", "help frobnicate", "render --rate"}) {
        const Ran open = run(cli() + " " + refused);
        const Ran closed = run("{ " + cli() + " " + std::string(refused) + " >&-; }");
        EXPECT_EQ(open.status, 2) << refused;
        EXPECT_EQ(closed.status, 2) << refused;
        EXPECT_FALSE(closed.err.empty()) << refused;
        EXPECT_EQ(closed.err, open.err) << refused;
    }
}

// A render started with one of its standard streams closed writes the same
// files as one with all three open: the closed stream is held by no file of
// the render's, so none of its lines (-v) lands in the sound or the report,
// and with nothing to write on standard output the render succeeds.
TEST_F(Tool, RendersWithAStandardStreamClosedWriteTheirFilesWhole) {
    const std::string input = song().string();
    // Each render in a folder of its own under the same names, so that the
    // reports differ only in the time the render took.
    const auto render_in = [&](const std::string& name, const std::string& redirection) {
        fs::create_directories(folder / name);
        return run("{ cd " + (folder / name).string() + " && " + cli() + " render " + input +
                   " -o out.wav --report r.json -q draft -v " + redirection + "; }");
    };
    const auto timeless_report = [&](const std::string& name) {
        const std::string text = slurp(folder / name / "r.json");
        if (!nlohmann::json::accept(text)) return nlohmann::json("not JSON: " + text);
        nlohmann::json report = nlohmann::json::parse(text);
        report.erase("render_seconds");
        report.erase("realtime_factor");
        return report;
    };
    const Ran all_open = render_in("all-open", "");
    ASSERT_EQ(all_open.status, 0) << all_open.err;
    ASSERT_NE(all_open.err.find(" notes, "), std::string::npos) << all_open.err;
    // The reference is whole: a WAV of the report's length, to the frame.
    const nlohmann::json report = timeless_report("all-open");
    ASSERT_TRUE(report.contains("stats")) << report.dump();
    SF_INFO info{};
    SNDFILE* file = sf_open((folder / "all-open" / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_NEAR(static_cast<double>(info.frames) / 48000.0, report["stats"]["duration_seconds"].get<double>(), 1e-3);
    const std::string sound = slurp(folder / "all-open" / "out.wav");

    struct Row {
        std::string name, redirection;
        bool err_open;
    };
    const Row rows[] = {{"stdin-closed", "<&-", true}, {"stdout-closed", ">&-", true}, {"stderr-closed", "2>&-", false}};
    for (const Row& row : rows) {
        const Ran ran = render_in(row.name, row.redirection);
        EXPECT_EQ(ran.status, 0) << row.name << "\n" << ran.err;
        EXPECT_EQ(ran.out, "") << row.name;
        EXPECT_EQ(ran.err.find(" notes, ") != std::string::npos, row.err_open) << row.name << "\n" << ran.err;
        const std::string written = slurp(folder / row.name / "out.wav");
        EXPECT_EQ(written.size(), sound.size()) << row.name;
        EXPECT_TRUE(written == sound) << row.name << ": the sound differs from the render with all streams open";
        EXPECT_EQ(timeless_report(row.name), report) << row.name;
    }
}

// An output named through a standard stream the tool was started without
// (/dev/stdout, /dev/fd/1, /dev/stderr) is refused as the closed stream would
// be, rather than opening the stream's stand-in anew and taking the sound into
// nothing; /dev/null and an open standard output are written as ever.
TEST_F(Tool, AnOutputNamedThroughAClosedStreamIsRefused) {
    const std::string render = cli() + " render -q draft " + song().string();
    struct Row {
        std::string command, redirection;
        int status;
        std::string said;  // the error stream's end; unread where it is the closed one
    };
    const Row rows[] = {
        {render + " -o /dev/stdout", ">&-", 2, "error: cannot write /dev/stdout: standard output is closed\n"},
        {render + " -o /dev/fd/1", ">&-", 2, "error: cannot write /dev/fd/1: standard output is closed\n"},
        {render + " -o /proc/self/fd/1", ">&-", 2, "error: cannot write /proc/self/fd/1: standard output is closed\n"},
        {render + " -o /dev/stdout --normalize -1", ">&-", 2,
         "error: cannot write /dev/stdout: standard output is closed\n"},
        {render + " -o out.wav --report /dev/stdout", ">&-", 2,
         "error: cannot write report: /dev/stdout: standard output is closed\n"},
        {cli() + " room -o /dev/stdout", ">&-", 2, "error: /dev/stdout: standard output is closed\n"},
        {render + " -o /dev/stderr", "2>&-", 2, ""},
        {render + " -o /dev/null", ">&-", 0, ""},
        {render + " -o /dev/null", "2>&-", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command + " " + row.redirection);
        // The inner redirection wins over run_line's own.
        const Ran ran = run("{ cd " + folder.string() + " && " + row.command + " " + row.redirection + "; }");
        EXPECT_EQ(ran.status, row.status) << ran.err;
        EXPECT_TRUE(ran.err.ends_with(row.said)) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
    // With standard output open, /dev/stdout is where the sound goes.
    const Ran open = run(render + " -o /dev/stdout");
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_TRUE(open.out.starts_with("RIFF")) << open.out.size() << " bytes";
}

TEST_F(Tool, FilesPassTheOutsideTools) {
    if (!have("flac") || !have("ffprobe") || !have("ffmpeg")) GTEST_SKIP() << "flac and ffmpeg are not installed";
    const std::string input = song().string();
    const fs::path flac24 = folder / "take.FLAC", flac16 = folder / "take16.flac";
    ASSERT_EQ(run(cli() + " render " + input + " -o " + flac24.string() + " -q draft").status, 0);
    ASSERT_EQ(run(cli() + " render " + input + " -o " + flac16.string() + " -q draft --format s16 --rate 44100").status, 0);
    EXPECT_EQ(run("flac -t -s " + flac24.string()).status, 0);
    EXPECT_EQ(run("flac -t -s " + flac16.string()).status, 0);

    // The loudness the render states agrees with ffmpeg's meter on the file,
    // and the WAV is what was asked for.
    const fs::path levelled = folder / "levelled.wav";
    const Ran render =
        run(cli() + " render " + input + " -o " + levelled.string() + " -q draft --format s24 --loudness -20");
    ASSERT_EQ(render.status, 0) << render.err;
    struct Probe {
        fs::path file;
        std::string rate, format, bits;
    };
    const Probe probes[] = {
        {flac24, "48000", "flac", "24"}, {flac16, "44100", "flac", "16"}, {levelled, "48000", "pcm_s24le", "24"},
    };
    for (const Probe& p : probes) {
        const Ran probe = run("ffprobe -v error -select_streams a:0 -show_entries "
                              "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bits_per_sample "
                              "-of default=noprint_wrappers=1 " + p.file.string());
        ASSERT_EQ(probe.status, 0) << probe.err;
        EXPECT_NE(probe.out.find("codec_name=" + p.format), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("sample_rate=" + p.rate), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("channels=2"), std::string::npos) << probe.out;
        const bool bits = probe.out.find("bits_per_raw_sample=" + p.bits) != std::string::npos ||
                          probe.out.find("bits_per_sample=" + p.bits) != std::string::npos;
        EXPECT_TRUE(bits) << p.file << "\n" << probe.out;
    }
    const auto stated = number_before(render.err, " LUFS, true peak");
    ASSERT_TRUE(stated) << render.err;
    const Ran meter = run("ffmpeg -hide_banner -nostats -i " + levelled.string() + " -af ebur128 -f null -");
    const auto measured = number_after(meter.err, "Integrated loudness:", "I:");
    ASSERT_TRUE(measured) << meter.err;
    EXPECT_NEAR(*stated, *measured, 0.1);
}

TEST_F(Tool, RendersRepeatBitForBitWithOneAndFourThreads) {
    const std::string input = song().string();
    const fs::path one = folder / "one.wav", four = folder / "four.wav";
    ASSERT_EQ(run(cli() + " render " + input + " -o " + one.string() + " -q draft --threads 1").status, 0);
    ASSERT_EQ(run(cli() + " render " + input + " -o " + four.string() + " -q draft --threads 4").status, 0);
    const std::string a = slurp(one), b = slurp(four);
    EXPECT_GT(a.size(), 68u);
    EXPECT_TRUE(a == b);
}

// tools/reverbcheck.py measures what `room` wrote: the decay times at 500 Hz
// and 1 kHz of every channel are the type's own within 10 %.
TEST_F(Tool, ReverbCheckMeasuresTheRoomsDecay) {
    const fs::path wav = folder / "hall.wav";
    const Ran room = run(cli() + " room --type 'Concert Hall' -o " + wav.string());
    ASSERT_EQ(room.status, 0) << room.err;
    const Ran check = run(std::string("/usr/bin/python3 " TARNVIK_SOURCE_DIR "/tools/reverbcheck.py --json ") +
                          wav.string());
    ASSERT_EQ(check.status, 0) << check.err;

    const auto types = tarnvik_core::dsp::reverb_types();
    const auto hall = std::find_if(types.begin(), types.end(), [](const auto& t) { return t.name == "Concert Hall"; });
    ASSERT_NE(hall, types.end());
    const double decay = hall->values[1], brightness = hall->values[4];
    const auto& row = tarnvik_core::reverb::ROOM_TYPES[static_cast<std::size_t>(hall->values[5]) - 1];
    const std::array<double, 9> expected = tarnvik_core::reverb::band_rt(row, decay, brightness);  // 63 Hz .. 16 kHz

    const auto rows = nlohmann::json::parse(check.out);
    ASSERT_EQ(rows.size(), 4u * 7u);  // four channels, seven bands
    int checked = 0;
    for (const auto& measured : rows) {
        const int band = measured["band_hz"].get<int>();
        if (band != 500 && band != 1000) continue;
        const double wanted = expected[band == 500 ? 3 : 4];
        ASSERT_TRUE(measured["decay_s"].is_number()) << measured;
        EXPECT_EQ(measured["method"], "T30") << measured;
        EXPECT_NEAR(measured["decay_s"].get<double>(), wanted, 0.1 * wanted) << measured;
        EXPECT_GT(measured["onset_ms"].get<double>(), 0.0) << measured;
        ++checked;
    }
    EXPECT_EQ(checked, 8);
}

}  // namespace
