// The device pull against a ring the test fills, the silent pacer on a clock
// of the test's own, and the tap file read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <thread>
#include <vector>

#include "output_rig.hpp"
#include "tarnvik/audio_out/tap.hpp"
#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/player/device_pull.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/silent_out.hpp"

namespace tarnvik::player {
namespace {

namespace fs = std::filesystem;
using testing::make_output;

// Frame i of the ring holds left = i + 1, right = -(i + 1).
void fill_ring(SampleRing& ring, std::size_t frames, float scale = 1.0f) {
    // Each frame is pushed as two samples, left then right; a push into a full ring fails the test
    // and ends the filling.
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(ring.push(scale * static_cast<float>(i + 1)));
        ASSERT_TRUE(ring.push(-scale * static_cast<float>(i + 1)));
    }
}

// Five milliseconds at 48 kHz is 240 frames, so the gain moves 1/240 per frame: the first frame is
// already one step down, frame 238 is at 1/240 and frame 239 reaches 0.
TEST(DevicePull, MuteFadesOverFiveMillisecondsFromFullGainAndBack) {
    RenderLink out = make_output();
    PullData pull(out, nullptr, 48000.0);
    out.stats->muted = true;  // set before the first pull: the start fades out
    // 960 samples are 480 stereo frames, more than the 300 frames the 600-sample buffer pulls.
    for (std::size_t i = 0; i < 960; ++i) ASSERT_TRUE(out.ring->push(1.0f));
    std::vector<float> buffer(600);
    device_pull(pull, buffer, 2);
    EXPECT_FLOAT_EQ(buffer[0], 1.0f - 1.0f / 240.0f);
    EXPECT_GT(buffer[2 * 238], 0.0f);
    EXPECT_EQ(buffer[2 * 239], 0.0f) << "240 frames from 1 to 0 at 48 kHz";
    EXPECT_EQ(buffer[2 * 299 + 1], 0.0f);

    out.stats->muted = false;
    for (std::size_t i = 0; i < 960; ++i) ASSERT_TRUE(out.ring->push(1.0f));
    // The fade runs back up over the same 240 frames: frame 238 is still below full gain and frame
    // 239 is at 1.
    device_pull(pull, buffer, 2);
    EXPECT_LT(buffer[2 * 238], 1.0f);
    EXPECT_EQ(buffer[2 * 239], 1.0f);
    EXPECT_EQ(buffer[2 * 299 + 1], 1.0f);
}

// The ring holds 100 frames and the device asks for 480, so 380 frames are silent; device_frames
// goes from 1000 to 1480 either way.
TEST(DevicePull, ShortRingPlaysWhatItHasThenSilenceAndCountsOneDropoutOnceStarted) {
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started ? "started" : "not started");
        RenderLink out = make_output();
        PullData pull(out, nullptr, 48000.0);
        out.stats->device_frames = 1000;
        out.stats->started = started;
        fill_ring(*out.ring, 100);
        std::vector<float> buffer(960, 7.0f);
        device_pull(pull, buffer, 2);
        EXPECT_EQ(buffer[2 * 99], 100.0f);
        EXPECT_TRUE(std::all_of(buffer.begin() + 200, buffer.end(), [](float s) { return s == 0.0f; }));
        EXPECT_EQ(out.stats->device_frames, 1480u);
        // Once started, the clock counts the silent frames too (the ring owes them).
        EXPECT_EQ(out.clock->played, started ? 480u : 100u);
        EXPECT_EQ(out.clock->played_at_callback, started ? 480u : 100u);
        EXPECT_EQ(pull.owed, started ? 380u : 0u);
        EXPECT_EQ(out.stats->dropouts, started ? 1u : 0u);
        // The dropout is stamped at the device frame where the silence began: 1000 plus the 100
        // frames played.
        EXPECT_EQ(out.stats->dropout_frames, started ? std::vector<std::uint64_t>{1100} : std::vector<std::uint64_t>{});
    }
}

// The render thread writes frames in order (frame i holds i + 1) but falls
// behind once: the device gets 100 frames and 380 of silence. The clock counts
// the device's frames, the 380 frames due in the gap are dropped when they
// come, and from the next pull on the device (and the tap, frame for frame
// with the device) plays what is due at each frame, as if nothing had happened
// but the gap. Before the fix the sound after the gap came 380 frames late for good.
TEST(DevicePull, AnUnderrunDropsTheFramesItMissedSoTheSoundStaysOnItsLead) {
    constexpr std::size_t PERIOD = 480;
    RenderLink out = make_output();
    auto tap = std::make_shared<SampleRing>(2 * 8 * PERIOD);
    PullData pull(out, tap, 48000.0);
    out.stats->started = true;
    std::size_t rendered = 0;  // frames the "render thread" wrote so far
    const auto render_up_to = [&](std::size_t frames) {
        for (; rendered < frames; ++rendered) {
            ASSERT_TRUE(out.ring->push(static_cast<float>(rendered + 1)));
            ASSERT_TRUE(out.ring->push(-static_cast<float>(rendered + 1)));
        }
    };
    std::vector<float> buffer(2 * PERIOD);
    // 580 frames: one whole period and the first 100 frames of the second.
    render_up_to(PERIOD + 100);
    device_pull(pull, buffer, 2);  // on time
    device_pull(pull, buffer, 2);  // 100 frames, then the gap
    EXPECT_EQ(out.stats->dropouts, 1u);
    EXPECT_EQ(out.clock->played, 2 * PERIOD) << "the clock counts the gap";

    // The render thread catches up with the clock and its lead: first only part of the gap, then the rest.
    render_up_to(2 * PERIOD - 200);
    // The ring now holds frames 581 to 760, all due inside the 380-frame gap, so they are dropped;
    // with 200 still owed and nothing left, this pull is silent as well and its 480 frames are
    // owed too, 680 in all.
    device_pull(pull, buffer, 2);
    EXPECT_EQ(out.stats->dropouts, 2u) << "the gap's frames came too late for this pull as well";
    render_up_to(5 * PERIOD);
    // The first of these pulls drops the 680 owed frames (up to 1440) and plays 1441 to 1920; the
    // second plays 1921 to 2400.
    for (int k = 0; k < 2; ++k) device_pull(pull, buffer, 2);
    EXPECT_EQ(buffer[0], static_cast<float>(4 * PERIOD + 1)) << "the fifth period plays the fifth period's frames";
    EXPECT_EQ(out.clock->played, 5 * PERIOD);
    EXPECT_EQ(out.stats->dropouts, 2u);
    EXPECT_EQ(pull.owed, 0u);
    EXPECT_EQ(out.ring->size(), 0u);

    // The tap holds each frame at its own place, and silence where the device had none.
    std::vector<float> tapped(tap->size());
    tap->read(tapped);
    ASSERT_EQ(tapped.size(), 2 * 5 * PERIOD);
    std::size_t silent = 0;
    for (std::size_t i = 0; i < 5 * PERIOD; ++i) {
        if (tapped[2 * i] == 0.0f) {
            ++silent;
            EXPECT_GE(i, PERIOD + 100) << "silence before the gap";
            EXPECT_LT(i, 3 * PERIOD) << "silence after the catch-up";
            continue;
        }
        EXPECT_EQ(tapped[2 * i], static_cast<float>(i + 1)) << "frame " << i << " came at another place";
        EXPECT_EQ(tapped[2 * i + 1], -static_cast<float>(i + 1));
    }
    EXPECT_EQ(silent, 3 * PERIOD - (PERIOD + 100)) << "the two gaps, each as long as the device went without";
}

// The two 4096-frame pulls are left out of max_period, so the first counted pull, 128 frames, sets
// it; callbacks still counts all three.
TEST(DevicePull, FirstTwoPullsNeverSetTheLongestPeriod) {
    RenderLink out = make_output();
    PullData pull(out, nullptr, 48000.0);
    std::vector<float> big(2 * 4096), small(2 * 128);
    device_pull(pull, big, 2);
    device_pull(pull, big, 2);
    EXPECT_EQ(out.stats->max_period, 0u);
    device_pull(pull, small, 2);
    EXPECT_EQ(out.stats->max_period, 128u);
    EXPECT_EQ(out.stats->callbacks, 3u);
}

TEST(DevicePull, AdaptsStereoToTheDeviceChannelsAndTapsWhatTheDeviceGot) {
    struct Case {
        std::size_t channels, samples;
        std::vector<float> device, tap;
    };
    // Mono gets the left sample and the tap stores it on both sides; with six channels left and
    // right go to the first two, the rest get 0, and the thirteenth sample is no whole frame.
    const Case cases[] = {
        {1, 3, {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
        {2, 7, {1, -1, 2, -2, 3, -3, 0}, {1, -1, 2, -2, 3, -3}},  // the odd sample is no frame
        {6, 13, {1, -1, 0, 0, 0, 0, 2, -2, 0, 0, 0, 0, 0}, {1, -1, 2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        RenderLink out = make_output();
        auto tap = std::make_shared<SampleRing>(64);
        PullData pull(out, tap, 48000.0);
        fill_ring(*out.ring, 8);
        std::vector<float> buffer(c.samples, 9.0f);
        device_pull(pull, buffer, c.channels);
        EXPECT_EQ(buffer, c.device);
        std::vector<float> tapped(tap->size());
        tap->read(tapped);
        EXPECT_EQ(tapped, c.tap);
        // samples / channels is the whole frames pulled (3, 3 and 2), each taking one stereo frame
        // out of the ring.
        EXPECT_EQ(out.ring->size(), 2 * (8 - c.samples / c.channels)) << "whole stereo frames taken";
    }
}

// A tap of 7 samples fits 3 whole frames, 6 samples, and the seventh stays empty; the device still
// gets all 8 frames.
TEST(DevicePull, FullTapTakesOnlyWholeFramesThatFit) {
    RenderLink out = make_output();
    auto tap = std::make_shared<SampleRing>(7);
    PullData pull(out, tap, 48000.0);
    fill_ring(*out.ring, 8);
    std::vector<float> buffer(16);
    device_pull(pull, buffer, 2);
    EXPECT_EQ(tap->size(), 6u);
    EXPECT_EQ(out.clock->played, 8u) << "a full tap never holds the device back";
}

// Pulls come first and sleeps after, so the period is 300 ms over 30 pulls, 10 ms each; the 100 ms
// jump at pull 5 puts now at 140 ms, so pulls 5 to 14 find their deadlines, 50 to 140 ms, not
// after now and go on without sleeping.
TEST(SilentPacer, CatchesUpAfterAStallWithoutSleepingAndKeepsTheSchedule) {
    using Clock_ = std::chrono::steady_clock;
    Clock_::time_point now{};
    const Clock_::time_point t0 = now;
    std::atomic<bool> stop{false};
    std::vector<bool> slept;  // per pull
    int pulls = 0;
    pace(
        stop, SILENT_PERIOD_FRAMES, 48000.0, [&] { return now; },
        [&](Clock_::time_point t) {
            now = t;
            slept.back() = true;
        },
        [&] {
            ++pulls;
            slept.push_back(false);
            if (pulls == 5) now += std::chrono::milliseconds(100);  // suspended
            if (pulls == 30) stop = true;
        });
    ASSERT_EQ(slept.size(), 30u);
    for (int k = 1; k <= 30; ++k) {
        EXPECT_EQ(slept[static_cast<std::size_t>(k - 1)], k < 5 || k > 14) << "pull " << k;
    }
    EXPECT_EQ(now - t0, std::chrono::milliseconds(300)) << "back on the absolute schedule";
}

// Leaving the scope stops and joins the pacer's thread; only then is the stats pointer held by the
// test alone.
TEST(SilentPacer, DrainsTheRingAndIsJoinedWhenDropped) {
    RenderLink out = make_output();
    fill_ring(*out.ring, 960);
    {
        SilentOut silent(PullData(out, nullptr, 48000.0), 48000.0);
        while (out.clock->played.load() < 960) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(out.stats.use_count(), 1) << "the thread and its pull data are gone";
    EXPECT_EQ(out.ring->size(), 0u);
}

// Silent always plays at 48000 whatever is asked, while Host plays at the rate it is given, 0
// included.
TEST(OutputRate, SilentAndHostAskNoDevice) {
    EXPECT_EQ(output_rate(OutputMode::Silent, 96000), 48000.0);
    EXPECT_EQ(output_rate(OutputMode::Host, 0), 0.0);
    EXPECT_EQ(output_rate(OutputMode::Host, 44100), 44100.0);
}

struct Read {
    SF_INFO info{};
    std::vector<float> samples;
};

// The buffer is first sized for every frame the header claims, then cut to what sf_readf_float
// actually read.
Read read_wav(const fs::path& path) {
    Read r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (f == nullptr) {
        // Passing null to sf_strerror reports why the last open failed.
        ADD_FAILURE() << sf_strerror(nullptr);
        return r;
    }
    r.samples.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    r.samples.resize(static_cast<std::size_t>(sf_readf_float(f, r.samples.data(), r.info.frames) * r.info.channels));
    sf_close(f);
    return r;
}

class Tap : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs running side by side out of each other's files; TearDown
        // removes everything.
        dir = fs::temp_directory_path() / ("tap-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

std::vector<float> ramp(std::size_t n, float from) {
    std::vector<float> v(n);
    // Steps of 1/1024 are exact in float at these sizes, so the samples read back can be compared
    // for equality.
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i) / 1024.0f;
    return v;
}

TEST_F(Tap, WriterKeepsTheHeaderCurrentWhileRunningAndWritesTheRingOutBeforeEnding) {
    const fs::path path = dir / "tap.wav";
    auto ring = std::make_shared<SampleRing>(tap_ring_samples(8000.0));
    const std::vector<float> first = ramp(2000, 0.0f), second = ramp(3000, -1.0f);
    {
        auto file = audio_out::TapFile::create(path, 8000);
        ASSERT_TRUE(file) << file.error();
        audio_out::TapWriter writer(std::move(*file), ring);
        ASSERT_TRUE(ring->write(first));
        // The writer thread has had 1300 ms to write `first` out and to update the header before
        // the file is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const Read during = read_wav(path);
        EXPECT_EQ(during.info.channels, 2);
        EXPECT_EQ(during.info.samplerate, 8000);
        EXPECT_EQ(during.info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
        EXPECT_EQ(during.samples, first) << "the header counts what was written up to its last update";
        ASSERT_TRUE(ring->write(second));
    }  // dropped with samples still in the ring
    const Read after = read_wav(path);
    std::vector<float> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(after.samples, all);
}

// A second tap on the same path takes over the path, and what the old tap writes afterwards,
// header included, never reaches it.
TEST_F(Tap, NewTapReplacesTheFileAndTheOldWriterFinishesIntoItsOwn) {
    const fs::path path = dir / "tap.wav";
    auto old_tap = audio_out::TapFile::create(path, 48000);
    ASSERT_TRUE(old_tap);
    old_tap->append(ramp(100, 5.0f));
    {
        auto new_tap = audio_out::TapFile::create(path, 48000);
        ASSERT_TRUE(new_tap);
        new_tap->append(ramp(40, -3.0f));
        old_tap->append(ramp(500, 5.0f));
        old_tap->update_header();
    }
    EXPECT_EQ(read_wav(path).samples, ramp(40, -3.0f));
}

TEST_F(Tap, StopsWithOneLineBeforeTheSizeFieldsWouldOverflow) {
    const fs::path path = dir / "tap.wav";
    {
        // 64 bytes of data is 16 float samples: the first 10 fit, the next append writes 6 of its
        // 10 and fails, and the third writes nothing and prints no second line.
        auto tap = audio_out::TapFile::create(path, 48000, 64);  // 16 samples
        ASSERT_TRUE(tap);
        EXPECT_TRUE(tap->append(ramp(10, 0.0f)));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(tap->append(ramp(10, 1.0f)));
        EXPECT_FALSE(tap->append(ramp(10, 2.0f)));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "the tap " + path.string() + ": full, later sound is not written to it\n");
    }
    std::vector<float> expected = ramp(10, 0.0f);
    const std::vector<float> more = ramp(6, 1.0f);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(read_wav(path).samples, expected);
    // 68 header bytes and the 64 data bytes, so the file never goes past its limit.
    EXPECT_EQ(fs::file_size(path), 68u + 64u);
}

// 302 interleaved samples are 151 frames; after a header update partway through and more samples,
// the closed file matches wav_file's F32 output for the same two channels byte for byte.
TEST_F(Tap, TheFileIsTheFloatWavFileOfWhatItTook) {
    const fs::path path = dir / "tap.wav";
    const std::vector<float> interleaved = ramp(302, -0.5f);
    {
        auto tap = audio_out::TapFile::create(path, 44100);
        ASSERT_TRUE(tap);
        tap->append(std::span(interleaved).first(100));
        tap->update_header();
        tap->append(std::span(interleaved).subspan(100));
    }
    std::vector<float> left, right;
    for (std::size_t i = 0; i < interleaved.size(); i += 2) {
        left.push_back(interleaved[i]);
        right.push_back(interleaved[i + 1]);
    }
    const std::span<const float> channels[] = {left, right};
    const auto expected = audio_out::wav_file(channels, 44100, audio_out::Format::F32);
    ASSERT_TRUE(expected);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, *expected);
}

// The missing folder makes creation fail, and the error gives the path followed by the system's
// reason.
TEST_F(Tap, CreationFailureNamesTheFileAndTheReason) {
    const fs::path path = dir / "missing" / "tap.wav";
    const auto tap = audio_out::TapFile::create(path, 48000);
    ASSERT_FALSE(tap);
    EXPECT_EQ(tap.error(), "the tap " + path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace tarnvik::player
