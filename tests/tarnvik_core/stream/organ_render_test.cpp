// The tonewheel organ's block rendering, heard at its output.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../organ/measure.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/scratch_cache.hpp"
#include "tarnvik_core/stream/organ.hpp"
#include "support/realtime_guard.hpp"

namespace tarnvik_core::stream::organ {
namespace {

using midi::EventKind;
namespace measure = tarnvik_core::organ::measure;
// At this rate 2400 frames are 50 ms and 24000 frames are half a second.
constexpr double organ_rate = 48000.0;
using Rows = std::initializer_list<std::pair<std::string_view, double>>;

// Selects engine 1 before the rows so that they apply to the organ; each set must be accepted, or
// the failure names the row.
params::Params organ_params(Rows rows) {
    params::Params p;
    EXPECT_TRUE(p.set("engine", 1).has_value());
    for (const auto& [name, value] : rows) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

// The bare organ: wheels, contacts, percussion and swell, nothing after them.
constexpr std::pair<std::string_view, double> bare[] = {
    {"speaker", 0}, {"drive", 0}, {"vibrato", 0}, {"leakage", 0}, {"key_click", 0}};

// Starts from the organ's defaults, turns off the stages listed in bare, then applies rows, which
// may override bare's values.
params::Params bare_params(Rows rows) {
    params::Params p = organ_params({});
    for (const auto& [name, value] : bare) EXPECT_TRUE(p.set(name, value).has_value());
    for (const auto& [name, value] : rows) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

// Float channels, as OrganEngine writes them, compared as floats throughout.
struct Stereo {
    std::vector<float> left, right;
};

// Renders `frames` frames in pieces of `piece` (1024 takes whole blocks).
Stereo render(OrganEngine& e, size_t frames, size_t piece = 1024) {
    // Buffers are sized up front and filled through subspans, so the engine writes in place.
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t done = 0; done < frames; done += piece) {
        const size_t n = std::min(piece, frames - done);
        const std::span<float> l = std::span<float>(out.left).subspan(done, n);
        const std::span<float> r = std::span<float>(out.right).subspan(done, n);
        // Only full 1024-frame blocks with piece 1024 go through process. Every piece of another
        // size goes through process_piece, and so does a shorter remainder, such as the last 896
        // frames of 49024.
        if (n == 1024 && piece == 1024) e.process(l, r);
        else e.process_piece(l, r);
    }
    return out;
}

// The measure helpers read doubles.
std::vector<double> wide(const std::vector<float>& x) { return {x.begin(), x.end()}; }

// A fresh organ must be idle before any block and still idle after four blocks of exact zeros.
TEST(OrganRender, AFreshOrganIsSilentAndIdle) {
    OrganEngine e(organ_params({}), organ_rate, 1);
    EXPECT_TRUE(e.idle());
    const Stereo out = render(e, 4096);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(e.idle());
}

TEST(OrganRender, TheA4KeyOnTheEightFootDrawbarSoundsAt440Hz) {
    OrganEngine e(bare_params({{"upper_16", 0}, {"upper_513", 0}, {"upper_8", 8}}), organ_rate, 1);
    e.event(0, EventKind::NoteOn{69, 127});
    const Stereo out = render(e, 48000 + 1024);
    const std::vector<double> x = wide(out.left);
    // The first 1024 frames, where the note starts, are skipped; over the next second the pitch
    // must be within 5 mHz of 440.
    EXPECT_NEAR(measure::pitch_hz(std::span<const double>(x).subspan(1024), organ_rate), 440.0, 0.005);
    EXPECT_EQ(out.left, out.right);  // without the speaker both sides are one signal
}

// The percussion falls by 60 dB in 0.5 s (fast) or 2 s (slow).
TEST(OrganRender, PercussionDecaysAtItsRate) {
    // fast and third choose the percussion settings, and db_per_s is the expected slope: -60 dB
    // over 0.5 s is -120 dB/s, and over 2 s it is -30 dB/s.
    struct Case { double fast, third; double db_per_s; int wheel; };
    // C4 strikes its second harmonic (the 4', wheel 49) or its third (the 2 2/3', wheel 56).
    for (const Case c : {Case{1, 0, -120.0, 49}, Case{0, 1, -30.0, 56}}) {
        OrganEngine e(bare_params({{"upper_16", 0}, {"upper_513", 0}, {"upper_8", 0}, {"perc", 1}, {"perc_fast", c.fast},
                                   {"perc_third", c.third}}),
                      organ_rate, 1);
        e.event(0, EventKind::NoteOn{60, 127});
        const std::vector<double> x = wide(render(e, 48000).left);
        const auto level_db = [&](double at_s) {
            const size_t start = static_cast<size_t>(at_s * organ_rate);
            // RMS in dB over 960 frames, 20 ms, starting at the given time.
            return 20.0 * std::log10(measure::rms(std::span<const double>(x).subspan(start, 960)));
        };
        // Slope between 0.1 s and 0.3 s in dB per second, which must fall within 3% of the
        // expected value.
        const double slope = (level_db(0.3) - level_db(0.1)) / 0.2;
        EXPECT_NEAR(slope, c.db_per_s, 0.03 * std::abs(c.db_per_s)) << c.fast;
        // The pitch over frames 480 to 5280 must match the struck wheel's frequency within 0.5 Hz,
        // which shows which harmonic the percussion took.
        EXPECT_NEAR(measure::pitch_hz(std::span<const double>(x).subspan(480, 4800), organ_rate),
                    tarnvik_core::organ::Wheels::frequency(c.wheel), 0.5);
    }
}

TEST(OrganRender, AnEventBeyondAShortPieceHappensAtItsEnd) {
    OrganEngine e(organ_params({}), organ_rate, 1);
    ASSERT_TRUE(e.pieces());
    // Offset 1023 lies past a 128-frame piece: the press still takes effect by the piece's end,
    // and whatever remains pending is due at frame 128 or later.
    e.event(1023, EventKind::NoteOn{60, 100});
    render(e, 128, 128);
    EXPECT_TRUE(e.held(0, 60));
    for (const Change& c : e.pending()) EXPECT_GE(c.at, 128u);
    // The clock counts the frames rendered so far, here one piece of 128.
    EXPECT_EQ(e.clock(), 128u);
}

TEST(OrganRender, EventsAtTheSameOffsetKeepTheirOrder) {
    for (bool press_first : {true, false}) {
        OrganEngine e(organ_params({}), organ_rate, 1);
        // Queued first but due at frame 700, so events run by offset, not by arrival.
        e.event(700, EventKind::NoteOn{50, 100});  // earlier in the queue, later in time
        if (press_first) {
            e.event(5, EventKind::NoteOn{60, 100});
            e.event(5, EventKind::NoteOff{60});
        } else {
            e.event(5, EventKind::NoteOff{60});
            e.event(5, EventKind::NoteOn{60, 100});
        }
        render(e, 1024);
        // Press then release at the same offset leaves the key up, and release then press leaves
        // it down, so ties keep their arrival order.
        EXPECT_EQ(e.held(0, 60), !press_first);
        EXPECT_TRUE(e.held(0, 50));
    }
}

TEST(OrganRender, ReleasedKeysFallToExactSilenceAndTheOrganTurnsIdle) {
    OrganEngine e(bare_params({{"perc", 1}}), organ_rate, 3);
    e.event(0, EventKind::NoteOn{60, 100});
    e.event(0, EventKind::NoteOn{64, 100});
    render(e, 4096);
    EXPECT_FALSE(e.idle());
    e.event(0, EventKind::NoteOff{60});
    e.event(0, EventKind::NoteOff{64});
    const Stereo release = render(e, 1024);
    EXPECT_NE(release.left[10], 0.0f);  // the contacts open within 2.5 ms, softened by the click
    // Block by block: the mixes settle to exact zeros, and once the generator
    // has given 50 ms of exact silence the organ is idle.
    size_t silent_blocks = 0;
    bool idle = false;
    // At most 12 more blocks; silent_blocks counts consecutive all-zero left blocks and resets on
    // any sound.
    for (int block = 0; block < 12 && !idle; ++block) {
        const Stereo out = render(e, 1024);
        const bool silent = std::all_of(out.left.begin(), out.left.end(), [](float x) { return x == 0.0f; });
        silent_blocks = silent ? silent_blocks + 1 : 0;
        idle = e.idle();
        if (idle) {
            // Idleness needs 50 ms, 2400 frames, of exact silence, so at least three silent blocks
            // (3072 frames) must come first; two give only 2048.
            EXPECT_GE(silent_blocks * 1024, 2400u);
        }
    }
    EXPECT_TRUE(idle);
    // Besides the output, every mix target must be exactly zero once the organ is idle.
    EXPECT_TRUE(e.mixes().all_targets_zero());
}

// After playing, the effect chain comes to rest on silence (a stalled
// filter state must not keep the speaker working), even with the vibrato
// and the swell half closed.
TEST(OrganRender, TheEffectChainComesToRestAfterPlaying) {
    OrganEngine e(organ_params({{"vibrato", 2}, {"drive", 0.8}, {"speaker_speed", 1}}), organ_rate, 6);
    e.event(0, EventKind::Control{11, 64});
    e.event(0, EventKind::NoteOn{60, 100});
    e.event(0, EventKind::NoteOn{48, 100});
    render(e, 24000);
    // Controller 123 is MIDI's all-notes-off; at this point the speaker is still working.
    e.event(0, EventKind::Control{123, 0});
    EXPECT_FALSE(e.speaker()->resting());
    render(e, 16 * 48000);  // the drive's 10 Hz offset filter takes about 11 s to empty
    // Only after the 16 s render must the speaker be resting and the whole organ idle.
    EXPECT_TRUE(e.speaker()->resting());
    EXPECT_TRUE(e.idle());
}

TEST(OrganRender, Avx2FrameLoopAgreesWithThePlainOne) {
    // Only the plain engine's kernel is set, so without AVX2 both engines would run the same loop.
    if (tarnvik_core::best_kernel() != tarnvik_core::Kernel::avx2) GTEST_SKIP() << "no AVX2";
    const params::Params p = organ_params({{"perc", 1}, {"vibrato", 6}, {"drive", 1}, {"speaker_speed", 1}, {"upper_4", 6}});
    OrganEngine plain(p, organ_rate, 4), fast(p, organ_rate, 4);
    plain.use_kernel(tarnvik_core::Kernel::plain);
    for (OrganEngine* e : {&plain, &fast})
        for (uint8_t key : {48, 55, 60, 64, 67, 72, 76}) e->event(key, EventKind::NoteOn{key, 110});
    const Stereo a = render(plain, 8192), b = render(fast, 8192);
    for (size_t i = 0; i < a.left.size(); ++i) {
        ASSERT_NEAR(a.left[i], b.left[i], 1e-6) << i;
        ASSERT_NEAR(a.right[i], b.right[i], 1e-6) << i;
    }
}

TEST(OrganRender, PiecesAndBlocksGiveTheSameSound) {
    const params::Params p = organ_params({{"perc", 1}, {"vibrato", 3}, {"drive", 0.6}, {"speaker_speed", 1}});
    OrganEngine blocks(p, organ_rate, 4), pieces(p, organ_rate, 4);
    ASSERT_TRUE(pieces.pieces());
    for (OrganEngine* e : {&blocks, &pieces}) {
        e->event(10, EventKind::NoteOn{60, 110});
        e->event(10, EventKind::NoteOn{67, 90});
    }
    const Stereo a = render(blocks, 2048), b = render(pieces, 2048, 128);
    for (size_t i = 0; i < a.left.size(); ++i) ASSERT_NEAR(a.left[i], b.left[i], 1e-5) << i;
}

TEST(OrganRender, TakingTheRoomAlsoTakesTheOutputLevel) {
    const params::Params p = bare_params({{"gain", -6}});
    OrganEngine kept(p, organ_rate, 2), taken(p, organ_rate, 2);
    // After take_room hands out the room and the output level, the engine no longer applies
    // either, and the caller has to.
    const std::optional<TakenRoom> room = taken.take_room();
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->name, "off");
    EXPECT_EQ(room->room, nullptr);
    // A gain of -6 dB is a factor of about 0.501.
    EXPECT_NEAR(room->level, std::pow(10.0, -6.0 / 20.0), 1e-6);
    for (OrganEngine* e : {&kept, &taken}) e->event(0, EventKind::NoteOn{60, 127});
    const Stereo a = render(kept, 2048), b = render(taken, 2048);
    // From frame 1024 on, the taken engine's output scaled by the handed level must match the kept
    // engine's.
    for (size_t i = 1024; i < 2048; ++i) ASSERT_FLOAT_EQ(a.left[i], b.left[i] * room->level) << i;
    EXPECT_TRUE(taken.take_room().has_value());  // always answers; the room is gone
}

}  // namespace
}  // namespace tarnvik_core::stream::organ

namespace tarnvik_core::stream::organ {
namespace {

// A fixture whose setup comes wholly from ScratchCache.
class OrganRoom : public testing_support::ScratchCache {};

// A player in piece mode may hand over a whole 1024-frame piece now and then;
// the room must stay in piece mode, or its reverb would break off there.
TEST_F(OrganRoom, PiecesOfAnyLengthKeepTheRoomInPieceMode) {
    // Reverb on and the speaker off, so the room is the stage that mixed piece lengths could
    // disturb.
    const params::Params p = organ_params({{"reverb_amount", 0.6}, {"reverb_decay", 0.3}, {"speaker", 0}});
    OrganEngine steady(p, organ_rate, 5), mixed(p, organ_rate, 5);
    ASSERT_TRUE(steady.has_room());
    for (OrganEngine* e : {&steady, &mixed}) {
        ASSERT_TRUE(e->pieces());
        e->event(0, EventKind::NoteOn{60, 120});
        e->event(300, EventKind::NoteOff{60});
    }
    const Stereo a = render(steady, 8192, 128);
    Stereo b{std::vector<float>(8192), std::vector<float>(8192)};
    // Pieces alternate 128 and 1024 frames: seven pairs make 8064, and a last 128 ends exactly at
    // 8192 without overrunning the buffers.
    for (size_t done = 0, i = 0; done < 8192; ++i) {
        const size_t n = i % 2 == 0 ? 128 : 1024;
        mixed.process_piece(std::span<float>(b.left).subspan(done, n), std::span<float>(b.right).subspan(done, n));
        done += n;
    }
    float peak = 0.0f;
    for (float x : a.left) peak = std::max(peak, std::abs(x));
    // The tolerance is relative, 1e-4 of the steady render's left peak.
    for (size_t i = 0; i < 8192; ++i) ASSERT_NEAR(a.left[i], b.left[i], 1e-4f * peak) << i;
}

}  // namespace
}  // namespace tarnvik_core::stream::organ

namespace tarnvik_core::stream::organ {
namespace {

// Playing, releasing, live changes aside: a block allocates and frees nothing.
TEST(OrganRender, RenderingAllocatesNothing) {
    OrganEngine e(organ_params({{"perc", 1}, {"vibrato", 6}, {"drive", 0.7}, {"speaker_speed", 1}, {"manuals", 1}}),
                  organ_rate, 2);
    ASSERT_TRUE(e.pieces());
    std::vector<float> l(1024), r(1024);
    // One piece runs before counting starts, so the count covers only what follows.
    e.process_piece(std::span<float>(l).first(128), std::span<float>(r).first(128));
    const tarnvik_core::testing::AllocationCount before = tarnvik_core::testing::allocations_here();
    for (int round = 0; round < 20; ++round) {
        // Offsets cycle from 0 to 6 with the round; the second argument, key % 3, is 0 for 48, 60
        // and 72 and 1 for the other keys.
        for (uint8_t key : {48, 52, 55, 60, 64, 67, 72}) e.event_on(round % 7, key % 3, EventKind::NoteOn{key, 100});
        // Controller 1 toggles between 0 and 127, and controller 11 climbs from 40 to 59 over the
        // rounds.
        e.event(3, EventKind::Control{1, static_cast<uint8_t>(round % 2 ? 127 : 0)});
        e.event(4, EventKind::Control{11, static_cast<uint8_t>(40 + round)});
        e.process_piece(std::span<float>(l).first(128), std::span<float>(r).first(128));
        e.process(l, r);
        // These releases at offset 1000 lie beyond the 300-frame piece that follows, so they are
        // still pending when the full block runs.
        for (uint8_t key : {48, 52, 55, 60, 64, 67, 72}) e.event_on(1000, key % 3, EventKind::NoteOff{key});
        e.process_piece(std::span<float>(l).first(300), std::span<float>(r).first(300));
        e.process(l, r);
    }
    const tarnvik_core::testing::AllocationCount after = tarnvik_core::testing::allocations_here();
    // Both allocations and frees must be unchanged after 20 rounds of 80 render calls in all.
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

}  // namespace
}  // namespace tarnvik_core::stream::organ
