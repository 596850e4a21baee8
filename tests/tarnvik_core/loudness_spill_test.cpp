// The ending and levelling of a spilled sound against the same done in memory:
// every sample, the report line and the fade flag equal, over sounds that take
// each road (limited passes, a capped target, a last trim, peak and engine
// levels, silence, a sound too short to measure).
#include "tarnvik_core/loudness_spill.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loudness_signals.hpp"

namespace tarnvik_core::loudness {
namespace {

using namespace signals;

// 2.5 s here is 40000 frames, and the 24000-frame silence below is 1.5 s.
constexpr double spill_rate = 16000;

// A spill held in a vector, failing on demand.
class MemorySpill final : public Spill {
public:
    // Frames are stored interleaved, so frame f sits at floats 2f and 2f+1. right is read for
    // every index of left, and the tests pass channels of equal length.
    bool append(std::span<const float> left, std::span<const float> right) override {
        if (fail) return false;
        for (std::size_t f = 0; f < left.size(); ++f) {
            stereo.push_back(left[f]);
            stereo.push_back(right[f]);
        }
        return true;
    }
    // at counts frames but out counts floats, so out receives whole interleaved pairs. A read past
    // the stored end fails rather than padding.
    bool read(std::uint64_t at, std::span<float> out) override {
        if (fail || 2 * at + out.size() > stereo.size()) return false;
        std::copy_n(stereo.begin() + static_cast<std::ptrdiff_t>(2 * at), out.size(), out.begin());
        return true;
    }
    // A write may only overwrite frames already appended; it never grows the store.
    bool write(std::uint64_t at, std::span<const float> in) override {
        if (fail || 2 * at + in.size() > stereo.size()) return false;
        std::copy(in.begin(), in.end(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * at));
        return true;
    }
    // The store is emptied even when it fails, and the failure is still reported.
    bool clear() override {
        stereo.clear();
        return !fail;
    }
    std::uint64_t frames() const override { return stereo.size() / 2; }

    std::vector<float> stereo;
    // When set, every call reports failure, so each step's handling of a failing store can be
    // driven.
    bool fail = false;
};

struct Case {
    const char* name;
    std::vector<float> left, right;
    FileLevel level;
};

// Each case sends the levelling down a different path: limited passes, a quiet target, a capped
// target, peak and engine levels, silence at two levels, and a 0.2 s tone too short to measure.
std::vector<Case> cases() {
    const auto loud = bursts(440.0, 0.9, 0.05, 0.3, 0.7, 3, spill_rate);
    const auto tone = sine(220.0, 0.2, 2.5, spill_rate);
    const auto noise = white(0.3, 2.5, spill_rate, 7);
    const std::vector<float> silence(24000, 0.0f);
    const auto short_tone = sine(300.0, 0.5, 0.2, spill_rate);
    return {
        {"limited to -14 LUFS", loud, scaled(loud, 0.8), FileLevel::at_lufs(-14.0)},
        {"quiet, -18 LUFS", tone, noise, FileLevel::at_lufs(-18.0)},
        {"capped at -3 LUFS", noise, noise, FileLevel::at_lufs(-3.0)},
        {"peak", loud, tone, FileLevel::peak()},
        {"engine level", noise, tone, FileLevel::engine()},
        {"silence", silence, silence, FileLevel::at_lufs(-14.0)},
        {"silence at peak", silence, silence, FileLevel::peak()},
        {"too short to measure", short_tone, short_tone, FileLevel::at_lufs(-14.0)},
    };
}

TEST(SpilledLevel, GivesTheSamplesAndLineOfTheLevelInMemory) {
    for (Case c : cases()) {
        SCOPED_TRACE(c.name);
        // Trimmed to the shorter channel, so the interleaved spill holds whole frames and both
        // paths see the same samples. For "peak", 48000 frames of bursts against 40000 of tone
        // leave 40000.
        const std::size_t n = std::min(c.left.size(), c.right.size());
        c.left.resize(n);
        c.right.resize(n);
        MemorySpill sound, scratch;
        ASSERT_TRUE(sound.append(c.left, c.right));

        // The in-memory order, fade then level, is the order the spilled steps follow below. Each
        // result is compared with the spilled one.
        const bool faded = fade_out_if_sounding(c.left, c.right, spill_rate, 4.0);
        const std::string says = c.level.apply(c.left, c.right, spill_rate);

        const std::optional<bool> spill_faded = fade_out_spilled(sound, spill_rate, 4.0);
        ASSERT_TRUE(spill_faded.has_value());
        EXPECT_EQ(*spill_faded, faded);
        const std::optional<SpilledLevel> level = level_spilled(c.level, sound, scratch, spill_rate);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(level->says, says);
        // Twice, as a retried write hands it out again.
        for (int round = 0; round < 2; ++round) {
            std::vector<float> left, right;
            std::size_t biggest = 0;
            ASSERT_TRUE(hand_out(*level, sound, scratch, [&](std::span<const float> l, std::span<const float> r) {
                left.insert(left.end(), l.begin(), l.end());
                right.insert(right.end(), r.begin(), r.end());
                biggest = std::max(biggest, l.size());
                return true;
            }));
            // No block handed to the callback is longer than 1024 frames.
            EXPECT_LE(biggest, 1024u);
            ASSERT_EQ(left.size(), c.left.size());
            for (std::size_t f = 0; f < left.size(); ++f) {
                ASSERT_EQ(left[f], c.left[f]) << f;
                ASSERT_EQ(right[f], c.right[f]) << f;
            }
        }
    }
}

// A failing scratch store alone makes level_spilled return nothing. Once the sound store fails
// too, fading, the engine level and handing out also return nothing.
TEST(SpilledLevel, AFailingStoreEndsEachStepWithNone) {
    const auto tone = sine(220.0, 0.5, 1.0, spill_rate);
    MemorySpill sound, scratch;
    ASSERT_TRUE(sound.append(tone, tone));
    scratch.fail = true;
    EXPECT_FALSE(level_spilled(FileLevel::at_lufs(-14.0), sound, scratch, spill_rate).has_value());
    sound.fail = true;
    EXPECT_FALSE(fade_out_spilled(sound, spill_rate, 4.0).has_value());
    EXPECT_FALSE(level_spilled(FileLevel::engine(), sound, scratch, spill_rate).has_value());
    const SpilledLevel level{"", false, std::nullopt};
    EXPECT_FALSE(hand_out(level, sound, scratch, [](auto, auto) { return true; }));
}

// 1 s is 16000 frames, more than three blocks of at most 1024 frames. The callback refuses the
// third block; handing out stops there and still returns true, since a refusal is not a store
// failure.
TEST(SpilledLevel, ARefusedBlockEndsTheHandingOut) {
    const auto tone = sine(220.0, 0.5, 1.0, spill_rate);
    MemorySpill sound, scratch;
    ASSERT_TRUE(sound.append(tone, tone));
    const SpilledLevel level{"", false, std::nullopt};
    int blocks = 0;
    EXPECT_TRUE(hand_out(level, sound, scratch, [&](auto, auto) { return ++blocks < 3; }));
    EXPECT_EQ(blocks, 3);
}

}  // namespace
}  // namespace tarnvik_core::loudness
