// Whole videos made by `encode` and read back as a viewer would: what ffprobe
// says of their streams, their boxes, a clean decode, the pictures decoded
// (lit keys, the end card) and the sound decoded (each note's burst on its
// key's first lit picture).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "support/test_engines.hpp"
#include "support/video_probe.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/video/encode.hpp"
#include "tarnvik/video/frame_check.hpp"
#include "tarnvik/video/nv12.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::video::make {
namespace {

namespace fs = std::filesystem;
namespace probe = tarnvik::testing::video;

using tarnvik::testing::ScratchFolder;

song::Song files_song(double length, std::vector<song::Note> notes) {
    song::Song s;
    s.notes = std::move(notes);
    s.length = length;
    return s;
}

// A quiet 440 Hz tone, interleaved 16-bit stereo, `frames` video frames long.
std::vector<std::int16_t> files_tone(std::uint64_t frames) {
    std::vector<std::int16_t> samples(std::size_t(frames) * 3200);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(std::lround(3000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i / 2) / 48000.0)));
    return samples;
}

// Encodes into `file`; the encode's end.
Encoded files_encode(const draw::Painter& painter, std::span<const std::int16_t> samples, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << file;
    Watch watch;
    const Encoded encoded = encode(painter, samples, fd, EncodeOptions{}, watch);
    ::close(fd);
    return encoded;
}

// The centre pixel of a key's lower part (below the black keys).
struct FilesKeySpot {
    int x, y;
};
FilesKeySpot files_key_spot(const draw::Painter& painter, int key) {
    return {int(draw::at_pixel(painter.keys[key].x + painter.keys[key].width / 2)),
            painter.geometry.keys_top + painter.geometry.keys_height - 10};
}

bool files_near(const probe::Rgb& seen, draw::Rgb want, int within) {
    return std::abs(seen.r - want.r) <= within && std::abs(seen.g - want.g) <= within && std::abs(seen.b - want.b) <= within;
}

std::string files_text(const probe::Rgb& c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// ---- a 2 s song with the end card: 165 pictures

class VideoFile : public ::testing::Test {
protected:
    static constexpr double LENGTH = 2.0;
    static inline std::unique_ptr<ScratchFolder> folder;
    static inline std::unique_ptr<draw::Painter> painter;
    static inline fs::path file;
    static inline Encoded encoded;

    static void SetUpTestSuite() {
        folder = std::make_unique<ScratchFolder>("video-files");
        // C4 from 0.5 s to 1.5 s, E4 from 1.0 s to 1.9 s.
        auto made = draw::Painter::make(files_song(LENGTH, {{0.5, 1.5, 60, 0, 100}, {1.0, 1.9, 64, 0, 127}}), draw::Look{});
        ASSERT_TRUE(made.has_value()) << made.error();
        painter = std::make_unique<draw::Painter>(std::move(*made));
        file = folder->path() / "card.mp4.part";
        encoded = files_encode(*painter, files_tone(frame_count(LENGTH, true)), file);
    }
    static void TearDownTestSuite() {
        painter.reset();
        folder.reset();
    }
    void SetUp() override { ASSERT_EQ(encoded.end, Encoded::End::Done) << encoded.failure; }
};

TEST_F(VideoFile, FfprobeFindsTheStreamsAskedFor) {
    std::string failure;
    const auto p = probe::probe(file, &failure);
    ASSERT_TRUE(p) << failure;
    ASSERT_EQ(p->streams.size(), 2u);
    int pictures = 0, sounds = 0;
    for (const probe::Stream& s : p->streams) {
        if (s.type == "video") {
            ++pictures;
            EXPECT_EQ(s.codec, "h264");
            EXPECT_EQ(s.profile, "High");
            EXPECT_EQ(s.width, 1080);
            EXPECT_EQ(s.height, 1920);
            EXPECT_EQ(s.frame_rate, "30/1");
            // (Its average rate is not quite 30: the first picture shows the sound's priming longer.)
            EXPECT_EQ(s.pixel_format, "yuv420p");
            EXPECT_EQ(s.colour_space, "bt709");
            EXPECT_EQ(s.colour_primaries, "bt709");
            EXPECT_EQ(s.colour_transfer, "bt709");
            EXPECT_EQ(s.colour_range, "tv");
            EXPECT_EQ(s.field_order, "progressive");
            EXPECT_EQ(s.sample_aspect, "1:1");
        } else if (s.type == "audio") {
            ++sounds;
            EXPECT_EQ(s.codec, "aac");
            EXPECT_EQ(s.profile, "LC");
            EXPECT_EQ(s.sample_rate, 48000);
            EXPECT_EQ(s.channels, 2);
        }
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(sounds, 1);
}

TEST_F(VideoFile, FfmpegDecodesItWithoutAWord) {
    const probe::Ran ran = probe::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
}

TEST_F(VideoFile, HasNoEditListAndItsChunksLieInTheMediaData) {
    EXPECT_FALSE(probe::index_holds(file, "edts"));
    EXPECT_TRUE(probe::index_holds(file, "stco") || probe::index_holds(file, "co64"));
    const std::vector<probe::Box> boxes = probe::top_boxes(file);
    // The work file keeps its index last; moving it first is the job's next step.
    std::vector<std::string> types;
    for (const probe::Box& b : boxes) types.push_back(b.type);
    EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    const auto mdat = std::find_if(boxes.begin(), boxes.end(), [](const probe::Box& b) { return b.type == "mdat"; });
    ASSERT_NE(mdat, boxes.end());
    std::uint64_t end = 0;
    for (const probe::Box& b : boxes) end = std::max(end, b.offset + b.size);
    EXPECT_EQ(end, fs::file_size(file)) << "the boxes cover the whole file";
    const std::vector<std::uint64_t> firsts = probe::first_chunk_offsets(file);
    ASSERT_EQ(firsts.size(), 2u);
    for (const std::uint64_t at : firsts) {
        EXPECT_GE(at, mdat->offset + mdat->header);
        EXPECT_LT(at, mdat->offset + mdat->size);
    }
}

// The file's pictures, a thirtieth of a second each, and its sound, ending with them.
void files_expect_lengths(const fs::path& file, std::int64_t frames) {
    std::string failure;
    const auto p = probe::probe(file, &failure);
    ASSERT_TRUE(p) << failure;
    const probe::Stream* picture = nullptr;
    const probe::Stream* sound = nullptr;
    for (const probe::Stream& s : p->streams) (s.type == "video" ? picture : sound) = &s;
    ASSERT_TRUE(picture && sound);
    EXPECT_EQ(picture->frames, frames);
    const double frame = 1.0 / 30.0;
    EXPECT_NEAR(picture->duration, double(frames) / 30.0, frame) << "the pictures' duration";
    EXPECT_NEAR(sound->duration, picture->duration, frame) << "the sound's duration against the pictures'";
    EXPECT_NEAR(p->duration, double(frames) / 30.0, frame) << "the file's duration";
}

TEST_F(VideoFile, HasTheSongAndTheCardsTailInPicturesAndSound) { files_expect_lengths(file, 165); }

// Given a second more sound than pictures, the sound still ends with them.
TEST(VideoFileWithoutCard, HasTheSongAndTwoSecondsInPicturesAndSound) {
    const ScratchFolder folder("video-files");
    auto made = draw::Painter::make(files_song(2.0, {{0.5, 1.5, 60, 0, 100}}), draw::Look{.card = false});
    ASSERT_TRUE(made.has_value()) << made.error();
    const fs::path file = folder.path() / "v.mp4.part";
    const Encoded encoded = files_encode(*made, files_tone(frame_count(2.0, false) + 30), file);
    ASSERT_EQ(encoded.end, Encoded::End::Done) << encoded.failure;
    files_expect_lengths(file, 120);
}

TEST_F(VideoFile, AKeyLightsInTheNoteColourOnTheNotesFirstPicture) {
    const draw::ThemeColours& theme = draw::colours_of(draw::ThemeName::Quillo);
    struct Lit {
        int key;
        std::int64_t first;  // the picture at the note's start: 0.5 s and 1.0 s
    };
    for (const Lit lit : {Lit{60, 15}, Lit{64, 30}}) {
        const FilesKeySpot spot = files_key_spot(*painter, lit.key);
        const auto before = probe::picture(file, lit.first - 1);
        const auto at = probe::picture(file, lit.first);
        ASSERT_TRUE(before && at);
        const probe::Rgb was = probe::rgb_at(*before, spot.x, spot.y), is = probe::rgb_at(*at, spot.x, spot.y);
        EXPECT_TRUE(files_near(was, theme.white_key, 12)) << "key " << lit.key << " before: " << files_text(was);
        EXPECT_TRUE(files_near(is, theme.note, 12)) << "key " << lit.key << " lit: " << files_text(is);
    }
}

TEST_F(VideoFile, FromTheSongsEndAndOneFifthTheCardShows) {
    std::vector<std::uint8_t> card(nv12::bytes_of(painter->card.width, painter->card.height));
    nv12::convert(painter->card, card);
    const std::int64_t from = std::int64_t(std::lround((LENGTH + 1.2) * 30.0));  // 96
    std::int64_t checked = 0;
    const bool decoded = probe::each_picture(file, [&](std::int64_t i, const probe::Planes& planes) {
        if (i >= from) {
            EXPECT_GE(probe::psnr(planes, card), 40.0) << "picture " << i;
            ++checked;
        }
        return true;
    });
    EXPECT_TRUE(decoded);
    EXPECT_EQ(checked, 165 - from);
}

// ---- sound and pictures in step: a 6 s song of bursts, without the card

TEST(VideoFileInStep, EachBurstStartsWithinAPictureOfItsKeyLighting) {
    namespace midi = tarnvik_core::midi;
    const ScratchFolder folder("video-files");
    // Two notes near the start and two near the end, on different keys. A key
    // lights on the first picture at or after its note: these start half a
    // picture before one, or on one, so that a picture early or late shows.
    const std::vector<song::Note> notes = {
        {0.25, 0.45, 60, 0, 127}, {0.65, 0.8, 62, 0, 127}, {5.3, 5.5, 64, 0, 127}, {5.75, 5.95, 65, 0, 127}};
    auto made = draw::Painter::make(files_song(6.0, notes), draw::Look{.card = false});
    ASSERT_TRUE(made.has_value()) << made.error();
    const draw::Painter& painter = *made;
    const std::uint64_t frames = frame_count(6.0, false);

    // The sound: the burst engine through the offline render.
    std::vector<midi::Event> events;
    for (const song::Note& n : notes) {
        events.push_back({midi::EventKind::NoteOn{n.key, n.velocity}, n.start, 0});
        events.push_back({midi::EventKind::NoteOff{n.key}, n.end, 0});
    }
    tarnvik::testing::BurstEngine engine;
    const tarnvik_core::stream::Stereo rendered = tarnvik_core::stream::render_offline_timed(engine, events, 48000.0, 2.5, nullptr);
    std::vector<std::int16_t> samples(std::size_t(frames) * 3200, 0);
    for (std::size_t i = 0; i < rendered.left.size() && 2 * i + 1 < samples.size(); ++i) {
        samples[2 * i] = std::int16_t(std::lround(rendered.left[i] * 32767.0));
        samples[2 * i + 1] = std::int16_t(std::lround(rendered.right[i] * 32767.0));
    }
    const fs::path file = folder.path() / "bursts.mp4.part";
    const Encoded encoded = files_encode(painter, samples, file);
    ASSERT_EQ(encoded.end, Encoded::End::Done) << encoded.failure;

    // Each key's first lit picture, by its time in the file.
    const draw::ThemeColours& theme = draw::colours_of(draw::ThemeName::Quillo);
    std::vector<double> lit(notes.size(), -1.0);
    probe::each_picture(file, [&](std::int64_t, const probe::Planes& planes) {
        for (std::size_t n = 0; n < notes.size(); ++n) {
            const FilesKeySpot spot = files_key_spot(painter, notes[n].key);
            if (lit[n] < 0.0 && files_near(probe::rgb_at(planes, spot.x, spot.y), theme.note, 12)) lit[n] = planes.time;
        }
        return true;
    });
    const auto sound = probe::sound(file);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->rate, 48000);
    for (std::size_t n = 0; n < notes.size(); ++n) {
        ASSERT_GE(lit[n], 0.0) << "key " << int(notes[n].key) << " never lit";
        // The burst's onset: the first sample above a fifth of its height,
        // looked for from 0.15 s before the note (the bursts lie further apart).
        const double from = notes[n].start - 0.15 - sound->start;
        std::size_t i = std::size_t(std::max(0.0, from * 48000.0));
        while (i < sound->left.size() && std::abs(sound->left[i]) < 0.1f) ++i;
        ASSERT_LT(i, sound->left.size()) << "no burst for key " << int(notes[n].key);
        const double onset = sound->start + double(i) / 48000.0;
        // The picture's time is a little later: the note's time rounded up to a picture.
        EXPECT_NEAR(onset, lit[n], 1.0 / 30.0) << "key " << int(notes[n].key) << " at " << notes[n].start << " s";
    }
}

}  // namespace
}  // namespace tarnvik::video::make
