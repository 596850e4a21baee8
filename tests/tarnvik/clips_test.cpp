/*
 * Drives a ClipEngine through play calls and reads back samples that encode both version and
 * frame, so each output value shows which version played and where. Rig builds the control and the
 * engine from clips of differing lengths. The tests then store into the control's version, origin,
 * seek and paused fields between calls and read its position back. The cases cover the faded
 * switch, seeking past the end, the loop with its silent tail, pausing, process taking no memory,
 * and a_weighted_db on silence, sines and long inputs.
 */
#include "tarnvik/clips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/realtime_guard.hpp"
#include "tarnvik/compare/wav_files.hpp"

namespace tarnvik::clips {
namespace {

// Version k's sample at frame i tells both apart: (k + 1) × 10000 + i.
float sample_of(std::size_t k, std::size_t i) { return static_cast<float>((k + 1) * 10000 + i); }

struct Rig {
    ClipControl control;
    ClipEngine engine;
    Rig(std::size_t versions, std::size_t frames, std::size_t tail) : engine(make(versions, frames), with_tail(frames, tail)) {}

    ClipControl with_tail(std::size_t frames, std::size_t tail) {
        control.length = frames;
        control.tail = tail;
        return control;
    }
    static std::vector<Clip> make(std::size_t versions, std::size_t frames) {
        std::vector<Clip> clips(versions);
        for (std::size_t k = 0; k < versions; ++k) {
            for (std::size_t i = 0; i < frames + k * 7; ++i) {  // later versions run longer: the shortest counts
                clips[k].left.push_back(sample_of(k, i));
                clips[k].right.push_back(-sample_of(k, i));
            }
        }
        return clips;
    }
    std::vector<float> play(std::size_t frames) {
        std::vector<float> left(frames), right(frames);
        engine.process(left, right);
        // The right channel holds the negated left samples, so this one check lets each test read
        // the left channel alone.
        for (std::size_t i = 0; i < frames; ++i) EXPECT_EQ(right[i], -left[i]) << i;
        return left;
    }
};

TEST(ClipEngine, SwitchKeepsTheFrameOrGoesToTheOriginWithALinearFade) {
    struct Case {
        const char* what;
        std::uint64_t origin;
        std::size_t version;
        std::size_t heard;  // the version heard after the fade
        std::size_t from;   // its frame where the fade began
    };
    const Case cases[] = {
        {"no origin keeps the frame", NONE, 1, 1, 100},
        {"an origin starts there", 50, 1, 1, 50},
        {"version 9 of 3 plays the third", NONE, 9, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(3, 2000, 0);
        rig.control.origin->store(c.origin);
        rig.play(100);
        rig.control.version->store(c.version);
        const auto out = rig.play(600);
        EXPECT_EQ(out[0], sample_of(0, 100));  // the fade's first frame is the old sound alone
        // The fade runs 480 frames. At frame 240 the new sound and the old one, now at frame 100 +
        // 240 = 340, weigh a half each; by frame 480 only the new one is heard.
        const float g = 240.0f / 480.0f;
        EXPECT_NEAR(out[240], sample_of(c.heard, c.from + 240) * (1 - g) + sample_of(0, 340) * g, 0.01);
        EXPECT_EQ(out[480], sample_of(c.heard, c.from + 480));
        EXPECT_EQ(rig.control.position->load(), c.from + 600);
    }
}

TEST(ClipEngine, SeekPastTheEndLandsOnTheLastFrame) {
    Rig rig(2, 1000, 0);
    rig.control.seek->store(5'000'000);
    const auto out = rig.play(600);
    EXPECT_EQ(out[480], sample_of(0, 479));  // 999, then the loop from 0
    EXPECT_EQ(rig.control.seek->load(), NONE);  // taken once
}

TEST(ClipEngine, TwoSecondsLoopWithHalfASecondOfSilence) {
    // At 48 kHz, 96000 frames and a 24000-frame tail are two seconds and half a second. The 120010
    // frames out cover one pass, the silence and 10 frames of the next pass, which leaves the
    // position at 10.
    Rig rig(2, 96000, 24000);
    const auto out = rig.play(96000 + 24000 + 10);
    EXPECT_EQ(out[95999], sample_of(0, 95999));
    for (std::size_t i = 96000; i < 120000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(out[120000], sample_of(0, 0));
    EXPECT_EQ(rig.control.position->load(), 10u);
}

TEST(ClipEngine, PausedIsSilentIdleAndKeepsItsPlace) {
    Rig rig(2, 5000, 0);
    rig.play(300);
    rig.control.paused->store(true);
    // idle is read right after the pause is stored, before any process call.
    EXPECT_TRUE(rig.engine.idle());
    const auto silent = rig.play(256);
    for (float s : silent) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(rig.control.position->load(), 300u);
    rig.control.paused->store(false);
    EXPECT_FALSE(rig.engine.idle());
    EXPECT_EQ(rig.play(1)[0], sample_of(0, 300));
}

// Eight blocks run, each after a new version and seek, with the allocation counts taken around
// them only. The vectors and the rig are made before the first count.
TEST(ClipEngine, ProcessTakesNoMemory) {
    Rig rig(3, 4000, 100);
    std::vector<float> left(1024), right(1024);
    const auto before = tarnvik_core::testing::allocations_here();
    for (int i = 0; i < 8; ++i) {
        rig.control.version->store(static_cast<std::size_t>(i % 3));
        rig.control.seek->store(static_cast<std::uint64_t>(i) * 500);
        rig.engine.process(left, right);
    }
    const auto after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

TEST(AWeightedDb, SilenceSinesOfWholePeriodsAndTheStandardsTable) {
    const double rate = 48000.0;
    const std::vector<float> quiet(48000, 0.0f);
    // -300 dB is the floor returned for silence.
    EXPECT_NEAR(a_weighted_db(quiet, quiet, rate), -300.0, 1e-9);
    const auto at_1k = testing::sine(48000, 1000.0, rate);
    const double reference = a_weighted_db(at_1k, at_1k, rate);
    // The 1 kHz tone serves as the reference, since the A-weighting table's values are relative to
    // 1 kHz.
    EXPECT_NEAR(reference, 10.0 * std::log10(0.25), 0.01);
    // The A-weighting's table: 100 Hz −19.1 dB, 10 kHz −2.5 dB.
    const std::pair<double, double> table[] = {{100.0, -19.1}, {10000.0, -2.5}};
    for (const auto& [hz, db] : table) {
        const auto tone = testing::sine(48000, hz, rate);
        EXPECT_NEAR(a_weighted_db(tone, tone, rate) - reference, db, 0.1) << hz;
    }
}

TEST(AWeightedDb, OneTransformUpTo2To20FramesThenWholeChunks) {
    const std::size_t most = std::size_t{1} << 20;
    // A click in the very last frame: heard in one transform, unmeasured after the last whole chunk.
    std::vector<float> one(most, 0.0f);
    one.back() = 1.0f;
    EXPECT_GT(a_weighted_db(one, one, 48000.0), -100.0);
    // Sixteen whole chunks cover 16 × 65536 = 2^20 frames exactly, so one frame more leaves the
    // click outside every chunk.
    std::vector<float> chunked(most + 1, 0.0f);
    chunked.back() = 1.0f;
    // Sixteen silent chunks: the mean of their 10^(−300 / 10), plus the floor once more.
    EXPECT_NEAR(a_weighted_db(chunked, chunked, 48000.0), 10.0 * std::log10(2e-30), 1e-9);
}

}  // namespace
}  // namespace tarnvik::clips
