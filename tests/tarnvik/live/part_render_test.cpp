// Part renders as the companion's asks reach them: what an error answer may
// say about the part file it read, and the written file, byte for byte.
#include "tarnvik/live/part_render.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/band_level.hpp"
#include "tarnvik/osc/asks.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The part render as it was made before it streamed: the whole sound in
// memory, packaged, brought to its band level, then written as one WAV file.
// The streamed render must write these bytes.
std::string held_whole(const PartJob& job) {
    const auto bytes = tarnvik_core::audio::read_whole(job.ask.part, tarnvik_core::audio::MOST_TEXT_BYTES);
    EXPECT_TRUE(bytes);
    auto performance = osc::parse_events(*bytes);
    EXPECT_TRUE(performance);
    const double last_s = performance->events.empty() ? 0.0 : performance->events.back().at;
    tarnvik_core::stream::layers::LayerMix mix(job.rate_hz);
    for (const LayerPreset& layer : job.heard.layers) {
        auto engine = job.build(job.spec, layer.params, job.rate_hz);
        EXPECT_TRUE(engine);
        mix.set(layer.slot, std::move(*engine),
                {.level_db = layer.level_db, .delay_ms = layer.delay_ms, .channels = layer.channels, .octave = layer.octave});
    }
    const auto rate = static_cast<std::uint32_t>(job.rate_hz);
    auto signal = tarnvik_core::stream::package(
        tarnvik_core::stream::render_offline_timed(mix, performance->events, job.rate_hz, 15.0, nullptr), last_s,
        performance->note_count(), rate);
    if (job.ask.level) band_level(signal, *job.ask.level);
    const std::span<const float> channels[] = {signal.left, signal.right};
    auto wav = audio_out::wav_file(channels, rate, audio_out::Format::F32);
    EXPECT_TRUE(wav);
    return std::string(wav->begin(), wav->end());
}

class PartRenderTest : public ::testing::Test {
protected:
    fs::path scratch;
    void SetUp() override {
        scratch = fs::temp_directory_path() /
                  fmt::format("part_render_{}_{}", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(scratch / "unreadable.tqevents", fs::perms::owner_all, ignored);
        fs::remove_all(scratch, ignored);
    }
    // A job of one layer of the default program at 8 kHz.
    PartJob job(const fs::path& part, const fs::path& out) const {
        PartJob job;
        job.ask.part = part;
        job.ask.out = out;
        const auto params = program_preset("default");
        EXPECT_TRUE(params) << params.error();
        LayerPreset layer;
        if (params) layer.params = *params;
        job.heard.layers.push_back(layer);
        job.build = build_from_spec();
        job.rate_hz = 8000.0;
        return job;
    }
};

// An answer goes back to whoever asked, so it never carries the text of the
// file it read, and a part that is missing, not readable or not a regular file
// (a link among them: parts are read as themselves) is told in one sentence.
// An output that is the part itself (a MIDI file read as a part, by its name
// or another) is refused as the tool refuses it, before the part is read.
TEST_F(PartRenderTest, ErrorAnswersNeverHoldTheFilesTextNorTellMissingFromUnreadable) {
    const std::string secret = "0.5 hunter2-is-the-password";
    const fs::path secret_file = scratch / "secret.txt";
    std::ofstream(secret_file) << "hunter2 " << secret << "\n";
    const fs::path bad_line = scratch / "bad.tqevents";
    std::ofstream(bad_line) << "# fine\n0 /tq/note_on 60 100\nhunter2 " << secret << "\n";
    const fs::path link = scratch / "link.tqevents";
    fs::create_symlink(secret_file, link);
    const fs::path unreadable = scratch / "unreadable.tqevents";
    std::ofstream(unreadable) << "hunter2 " << secret << "\n";
    fs::permissions(unreadable, fs::perms::none);
    const fs::path fifo = scratch / "fifo.tqevents";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = scratch / "folder.tqevents";
    fs::create_directories(folder);
    const fs::path same = scratch / "same.wav";
    // A MIDI file read as a part, so the render would otherwise run and answer "done".
    const std::vector<tarnvik_core::midi::Event> notes = {{tarnvik_core::midi::EventKind::NoteOn{60, 100}, 0.0, 0},
                                                          {tarnvik_core::midi::EventKind::NoteOff{60}, 0.2, 0}};
    const auto midi = tarnvik_core::midi::to_smf(notes);
    const std::string midi_bytes(midi.begin(), midi.end());
    std::ofstream(same, std::ios::binary) << midi_bytes;
    fs::create_hard_link(same, scratch / "hard.wav");

    const auto one_sentence = [](const fs::path& part) {
        return fmt::format("the part could not be read: cannot read {}: it is missing, not readable or not a regular file",
                           part.string());
    };
    struct Case {
        fs::path part;
        std::string answer;
        fs::path out = {};  // out.wav when none
    };
    const bool root_reads = std::ifstream(unreadable).good();
    const Case cases[] = {
        {bad_line, "the part could not be read: line 3: not SECONDS ADDRESS ARG ..."},
        {link, one_sentence(link)},
        {scratch / "missing.tqevents", one_sentence(scratch / "missing.tqevents")},
        {unreadable, root_reads ? "the part could not be read: line 1: not SECONDS ADDRESS ARG ..." : one_sentence(unreadable)},
        {fifo, one_sentence(fifo)},
        {folder, one_sentence(folder)},
        {same, same.string() + ": would overwrite the input", same},
        {same, (scratch / "hard.wav").string() + ": would overwrite the input", scratch / "hard.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part.filename().string());
        const PartAnswer answer = render_part(job(c.part, c.out.empty() ? scratch / "out.wav" : c.out), base::JobControl());
        EXPECT_EQ(answer.kind, "error");
        EXPECT_EQ(answer.text, c.answer);
        EXPECT_EQ(answer.text.find("hunter2"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(scratch / "out.wav"));
    EXPECT_EQ(read(same), midi_bytes);
}

// The render goes straight into its file block by block; the file is the one
// the whole render held in memory made, to the byte: plain and at a band
// level (whose limiter delays the sound across the blocks), for a part that
// ends in silence, one whose sound is cut at the tail's end, and a part
// longer than one block of the band level's pieces would suggest.
TEST_F(PartRenderTest, AStreamedPartIsTheFileTheWholeRenderMade) {
    struct Case {
        std::string name;
        std::string events;
        std::optional<float> level;
        double rate_hz;
    };
    const Case cases[] = {
        {"short", "0 /tq/note_on 60 100\n0.2 /tq/note_off 60\n", std::nullopt, 8000.0},
        {"levelled", "0 /tq/note_on 60 100\n0 /tq/note_on 64 127\n0.3 /tq/note_off 60\n0.31 /tq/note_off 64\n", -6.0f,
         8000.0},
        {"loud", "0 /tq/note_on 48 127\n0 /tq/note_on 55 127\n0 /tq/note_on 60 127\n1.5 /tq/note_off 48\n1.5 /tq/note_off 55\n1.5 /tq/note_off 60\n", 12.0f,
         11025.0},
        {"held", "0.01 /tq/note_on 60 90\n", std::nullopt, 8000.0},
        {"empty", "# nothing\n", -3.0f, 8000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path part = scratch / (c.name + ".tqevents");
        std::ofstream(part) << c.events;
        PartJob streamed = job(part, scratch / (c.name + ".wav"));
        streamed.ask.level = c.level;
        streamed.rate_hz = c.rate_hz;
        const PartAnswer answer = render_part(streamed, base::JobControl());
        ASSERT_EQ(answer.kind, "done") << answer.text;
        const std::string expected = held_whole(streamed);
        const std::string written = read(streamed.ask.out);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        const double seconds = static_cast<double>(expected.size() - 68) / 8.0 / c.rate_hz;
        EXPECT_TRUE(answer.text.starts_with(fmt::format("{} s, 1 layer", std::round(seconds * 10.0) / 10.0)))
            << answer.text;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator{}), 10);  // no part file left
}

// A render let go (the live state closing) stops within a block and writes
// nothing, not even a part file beside the output.
TEST_F(PartRenderTest, ACancelledRenderStopsAndWritesNothing) {
    const fs::path part = scratch / "long.tqevents";
    std::ofstream(part) << "0 /tq/note_on 60 100\n3000 /tq/note_off 60\n";  // fifty minutes
    RunningPart running = start_part_render(job(part, scratch / "long.wav"));
    running.job.cancel();
    std::optional<base::Job<PartAnswer>::End> end;
    for (int i = 0; i < 3000 && !(end = running.job.poll()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(end && *end);
    EXPECT_EQ((*end)->kind, "error");
    EXPECT_EQ((*end)->text, "the render was stopped");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator{}), 1);  // the part alone
}

}  // namespace
}  // namespace tarnvik::live
