#include "tarnvik_core/reverb/responses.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "tarnvik_core/kept.hpp"
#include "tarnvik_core/reverb/scratch_cache.hpp"

namespace tarnvik_core::reverb {
namespace {

dsp::ReverbSpec row_spec(std::size_t character) {
    const RoomType& t = ROOM_TYPES[character - 1];
    return {t.amount, t.decay_s, t.size, t.predelay_ms / 1000.0, t.brightness, character};
}

// The longest a room model's response can be: 1.15 RTmax + t0 + offset + predelay
// with t0 at most 0.2 s and the offset at most half of it, capped at 14 s.
std::size_t length_bound(const dsp::ReverbSpec& spec, double rate) {
    const auto rt = band_rt(ROOM_TYPES[spec.character - 1], spec.decay_s, spec.brightness);
    const double rt_max = *std::max_element(rt.begin(), rt.end());
    return static_cast<std::size_t>(std::min(1.15 * rt_max + 0.3 + spec.predelay_s, 14.0) * rate) + 1;
}

// Every type at a low rate and with its decay held to 1.5 s (to keep the test
// fast): four equal channels, finite, within the length bound, repeatable, and
// normalised so that a signal fed to both inputs leaves with unit energy per
// output on average.
TEST(RoomModel, EveryTypeIsRepeatableFourChannelsAndBounded) {
    const double rate = 6000.0;
    for (std::size_t r = 1; r <= ROOM_TYPES.size(); ++r) {
        auto spec = row_spec(r);
        spec.decay_s = std::min(spec.decay_s, 1.5);
        const Irs a = synthesise(spec, rate, 42);
        ASSERT_EQ(a.channels.size(), 4u) << r;
        const std::size_t n = a.channels[0].size();
        EXPECT_GT(n, 600u) << r;
        EXPECT_LE(n, length_bound(spec, rate)) << r;
        double energy = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            for (const auto& c : a.channels) ASSERT_TRUE(std::isfinite(c[i])) << r;
            const double l = double(a.channels[0][i]) + a.channels[2][i];
            const double rr = double(a.channels[1][i]) + a.channels[3][i];
            energy += l * l + rr * rr;
        }
        for (const auto& c : a.channels) EXPECT_EQ(c.size(), n) << r;
        EXPECT_NEAR(energy / 2.0, 1.0, 1e-4) << r;
        EXPECT_EQ(a, synthesise(spec, rate, 42)) << r;
    }
}

TEST(RoomModel, SeedChangesTheSoundNotTheLength) {
    const auto spec = row_spec(15);
    const Irs a = synthesise(spec, 8000.0, 1);
    const Irs b = synthesise(spec, 8000.0, 2);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.channels[0].size(), b.channels[0].size());
}

TEST(RoomModel, LongestResponseIsFourteenSecondsPlusOne) {
    auto spec = row_spec(28);  // "Cavern"
    spec.decay_s = 10.0;
    EXPECT_EQ(synthesise(spec, 4000.0, 5).channels[3].size(), 14u * 4000u + 1u);
}

TEST(RoomModel, PlatesHaveNoEarlyReflectionsAndStartAtThePredelay) {
    const double rate = 48000.0;
    for (std::size_t r : {23u, 24u}) {  // "Plate", "Dark Plate"
        const auto spec = row_spec(r);
        const Irs irs = synthesise(spec, rate, 9);
        // The tail starts at the predelay; even the highest band is dispersed by a
        // few samples, and every band's envelope rises from 0.
        const std::size_t start = static_cast<std::size_t>(spec.predelay_s * rate);
        const std::size_t high = static_cast<std::size_t>(0.25 * (spec.size + 0.5) * 0.004 * rate);
        for (const auto& c : irs.channels) {
            for (std::size_t i = 0; i <= start + high; ++i) ASSERT_EQ(c[i], 0.0f) << r << " " << i;
            EXPECT_NE(c[start + high + 1], 0.0f) << r;
        }
    }
}

TEST(FirstGeneratorResponses, TwoChannelsForCharacterZeroAndAbove28) {
    for (std::size_t character : {0u, 29u, 64u}) {
        const dsp::ReverbSpec spec{0.3, 0.8, 0.4, 0.01, 0.5, character};
        const Irs irs = synthesise(spec, 16000.0, 77);
        ASSERT_EQ(irs.channels.size(), 2u) << character;
        std::vector<float> left(irs.channels[0].size());
        const auto want = spec.ir(16000.0, 77 ^ 0x200411);
        for (std::size_t i = 0; i < want.size(); ++i) left[i] = static_cast<float>(want[i]);
        EXPECT_EQ(irs.channels[0], left);
        EXPECT_NE(irs.channels[0], irs.channels[1]);
    }
}

TEST(BandTimes, BrightnessKeepsOrShortensTheHighs) {
    const RoomType& hall = ROOM_TYPES[14];
    const auto bright = band_rt(hall, 2.0, 1.0);
    const auto dark = band_rt(hall, 2.0, 0.0);
    EXPECT_NEAR(bright[8], 1.0 / (1.0 / 2.0 + 1.715), 1e-12);
    EXPECT_LT(dark[8], bright[8]);
    EXPECT_NEAR(dark[0], 1.0 / (1.0 / (std::pow(1.15, 1.2) * 2.0) + 0.0004971014492753624), 1e-12);
    const auto plate = band_rt(ROOM_TYPES[22], 0.01, 0.5);  // no air, decay at least 0.05 s
    EXPECT_DOUBLE_EQ(plate[3], 0.05);
}

TEST(BandNoise, StaysInItsOctaves) {
    const double rate = 48000.0;
    random::SplitMix64 rng{123};
    const std::size_t n = 16384;
    const auto x = band_noise(rng, n, rate, 4);  // 1 kHz
    ASSERT_EQ(x.size(), n);
    // Correlate with sines: energy near 1 kHz, none at 100 Hz or 8 kHz.
    const auto level = [&](double hz) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double ph = 2.0 * M_PI * hz * double(i) / rate;
            re += x[i] * std::cos(ph);
            im += x[i] * std::sin(ph);
        }
        return std::hypot(re, im);
    };
    EXPECT_GT(level(1000.0), 20.0 * level(8000.0));
    EXPECT_GT(level(1000.0), 20.0 * level(100.0));
    random::SplitMix64 again{123};
    EXPECT_EQ(band_noise(again, n, rate, 4), x);
}

// [section] disk entries

Irs small_irs(std::size_t channels) {
    Irs irs;
    for (std::size_t c = 0; c < channels; ++c) irs.channels.push_back({0.5f, -0.25f, float(c)});
    return irs;
}

TEST(IrsEntry, RoundTrips) {
    for (std::size_t channels : {2u, 4u}) {
        const Irs irs = small_irs(channels);
        const auto data = encode(irs);
        EXPECT_EQ(data.size(), 1 + channels * (8 + 12));
        EXPECT_EQ(data[0], channels == 4 ? 1 : 0);
        EXPECT_EQ(decode(data), irs);
    }
}

TEST(IrsEntry, MalformedEntriesAreMisses) {
    const auto good = encode(small_irs(4));
    const std::vector<std::uint8_t> short_last(good.begin(), good.end() - 1);
    auto layout_two = good;
    layout_two[0] = 2;
    auto extra = good;
    extra.push_back(0);
    auto not_finite = good;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(not_finite.data() + 1 + 8 + 4, &nan, 4);
    auto infinite = good;
    const float inf = std::numeric_limits<float>::infinity();
    std::memcpy(infinite.data() + good.size() - 4, &inf, 4);
    // A count near 2^64 must not wrap around a multiplication into "fits".
    auto huge = good;
    const std::uint64_t count = (std::uint64_t{1} << 62) + 3;
    std::memcpy(huge.data() + 1, &count, 8);
    auto empty = std::vector<std::uint8_t>{};
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"last channel one sample short", short_last},
        {"layout byte 2", layout_two},
        {"one extra byte", extra},
        {"NaN sample", not_finite},
        {"infinite sample", infinite},
        {"huge count", huge},
        {"no data", empty},
        {"layout only", {0}},
    };
    for (const auto& [what, data] : cases) EXPECT_FALSE(decode(data)) << what;
}

TEST(IrsEntry, KeyTextNamesTheSevenWords) {
    const dsp::ReverbSpec spec{0.9, 1.0, 0.0, 0.0, 0.5, 3};
    EXPECT_EQ(disk_key(spec, 2.0, 11),
              "irs 1 (4607182418800017408, 0, 0, 4602678819172646912, 3, 4611686018427387904, 11)");
}

}  // namespace
}  // namespace tarnvik_core::reverb

namespace tarnvik_core::reverb {
namespace {

// [section] caches

class IrsCache : public testing_support::ScratchCache {};

// Cheap distinct requests: the first generator at a low rate, one seed each.
dsp::ReverbSpec cheap() { return {0.3, 0.3, 0.2, 0.0, 0.5, 0}; }
constexpr double RATE = 8000.0;

TEST_F(IrsCache, KeepsSixInMemoryFirstInFirstOut) {
    const std::uint64_t base = 0x51ee7000;
    std::vector<std::shared_ptr<const Irs>> first;
    for (std::uint64_t i = 0; i < 7; ++i) first.push_back(irs(cheap(), RATE, base + i));
    EXPECT_EQ(irs(cheap(), RATE, base + 6), first[6]);
    EXPECT_EQ(irs(cheap(), RATE, base + 1), first[1]);
    // The oldest went when the seventh came: a new object, read back from disk.
    const auto again = irs(cheap(), RATE, base);
    EXPECT_NE(again, first[0]);
    EXPECT_EQ(*again, *first[0]);
}

TEST_F(IrsCache, WritesEntriesAndUsesThemOnTheNextStart) {
    const std::uint64_t seed = 0x51ee8000;
    const auto made = irs(cheap(), RATE, seed);
    EXPECT_EQ(kept::read(kept::ROOMS, disk_key(cheap(), RATE, seed)), encode(*made));
    // A good entry under a key not in memory is taken as it is.
    Irs stored;
    stored.channels = {{0.25f, 0.5f}, {-0.5f, 0.0f}};
    kept::write(kept::ROOMS, disk_key(cheap(), RATE, seed + 1), encode(stored));
    EXPECT_EQ(*irs(cheap(), RATE, seed + 1), stored);
}

TEST_F(IrsCache, MalformedEntryIsRecomputedAndOverwritten) {
    const std::uint64_t seed = 0x51ee9000;
    const std::string key = disk_key(cheap(), RATE, seed);
    Irs bad;
    bad.channels = {{0.25f, std::numeric_limits<float>::infinity()}, {0.0f, 0.0f}};
    kept::write(kept::ROOMS, key, encode(bad));
    const auto got = irs(cheap(), RATE, seed);
    EXPECT_EQ(*got, synthesise(cheap(), RATE, seed));
    EXPECT_EQ(kept::read(kept::ROOMS, key), encode(*got));
}

}  // namespace
}  // namespace tarnvik_core::reverb
