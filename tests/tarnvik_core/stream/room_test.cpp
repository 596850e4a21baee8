#include "tarnvik_core/stream/room.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/reverb/scratch_cache.hpp"

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/responses.hpp"

namespace tarnvik_core::stream::room {
namespace {

params::Params with_reverb(double amount, double character = 0.0) {
    params::Params p;
    EXPECT_TRUE(p.set("reverb_amount", amount));
    EXPECT_TRUE(p.set("reverb_character", character));
    EXPECT_TRUE(p.set("reverb_decay", 0.3));
    return p;
}

// A decaying noise response of n samples.
std::vector<float> decaying(std::size_t n, std::uint32_t seed, float scale = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> h(n);
    for (std::size_t i = 0; i < n; ++i)
        h[i] = scale * u(rng) * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(n));
    return h;
}

// Silence in pieces (whole blocks when piece is BLOCK_FRAMES); the room writes its
// output into the buffers, so they are cleared before every call.
void run_silence(Room& room, std::size_t frames, std::size_t piece) {
    std::vector<float> l(piece), r(piece);
    for (std::size_t done = 0; done < frames; done += piece) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        room.run(l, r, piece != BLOCK_FRAMES);
    }
}

// Rooms made from parameters look their responses up in the disk cache.
class RoomFromParams : public testing_support::ScratchCache {};

TEST_F(RoomFromParams, NoRoomWithoutReverb) {
    EXPECT_FALSE(Room::make(params::Params{}, 48000.0, 1));
    EXPECT_EQ(key(params::Params{}, 48000.0, 1), "off");
}

TEST_F(RoomFromParams, GainsAndStaggersFollowTheResponses) {
    const auto room = Room::make(with_reverb(0.5), 48000.0, 1);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->wet_gain(), 0.4f);
    EXPECT_EQ(room->dry(), 1.0f);
    EXPECT_EQ(room->stage().convolvers.size(), 2u);  // the first generator
    EXPECT_EQ(room->quiet_need(), 9600u);
    EXPECT_GE(room->tail_need(), room->quiet_need());

    const auto windows_of = [](std::size_t channels) {
        reverb::Irs irs;
        for (std::size_t c = 0; c < channels; ++c) irs.channels.push_back(decaying(30 * BLOCK_FRAMES, 3));
        const Room room(irs, 48000.0, 0.3);
        std::vector<std::size_t> starts;
        for (const auto& c : room.stage().convolvers) starts.push_back(c.late()->window_start());
        return starts;
    };
    // Stagger 0 and 2 for two convolvers; a true-stereo room is one convolver of two
    // inputs and two outputs, at stagger 0.
    EXPECT_EQ(windows_of(2), (std::vector<std::size_t>{256, 1280}));
    EXPECT_EQ(windows_of(4), (std::vector<std::size_t>{256}));
}

// With one-sample responses the wet signal is the routing matrix itself.
TEST(Room, MixesWetOnTopOfDryWithTrueStereoRouting) {
    reverb::Irs four;
    four.channels = {{1.0f}, {0.5f}, {0.25f}, {0.125f}};  // LL, LR, RL, RR
    Room room(four, 48000.0, 0.5);
    std::vector<float> l(300), r(300);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = float(i % 7) - 3.0f, r[i] = float(i % 5) * 0.5f;
    const auto l0 = l, r0 = r;
    room.run(l, r, true);
    for (std::size_t i = 0; i < l.size(); ++i) {
        EXPECT_FLOAT_EQ(l[i], (l0[i] * 1.0f + r0[i] * 0.25f) * 0.4f + l0[i]) << i;
        EXPECT_FLOAT_EQ(r[i], (l0[i] * 0.5f + r0[i] * 0.125f) * 0.4f + r0[i]) << i;
    }
    reverb::Irs two;
    two.channels = {{1.0f}, {0.5f}};
    Room pair(two, 48000.0, 1.0);
    std::vector<float> bl(BLOCK_FRAMES, 1.0f), br(BLOCK_FRAMES, 2.0f);
    pair.run(bl, br, false);
    EXPECT_NEAR(bl[100], 1.0f * 0.8f + 1.0f, 1e-6f);
    EXPECT_NEAR(br[100], 2.0f * 0.5f * 0.8f + 2.0f, 1e-6f);
}

TEST(Room, SilenceFromTheStartSleepsExactlyAtTheTailNeed) {
    reverb::Irs irs;
    irs.channels = {decaying(20 * BLOCK_FRAMES, 1), decaying(20 * BLOCK_FRAMES, 2)};
    Room room(irs, 48000.0, 0.3);
    ASSERT_EQ(room.tail_need(), 10u * BLOCK_FRAMES);  // a steady decay: w = ceil(9600 / 1024) blocks
    std::vector<float> l(128, 0.0f), r(128, 0.0f);
    std::uint64_t frames = 0;
    while (frames + 128 < room.tail_need()) {
        room.run(l, r, true);
        frames += 128;
        ASSERT_FALSE(room.asleep()) << frames;
    }
    room.run(l, r, true);
    EXPECT_TRUE(room.asleep());
    EXPECT_FALSE(room.busy());
}

TEST(Room, SleepsAfterTheTailAndWakesOnOneSample) {
    reverb::Irs irs;
    irs.channels = {decaying(30 * BLOCK_FRAMES, 1), decaying(30 * BLOCK_FRAMES, 2)};
    for (std::size_t piece : {std::size_t{128}, BLOCK_FRAMES}) {
        Room room(irs, 48000.0, 0.5);
        std::vector<float> l(piece, 0.0f), r(piece, 0.0f);
        l[0] = 1.0f;
        room.run(l, r, piece != BLOCK_FRAMES);
        // The tail rings on: busy and awake until silence has lasted its length.
        std::uint64_t frames = piece;
        bool slept = false;
        while (frames < 80 * BLOCK_FRAMES && !slept) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            room.run(l, r, piece != BLOCK_FRAMES);
            frames += piece;
            slept = room.asleep();
            if (!slept) {
                ASSERT_TRUE(room.busy()) << frames;
            }
        }
        ASSERT_TRUE(slept);
        EXPECT_FALSE(room.busy());
        EXPECT_GE(frames, room.tail_need());
        // Asleep, silence stays silence at no cost.
        run_silence(room, 4 * BLOCK_FRAMES, piece);
        EXPECT_TRUE(room.asleep());
        // One tiny sample wakes it; it sleeps again after the tail.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        r[piece - 1] = 1e-20f;
        room.run(l, r, piece != BLOCK_FRAMES);
        EXPECT_FALSE(room.asleep());
        EXPECT_TRUE(room.busy());
        r[piece - 1] = 0.0f;
        run_silence(room, room.tail_need() + piece, piece);
        EXPECT_TRUE(room.asleep());
        // NaN is sound, not silence.
        l[0] = std::numeric_limits<float>::quiet_NaN();
        room.run(l, r, piece != BLOCK_FRAMES);
        EXPECT_FALSE(room.asleep());
    }
}

TEST(Room, KeyNamesEverythingThatShapesTheRoom) {
    const auto p = with_reverb(0.5, 15.0);
    EXPECT_EQ(key(p, 48000.0, 7),
              "ReverbSpec { amount: 0.5, decay: 0.3, size: 0.5, predelay: 0.012, brightness: 0.5, "
              "character: 15 } at 48000 seed 7");
    EXPECT_EQ(key(p, 44100.5, 7).find(" at 44100.5 seed 7"), key(p, 44100.5, 7).size() - 18);
    EXPECT_EQ(key(p, 48000.0, 7), key(with_reverb(0.5, 15.0), 48000.0, 7));
    EXPECT_NE(key(p, 48000.0, 7), key(p, 48000.0, 8));
    EXPECT_NE(key(p, 48000.0, 7), key(p, 44100.0, 7));
    const std::pair<const char*, double> changes[] = {
        {"reverb_amount", 0.25},    {"reverb_decay", 2.0},       {"reverb_size", 0.25},
        {"reverb_predelay", 20.0},  {"reverb_brightness", 0.25}, {"reverb_character", 3.0}};
    for (const auto& [name, value] : changes) {
        auto q = p;
        ASSERT_TRUE(q.set(name, value));
        EXPECT_NE(key(q, 48000.0, 7), key(p, 48000.0, 7)) << name;
    }
}

TEST(Guard, WalksBackToTheLastLoudEcho) {
    const std::uint64_t window = 9600;  // w = 10 blocks
    // Shorter than the window: all of it.
    EXPECT_EQ(guard(decaying(3 * BLOCK_FRAMES + 5, 1), window), 4u * BLOCK_FRAMES);
    EXPECT_EQ(guard({}, window), 0u);
    // A steady decay longer than the window: exactly the window's blocks.
    EXPECT_EQ(guard(decaying(50 * BLOCK_FRAMES, 1), window), 10u * BLOCK_FRAMES);
    // A quiet gap longer than the window, then an echo 30 dB louder than the gap:
    // the room must keep listening until that echo has begun.
    auto echo = decaying(60 * BLOCK_FRAMES, 4, 0.001f);
    for (std::size_t i = 0; i < 2 * BLOCK_FRAMES; ++i) echo[i] = 1.0f - float(i) / float(2 * BLOCK_FRAMES);
    for (std::size_t i = 40 * BLOCK_FRAMES; i < 41 * BLOCK_FRAMES; ++i) echo[i] = 0.05f;
    EXPECT_EQ(guard(echo, window), 41u * BLOCK_FRAMES);
    // NaN samples are passed over.
    auto with_nan = decaying(3 * BLOCK_FRAMES, 5);
    with_nan[BLOCK_FRAMES + 1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(guard(with_nan, window), 3u * BLOCK_FRAMES);
}

}  // namespace
}  // namespace tarnvik_core::stream::room
