// The tool's videos over a background picture, read back as a viewer would:
// the picture's quadrants where the crop puts them, the notes in the
// picture's own colour, and a blurred, dimmed picture at its far end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_folder.hpp"
#include "support/video_probe.hpp"
#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/picture_files.hpp"
#include "tarnvik_core/midi.hpp"

namespace {

namespace fs = std::filesystem;
namespace probe = tarnvik::testing::video;
namespace files = tarnvik::video::picture_files;
using tarnvik::video::text::Rgb;

fs::path picture_video_tool() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "programs" / "bellowyn-cli";
}

// One second of the highest key, C8: a white key at the right end of the
// keyboard, lit from the first picture on, its note falling at the right edge.
fs::path picture_video_song(const fs::path& folder) {
    using tarnvik_core::midi::Event;
    using tarnvik_core::midi::EventKind;
    const std::vector<Event> events = {{EventKind::NoteOn{108, 100}, 0.0, 0}, {EventKind::NoteOff{108}, 1.0, 0}};
    const auto bytes = tarnvik_core::midi::to_smf(events);
    const fs::path song = folder / "song.mid";
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return song;
}

// Picture 5 of a wide video made by the tool with `options` after the song.
std::optional<probe::Planes> picture_video_frame(const fs::path& folder, const std::string& name,
                                                 const std::vector<std::string>& options) {
    const fs::path output = folder / (name + ".mp4");
    std::vector<std::string> command{picture_video_tool().string(), "video", picture_video_song(folder).string(),
                                     "--landscape", "--no-end-card", "-q", "draft", "--output", output.string()};
    command.insert(command.end(), options.begin(), options.end());
    const probe::Ran ran = probe::run_program(command);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    return probe::picture(output, 5);
}

bool picture_video_near(probe::Rgb got, Rgb want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

// The wide picture region: rows 190 … 749, the whole width.
constexpr int UPPER = 190 + 140, LOWER = 190 + 420;
// The middle of C8's white key, below the black keys.
constexpr int KEY_X = 1901, KEY_Y = 900;

TEST(PictureVideo, TheQuadrantsStandWhereTheCropPutsThemUnderNotesOfThePicturesColour) {
    if (!fs::exists(picture_video_tool())) GTEST_SKIP() << "the tool is not built";
    const tarnvik::testing::ScratchFolder scratch("picture-video");
    // The region's own proportions (1920 × 560): shown whole.
    const Rgb red{230, 30, 30}, green{30, 200, 60}, blue{40, 60, 220}, yellow{240, 220, 40};
    const fs::path picture = scratch.path() / "quadrants.png";
    files::write_bytes(picture, files::png_bytes(files::quadrants(192, 56, red, green, blue, yellow)));
    const auto frame = picture_video_frame(scratch.path(), "quadrants", {"--picture", picture.string()});
    ASSERT_TRUE(frame);
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, 480, UPPER), red, 16);
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, 1440, UPPER), green, 16);
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, 480, LOWER), blue, 16);
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, 1440, LOWER), yellow, 16);
    const auto own = tarnvik::video::hand::picture_colour(picture);
    ASSERT_TRUE(own) << own.error();
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, KEY_X, KEY_Y), *own, 16);
}

TEST(PictureVideo, ABlurredPictureAtItsFarEndIsDimmedUnderRedNotes) {
    if (!fs::exists(picture_video_tool())) GTEST_SKIP() << "the tool is not built";
    const tarnvik::testing::ScratchFolder scratch("picture-video");
    const fs::path picture = scratch.path() / "red.png";
    files::write_bytes(picture, files::png_bytes(files::Rgba8::flat(64, 64, {255, 0, 0})));
    const auto frame = picture_video_frame(scratch.path(), "red", {"--picture", picture.string(), "--picture-look",
                                                                   "blur", "--picture-position", "5000"});
    ASSERT_TRUE(frame);
    // Halfway from red to the dark theme's ground (15, 17, 21).
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, 480, LOWER), (Rgb{135, 9, 11}), 16);
    EXPECT_PRED3(picture_video_near, probe::rgb_at(*frame, KEY_X, KEY_Y), (Rgb{255, 0, 0}), 16);
}

}  // namespace
