// The live state's file render and takes wait in spill files while they are
// ended and levelled: the files they write are byte for byte what rendering,
// ending and levelling the whole sound in memory writes, for one layer and for
// four sharing a room, at every level.
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnvik/audio_out/flac_file.hpp"
#include "tarnvik/live/file_render.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/takes.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::live {
namespace {

namespace fs = std::filesystem;
using tarnvik_core::loudness::FileEnding;
using tarnvik_core::loudness::FileLevel;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// A low rate keeps the renders small. At 8000 Hz, one second is 8000 samples.
constexpr double STREAMS_RATE_HZ = 8000.0;

// Reads the whole file as bytes, for exact comparison.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The render as it was made before it streamed: the whole sound in memory,
// ended, levelled and written at once.
std::string in_memory(const FileRender& job, const fs::path& out) {
    // The read is capped at the library's MIDI size limit.
    auto bytes = tarnvik_core::audio::read_whole(job.file, tarnvik_core::audio::MOST_MIDI_BYTES);
    EXPECT_TRUE(bytes);
    auto song = tarnvik_core::midi::parse(*bytes);
    EXPECT_TRUE(song);
    // The tail length depends on the ending: 120 s for RingOut, 8 s otherwise. The byte comparison
    // holds only if the streamed render uses the same tails.
    const double tail_s = job.ending == FileEnding::RingOut ? 120.0 : 8.0;
    auto mix = heard_mix(job.heard, job.spec, job.build, job.rate_hz);
    EXPECT_TRUE(mix);
    // nullptr passes no progress callback.
    auto sound = tarnvik_core::stream::render_offline_timed(**mix, song->events, job.rate_hz, tail_s, nullptr);
    // Packaging is given the last event's time, the note count and the rate as a whole number.
    auto rendered = tarnvik_core::stream::package(std::move(sound), song->events.back().at, song->note_count(),
                                                  static_cast<std::uint32_t>(job.rate_hz));
    // The fade comes first, then the level, so the level is measured on the faded sound. The take
    // test uses the same order.
    tarnvik_core::loudness::fade_out_if_sounding(rendered.left, rendered.right, job.rate_hz, 4.0);
    job.level.apply(rendered.left, rendered.right, job.rate_hz);
    // The output is 24-bit FLAC, matching what the streamed file is compared against.
    EXPECT_TRUE(audio_out::write_flac(out, rendered, 24));
    return bytes_of(out);
}

// Each test gets a scratch directory of its own, removed again on teardown.
class RenderStreams : public ::testing::Test {
protected:
    fs::path scratch;
    void SetUp() override {
        // The process id in the name keeps test processes running side by side apart.
        scratch = fs::temp_directory_path() / fmt::format("render_streams_{}", ::getpid());
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override { fs::remove_all(scratch); }

    // A chord, then a key held to the end, so that an ending fade has sound to fade.
    fs::path song() const {
        // Times are in seconds. Note 67 is never released, so the sound is still going at the end.
        const std::vector<Event> events = {
            {EventKind::NoteOn{60, 100}, 0.0, 0}, {EventKind::NoteOn{64, 90}, 0.0, 0},
            {EventKind::NoteOff{60}, 0.4, 0},     {EventKind::NoteOff{64}, 0.5, 0},
            {EventKind::NoteOn{67, 80}, 0.6, 0},
        };
        const auto bytes = tarnvik_core::midi::to_smf(events);
        const fs::path path = scratch / "song.mid";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    FileRender job(std::size_t layers, FileLevel level, FileEnding ending) const {
        FileRender job;
        job.file = song();
        job.folder = scratch / "recordings";
        // Every layer starts from the "default" program preset's params.
        const auto params = program_preset("default");
        EXPECT_TRUE(params);
        for (std::size_t slot = 0; slot < layers; ++slot) {
            LayerPreset layer;
            if (params) layer.params = *params;
            layer.slot = slot;
            // Only slot 0 is flagged as the room layer.
            layer.room = slot == 0;
            // Each layer is lowered by 6 dB when there are several.
            layer.level_db = layers > 1 ? -6.0f : 0.0f;
            // Octaves alternate 0, 1, 0, 1 across the slots.
            layer.octave = static_cast<std::int8_t>(slot % 2);
            job.heard.layers.push_back(layer);
        }
        // With four layers the mask is (1<<4)-1 = 15, so all four share the room. One layer gets
        // 0.
        job.heard.room_mask = layers > 1 ? static_cast<std::uint8_t>((1u << layers) - 1) : 0;
        job.build = build_from_spec();
        job.rate_hz = STREAMS_RATE_HZ;
        job.level = level;
        job.ending = ending;
        job.stem = "streams";
        return job;
    }
};

TEST_F(RenderStreams, AFileRenderWritesTheBytesOfTheWholeSoundLevelledInMemory) {
    struct Row {
        const char* name;
        std::size_t layers;
        FileLevel level;
        FileEnding ending;
    };
    // The rows cover a LUFS target, peak and engine level, for one layer and for four.
    const Row rows[] = {
        {"one layer, -14 LUFS, faded", 1, FileLevel::at_lufs(-14.0), FileEnding::FadeOut},
        {"four layers in one room, -14 LUFS, faded", 4, FileLevel::at_lufs(-14.0), FileEnding::FadeOut},
        {"four layers in one room, peak", 4, FileLevel::peak(), FileEnding::FadeOut},
        {"one layer, engine level", 1, FileLevel::engine(), FileEnding::FadeOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FileRender render = job(row.layers, row.level, row.ending);
        base::JobControl control;
        // On success, the result's second member is the path written.
        const RenderResult result = render_file(render, control);
        ASSERT_TRUE(result) << result.error();
        const std::string streamed = bytes_of(result->second);
        EXPECT_EQ(streamed, in_memory(render, scratch / "in_memory.flac"));
        // A floor on the size keeps two empty files from passing as equal.
        EXPECT_GT(streamed.size(), 1000u);
        // Nothing is left beside the file: the spill files had no names.
        EXPECT_EQ(std::distance(fs::directory_iterator(render.folder), fs::directory_iterator()), 1);
        fs::remove_all(render.folder);
    }
}

// The same mix renders the same samples whether blocks run on the pool or one after another.
TEST_F(RenderStreams, LayersRenderTheSameOnThePoolAsOneAfterAnother) {
    for (const std::size_t layers : {1u, 4u}) {
        SCOPED_TRACE(layers);
        const FileRender render = job(layers, FileLevel::engine(), FileEnding::FadeOut);
        auto bytes = tarnvik_core::audio::read_whole(render.file, tarnvik_core::audio::MOST_MIDI_BYTES);
        ASSERT_TRUE(bytes);
        const auto song = tarnvik_core::midi::parse(*bytes);
        ASSERT_TRUE(song);
        tarnvik_core::stream::Stereo out[2];
        for (const bool pool : {true, false}) {
            auto mix = heard_mix(render.heard, render.spec, render.build, render.rate_hz);
            ASSERT_TRUE(mix);
            (*mix)->render_blocks_on_pool(pool);
            // out[0] is the pool render and out[1] the serial one.
            out[pool ? 0 : 1] = tarnvik_core::stream::render_offline_timed(**mix, song->events, render.rate_hz, 3.0, nullptr);
        }
        // Over 8000 samples is more than one second at 8000 Hz, so the comparison is not trivial.
        ASSERT_GT(out[0].left.size(), 8000u);
        EXPECT_EQ(out[0].left, out[1].left);
        EXPECT_EQ(out[0].right, out[1].right);
    }
}

TEST_F(RenderStreams, ATakeWritesTheBytesOfTheWholeTakeLevelledInMemory) {
    for (const FileLevel level : {FileLevel::at_lufs(-16.0), FileLevel::peak()}) {
        SCOPED_TRACE(level.name());
        Take take;
        // The take is 300 blocks of 128 interleaved stereo frames: 38400 frames, or 4.8 s at 8000
        // Hz. It is a 220 Hz sine whose amplitude grows by (1+t), with the right channel at half
        // of the left.
        for (std::size_t b = 0; b < 300; ++b) {
            std::vector<float> block(256);
            for (std::size_t f = 0; f < 128; ++f) {
                const double t = static_cast<double>(128 * b + f) / STREAMS_RATE_HZ;
                block[2 * f] = static_cast<float>(0.3 * std::sin(2.0 * 3.14159 * 220.0 * t) * (1.0 + t));
                block[2 * f + 1] = 0.5f * block[2 * f];
            }
            take.blocks.push_back(std::move(block));
        }
        // A single note event, so the MIDI file has something to hold.
        take.events.push_back({0, 0, EventKind::NoteOn{60, 100}});
        // The last 1000 frames are cut from the end of the take.
        const std::uint64_t cut = 1000;

        // The reference de-interleaves the blocks, drops the cut frames, fades, levels and writes
        // everything in memory.
        tarnvik_core::render::Rendered whole;
        whole.rate = static_cast<std::uint32_t>(STREAMS_RATE_HZ);
        for (const auto& block : take.blocks) {
            for (std::size_t i = 0; i < block.size(); i += 2) {
                whole.left.push_back(block[i]);
                whole.right.push_back(block[i + 1]);
            }
        }
        whole.left.resize(whole.left.size() - cut);
        whole.right.resize(whole.right.size() - cut);
        tarnvik_core::loudness::fade_out_if_sounding(whole.left, whole.right, STREAMS_RATE_HZ, 4.0);
        level.apply(whole.left, whole.right, STREAMS_RATE_HZ);
        ASSERT_TRUE(audio_out::write_flac(scratch / "in_memory.flac", whole, 24));

        const fs::path folder = scratch / "takes";
        // save_take gets the same cut, rate and level as the reference.
        const JobResult saved = save_take(std::move(take), cut, STREAMS_RATE_HZ, folder, level);
        ASSERT_TRUE(saved) << saved.error();
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(folder)) written.push_back(entry.path());
        ASSERT_EQ(written.size(), 2u) << "the FLAC file and its MIDI file, nothing else";
        // Directory order is not specified, so the FLAC file is picked by its extension.
        const fs::path flac = written[0].extension() == ".flac" ? written[0] : written[1];
        EXPECT_EQ(bytes_of(flac), bytes_of(scratch / "in_memory.flac"));
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace tarnvik::live
