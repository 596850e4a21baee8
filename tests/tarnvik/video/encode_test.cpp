// The encoder's frames: how many there are, when each shows, what each shows
// near the end card, and the roads out of an encode (done, cancelled, failed,
// no encoder) with the progress it reports on the way.
#include "tarnvik/video/encode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "support/video_probe.hpp"
#include "support/scratch_folder.hpp"
#include "tarnvik/video/av_writer.hpp"
#include "tarnvik/video/frame_check.hpp"

namespace tarnvik::video::make {
namespace {

namespace fs = std::filesystem;
namespace probe = ::tarnvik::testing::video;

// A scratch folder for work files.
class EncodeFolder : public ::testing::Test {
protected:
    tarnvik::testing::ScratchFolder scratch{"encode-test"};
    fs::path folder = scratch.path();
    // A new empty work file open for reading and writing, as the job makes it.
    int work_file(const char* name, int flags = O_RDWR) {
        const int fd = ::open((folder / name).c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        return fd;
    }
};

song::Song encode_song(double length, std::vector<song::Note> notes = {}) {
    song::Song s;
    s.notes = std::move(notes);
    s.length = length;
    return s;
}

// ---- how many frames

struct EncodeCounted {
    double length;
    bool card;
    std::uint64_t frames;
};

class VideoFrameCount : public ::testing::TestWithParam<EncodeCounted> {};

TEST_P(VideoFrameCount, IsTheSongAndItsTailAtThirtyFramesASecond) {
    const EncodeCounted c = GetParam();
    EXPECT_EQ(frame_count(c.length, c.card), c.frames) << c.length << (c.card ? " with" : " without") << " the card";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, VideoFrameCount,
    ::testing::Values(EncodeCounted{10.0, true, 405}, EncodeCounted{10.0, false, 360}, EncodeCounted{0.0, true, 105},
                      EncodeCounted{0.0, false, 60}, EncodeCounted{2.0, true, 165}, EncodeCounted{2.0, false, 120},
                      // Nothing that is not a length gives a frame; a vast one stops at the largest count.
                      EncodeCounted{std::nan(""), true, 0}, EncodeCounted{-10.0, false, 0},
                      EncodeCounted{1e300, true, std::numeric_limits<std::uint64_t>::max()}));

// ---- what a frame shows near the end card

// Where two pictures first differ, or -1.
std::int64_t encode_first_difference(const draw::Picture& a, const draw::Picture& b) {
    if (a.pixels.size() != b.pixels.size()) return 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i] != b.pixels[i]) return std::int64_t(i);
    return -1;
}

TEST(VideoFrames, TheLastSceneStandsAndTheCardFadesInOverTheNextSixTenths) {
    // A 1 s song: the scene freezes at 1.6 s (frame 48) and the card is whole from 2.2 s (frame 66).
    const draw::Painter with_card = testing::painter(draw::Look{}, encode_song(1.0, {{0.2, 0.9, 60, 0, 127}}));
    const auto w = with_card.base.width, h = with_card.base.height;
    draw::Picture frame = draw::Picture::filled(w, h, {}), expected = frame;
    testing::KeepOnFailure keep(frame);

    struct EncodeShown {
        std::uint64_t j;
        double scene_at;  // the scene expected, or < 0 for the card
    };
    for (const EncodeShown s : {EncodeShown{47, 47.0 / 30.0}, EncodeShown{48, 1.6}, EncodeShown{66, -1.0}, EncodeShown{104, -1.0}}) {
        paint_frame(with_card, s.j, frame);
        if (s.scene_at >= 0.0)
            with_card.scene(s.scene_at, expected);
        else
            expected = with_card.card;
        EXPECT_EQ(encode_first_difference(frame, expected), -1) << "frame " << s.j;
    }

    // Halfway (frame 57, 1.9 s) every byte is about halfway between the frozen scene and the card, rounded.
    paint_frame(with_card, 57, frame);
    with_card.scene(1.6, expected);
    const double a = (57.0 / 30.0 - 1.0 - 0.6) / 0.6;
    ASSERT_NEAR(a, 0.5, 1e-9);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const double p = expected.pixels[i], c = with_card.card.pixels[i];
        ASSERT_EQ(frame.pixels[i], std::uint8_t(std::round(p + (c - p) * a))) << "byte " << i;
        moved += p != c;
    }
    EXPECT_GT(moved, frame.pixels.size() / 10) << "the card and the scene should differ";

    // Without the card the scene runs on to the last frame.
    const draw::Painter without = testing::painter(draw::Look{.card = false}, encode_song(1.0, {{0.2, 0.9, 60, 0, 127}}));
    paint_frame(without, 66, frame);
    without.scene(2.2, expected);
    EXPECT_EQ(encode_first_difference(frame, expected), -1);
}

// ---- when a frame shows: the writer on small pictures

class VideoWriter : public EncodeFolder {
protected:
    // Writes `pictures` grey pictures 64 × 48 with 1600 frames of sound each.
    std::expected<void, std::string> write(int fd, int pictures) {
        auto writer = av::Writer::open(fd, {.width = 64, .height = 48});
        if (!writer) return std::unexpected(writer.error());
        std::vector<std::uint8_t> nv12(64 * 48 * 3 / 2, 128);
        std::vector<std::int16_t> sound(3200);
        for (std::size_t i = 0; i < sound.size(); ++i)
            sound[i] = std::int16_t(8000 * std::sin(double(i / 2) * 2.0 * 3.141592653589793 * 1000.0 / 48000.0));
        for (int j = 0; j < pictures; ++j) {
            if (auto done = writer->picture(nv12, std::uint64_t(j)); !done) return done;
            if (auto done = writer->sound(sound); !done) return done;
        }
        return writer->finish();
    }
};

TEST_F(VideoWriter, PicturesShowAtWholeThirtiethsCountedIn100ns) {
    const int fd = work_file("v.mp4.part");
    ASSERT_TRUE(write(fd, 6).has_value());
    ::close(fd);
    const std::vector<probe::Stamp> stamps = probe::picture_stamps(folder / "v.mp4.part");
    ASSERT_EQ(stamps.size(), 6u);
    // The muxer moves both tracks by the sound's priming (1024 samples) and
    // shows the first picture that much longer; the pictures' own times count
    // from there.
    const probe::Stamp one{stamps[1].pts - stamps[0].pts - stamps[1].duration, 0, stamps[0].num, stamps[0].den};
    EXPECT_EQ(stamps[0].pts, 0);
    EXPECT_NEAR(double(one.pts) * one.num / one.den, 1024.0 / 48000.0, double(one.num) / one.den) << "the priming";
    struct EncodeWhen {
        std::size_t j;
        std::int64_t time, duration;
    };
    for (const EncodeWhen w : {EncodeWhen{1, 333333, 333333}, EncodeWhen{2, 666666, 333334}, EncodeWhen{3, 1000000, 333333},
                         EncodeWhen{4, 1333333, 333333}, EncodeWhen{5, 1666666, 333334}}) {
        const probe::Stamp own{stamps[w.j].pts - one.pts, stamps[w.j].duration, one.num, one.den};
        EXPECT_EQ(own.time_100ns(), w.time) << "picture " << w.j;
        EXPECT_EQ(own.end_100ns() - own.time_100ns(), w.duration) << "picture " << w.j;
    }
}

TEST_F(VideoWriter, AFileThatCannotBeWrittenNamesTheStepAndTheReason) {
    const int fd = work_file("v.mp4.part", O_RDONLY);
    const auto written = write(fd, 3);
    ::close(fd);
    ASSERT_FALSE(written.has_value());
    // Where the first write fails depends on how much the muxer holds back.
    const bool step = written.error().starts_with("the encoders did not start: ") ||
                      written.error().starts_with("the encoder failed: ") ||
                      written.error().starts_with("the video could not be finished: ");
    EXPECT_TRUE(step) << written.error();
    EXPECT_TRUE(written.error().ends_with("Bad file descriptor")) << written.error();
}

TEST_F(VideoWriter, AskedForTheHardwareWithoutARenderNodeUsesTheSystemsEncoderAtOnce) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a render node";
    const int fd = work_file("v.mp4.part");
    auto writer = av::Writer::open(fd, {.width = 64, .height = 48, .hardware = true});
    ASSERT_TRUE(writer.has_value()) << writer.error();
    EXPECT_FALSE(writer->on_hardware());
    const std::vector<std::uint8_t> nv12(64 * 48 * 3 / 2, 128);
    EXPECT_TRUE(writer->picture(nv12, 0).has_value());
    EXPECT_TRUE(writer->finish().has_value());
    ::close(fd);
}

TEST(VideoEncoders, TheLibrariesHoldBothEncoders) { EXPECT_TRUE(encoders_present()); }

// ---- the roads out of an encode

// The progress after frame j of `frames`.
std::uint32_t encode_permille_after(std::uint64_t j, std::uint64_t frames) {
    return std::uint32_t(((double(j) + 1.0) / double(frames) * 0.75 + 0.25) * 1000.0);
}

struct EncodeRoad {
    const char* name;
    EncodeOptions options;
    std::optional<std::uint64_t> cancel_after;  // the watch's cancel once this frame is done (0: before any)
    Encoded::End end;
    std::string failure;  // its start
    bool short_sound = false;
};

class VideoEncodeRoads : public EncodeFolder, public ::testing::WithParamInterface<EncodeRoad> {};

// A 1 s song without the card: 90 tall frames, a note from 0.2 s to 0.9 s.
TEST_P(VideoEncodeRoads, EndAsTheyShould) {
    const EncodeRoad road = GetParam();
    const draw::Painter painter =
        testing::painter(draw::Look{.card = false}, encode_song(1.0, {{0.2, 0.9, 60, 0, 127}}));
    const std::uint64_t frames = frame_count(1.0, false);
    ASSERT_EQ(frames, 90u);
    std::vector<std::int16_t> samples(std::size_t(frames) * 3200 / (road.short_sound ? 3 : 1), 0);
    const int fd = work_file("v.mp4.part");

    Watch watch;
    if (road.cancel_after == 0u) watch.cancel = true;
    // A watcher: cancels where the road says, and sees that no estimate comes before frame 30 is done.
    std::atomic<bool> encoding{true};
    std::uint32_t permille_at_estimate = 0;
    std::thread watcher([&] {
        while (encoding.load()) {
            const std::uint32_t left = watch.seconds_left.load();  // written after permille: read before it
            const std::uint32_t permille = watch.permille.load();
            if (left != NO_ESTIMATE && permille_at_estimate == 0) permille_at_estimate = permille;
            if (road.cancel_after && permille >= encode_permille_after(*road.cancel_after, frames)) watch.cancel = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Encoded encoded = encode(painter, samples, fd, road.options, watch);
    encoding = false;
    watcher.join();
    ::close(fd);

    EXPECT_EQ(encoded.end, road.end) << encoded.failure;
    EXPECT_TRUE(encoded.failure.starts_with(road.failure)) << encoded.failure;
    if (road.end == Encoded::End::Failed && road.failure == CANCELLED) {
        EXPECT_EQ(encoded.failure, CANCELLED);
    }
    if (permille_at_estimate != 0) {
        EXPECT_GE(permille_at_estimate, encode_permille_after(30, frames));
    }

    const std::uint32_t permille = watch.permille.load();
    if (road.end == Encoded::End::Done) {
        EXPECT_EQ(permille, 1000u);
        EXPECT_NE(watch.seconds_left.load(), NO_ESTIMATE);
    } else if (road.cancel_after == 0u || road.end == Encoded::End::NoEncoder) {
        EXPECT_EQ(permille, 0u);
        EXPECT_EQ(watch.seconds_left.load(), NO_ESTIMATE);
    } else if (road.cancel_after) {
        // Cancelled within a few frames of asking: well before the end.
        EXPECT_GE(permille, encode_permille_after(*road.cancel_after, frames));
        EXPECT_LE(permille, encode_permille_after(*road.cancel_after + 5, frames));
        EXPECT_NE(watch.seconds_left.load(), NO_ESTIMATE);
    } else if (road.options.fail_at) {
        // Frames 0 .. fail_at − 1 are done; the first estimate comes once frame 30 is.
        EXPECT_EQ(permille, *road.options.fail_at == 0 ? 0u : encode_permille_after(*road.options.fail_at - 1, frames));
        EXPECT_EQ(watch.seconds_left.load() != NO_ESTIMATE, *road.options.fail_at > 30) << "failing at " << *road.options.fail_at;
    }
    if (road.end == Encoded::End::NoEncoder) {
        EXPECT_EQ(fs::file_size(folder / "v.mp4.part"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, VideoEncodeRoads,
    ::testing::Values(EncodeRoad{"done_with_the_sound_ending_early", {}, std::nullopt, Encoded::End::Done, "", true},
                      EncodeRoad{"cancelled_before_the_first_frame", {}, 0u, Encoded::End::Failed, std::string(CANCELLED)},
                      EncodeRoad{"cancelled_at_frame_40", {}, 39u, Encoded::End::Failed, std::string(CANCELLED)},
                      EncodeRoad{"failing_at_frame_30", {.fail_at = 30u}, std::nullopt, Encoded::End::Failed,
                                 "the encoder failed: "},
                      EncodeRoad{"failing_at_frame_31", {.fail_at = 31u}, std::nullopt, Encoded::End::Failed,
                                 "the encoder failed: "},
                      EncodeRoad{"without_encoders", {.no_encoder = true}, std::nullopt, Encoded::End::NoEncoder, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnvik::video::make
