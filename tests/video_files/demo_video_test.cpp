// The tool's video of the demo song, made as a user makes it and read back as
// a viewer would: the streams ffprobe finds, the boxes in the order a player
// streaming it needs, and the sound's loudness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "support/video_probe.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/video/encode.hpp"
#include "tarnvik/video/song.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/loudness.hpp"

namespace {

namespace fs = std::filesystem;
namespace probe = tarnvik::testing::video;

fs::path tool() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "programs" / "bellowyn-cli";
}

TEST(DemoVideo, TheToolsVideoOfTheDemoPassesAViewersChecks) {
    if (!fs::exists(tool())) GTEST_SKIP() << "the tool is not built";
    if (!probe::installed("ffprobe") || !probe::installed("ffmpeg")) GTEST_SKIP() << "ffprobe is not installed";
    const tarnvik::testing::ScratchFolder scratch("demo-video");
    const fs::path& folder = scratch.path();
    const fs::path output = folder / "clips" / "demo.mp4";
    const fs::path demo = fs::path(TARNVIK_SOURCE_DIR) / "examples" / "demo.mid";

    // As a user types it in the source folder: the song named against the current folder.
    const probe::Ran ran = probe::run_program({"env", "-C", TARNVIK_SOURCE_DIR, tool().string(), "video",
                                               "examples/demo.mid", "--output", output.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    const std::regex line(R"((.*) \((\d+\.\d) s, made in \d+\.\d s\): .+\n)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(ran.out, parts, line)) << ran.out;
    EXPECT_EQ(parts[1], output.string());
    const double seconds = std::stod(parts[2]);
    EXPECT_EQ(tarnvik::testing::names_in(output.parent_path()), std::vector<std::string>{"demo.mp4"});  // no work file, no second copy

    std::string failure;
    const auto info = probe::probe(output, &failure);
    ASSERT_TRUE(info) << failure;
    ASSERT_EQ(info->streams.size(), 2u);
    const probe::Stream* video = nullptr;
    const probe::Stream* audio = nullptr;
    for (const auto& stream : info->streams) (stream.type == "video" ? video : audio) = &stream;
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->profile, "High");
    EXPECT_EQ(video->width, 1080);
    EXPECT_EQ(video->height, 1920);
    EXPECT_EQ(video->frame_rate, "30/1");
    EXPECT_EQ(video->colour_space, "bt709");
    EXPECT_EQ(video->colour_range, "tv");
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_EQ(audio->profile, "LC");
    EXPECT_EQ(audio->sample_rate, 48000);
    EXPECT_EQ(audio->channels, 2);
    // The song and the end card's 3.5 s, at exactly 30 frames a second.
    const auto bytes = tarnvik_core::audio::read_whole(demo, tarnvik_core::audio::MOST_MIDI_BYTES);
    ASSERT_TRUE(bytes);
    const auto song = tarnvik::video::song::Song::read(*bytes);
    ASSERT_TRUE(song);
    EXPECT_EQ(video->frames, static_cast<std::int64_t>(tarnvik::video::make::frame_count(song->length, true)));
    EXPECT_NEAR(song->length + 3.5, seconds, 0.05);
    EXPECT_NEAR(audio->duration, static_cast<double>(video->frames) / 30.0, 1.0 / 30.0);

    const probe::Ran decoded = probe::run_program({"ffmpeg", "-v", "error", "-i", output.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");

    // The index first, no edit list, and each track's media inside the media data.
    const auto boxes = probe::top_boxes(output);
    std::vector<std::string> order;
    for (const auto& box : boxes) order.push_back(box.type);
    EXPECT_EQ(order, (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
    EXPECT_FALSE(probe::index_holds(output, "edts"));
    const auto mdat = std::find_if(boxes.begin(), boxes.end(), [](const probe::Box& b) { return b.type == "mdat"; });
    ASSERT_NE(mdat, boxes.end());
    const auto offsets = probe::first_chunk_offsets(output);
    ASSERT_EQ(offsets.size(), 2u);
    for (const std::uint64_t offset : offsets) {
        EXPECT_GE(offset, mdat->offset + mdat->header);
        EXPECT_LT(offset, mdat->offset + mdat->size);
    }

    // The starting preset's sound at -14 LUFS.
    const auto sound = probe::sound(output);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->rate, 48000);
    EXPECT_NEAR(tarnvik_core::loudness::integrated(sound->left, sound->right, sound->rate), -14.0, 0.5);
}

}  // namespace
