/*
 * Exercises PipeEngine, the pipe organ engine chosen by engine 2. The tests cover temperaments
 * measured in cents, key folding, divisions and couplers, the automatic pedal, wind, how events
 * are placed in blocks and pieces, the swell box and live retunes. They also cover whole MIDI
 * files, a bit-exact fingerprint of long scripted renders, and the equaliser, room and output
 * gain. Engines are built from Params through `organ` or `exact`, driven by key, event or
 * event_on, and rendered through process or process_piece in 1024-frame buffers. sounding() reads
 * the held (stop, key) pairs straight from pipes(), and many tests compare two engines built with
 * the same seed sample for sample.
 */
#include "tarnvik_core/stream/pipe.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/scratch_cache.hpp"
#include "tarnvik_core/stream/offline.hpp"
#include "tarnvik_core/stream/room.hpp"
#include "../pipe/measure.hpp"

namespace tarnvik_core::stream::pipe {
namespace {

using midi::EventKind;
using params::Params;

constexpr double RATE = 48000.0;

// Selects engine 2 first, then sets each row through Params::set so its range checks apply; a
// refused row fails the test and names the row.
Params organ(std::initializer_list<std::pair<std::string_view, double>> values) {
    Params params;
    EXPECT_TRUE(params.set("engine", 2).has_value());
    for (const auto& [name, value] : values) EXPECT_TRUE(params.set(name, value).has_value()) << name;
    return params;
}

// Pipes exactly on their tuning: no voicing, no wind, no chiff, in the middle.
Params exact(std::initializer_list<std::pair<std::string_view, double>> values) {
    // Rows given by the caller are set after these, so they can override any of them.
    Params params = organ({{"pipe_detune", 0}, {"pipe_wind", 0}, {"pipe_chiff", 0}, {"pipe_width", 0}});
    for (const auto& [name, value] : values) EXPECT_TRUE(params.set(name, value).has_value()) << name;
    return params;
}

// Renders whole blocks; returns the left channel.
std::vector<double> render(PipeEngine& engine, std::size_t blocks, std::vector<double>* right = nullptr) {
    // Both channels are widened from float to double block by block; the right channel is only
    // handed back when the caller asks for it.
    std::vector<double> left_out, right_out;
    std::vector<float> l(1024), r(1024);
    for (std::size_t b = 0; b < blocks; ++b) {
        engine.process(l, r);
        left_out.insert(left_out.end(), l.begin(), l.end());
        right_out.insert(right_out.end(), r.begin(), r.end());
    }
    if (right != nullptr) *right = right_out;
    return left_out;
}

double rms(std::span<const double> x) {
    // Needs a non-empty span, because the mean divides by the size.
    double sum = 0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

EventKind on(std::uint8_t key, std::uint8_t velocity = 100) { return EventKind::NoteOn{key, velocity}; }
EventKind off(std::uint8_t key) { return EventKind::NoteOff{key}; }

// [section] pitch and tuning

TEST(PipeEngine, EachTemperamentTunesTheKeysAsMeasured) {
    // Each case gives a key's offset in cents from equal temperament with A at 440 Hz; key 69
    // stays at 0 in every temperament.
    struct Case {
        unsigned temperament;
        std::uint8_t key;
        double cents_from_equal;
    };
    const Case cases[] = {
        {0, 60, 0.0},   {0, 69, 0.0},     {0, 63, 0.0},
        {1, 69, 0.0},   {1, 60, 11.73},   {1, 66, 0.0},  {1, 64, 1.955},
        {2, 69, 0.0},   {2, 63, 20.52},   {2, 64, -3.43}, {2, 68, -17.11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "temperament " << c.temperament << " key " << int(c.key));
        // exact() removes detune, wind and chiff, so the measured pitch reflects the tuning alone.
        PipeEngine engine(exact({{"pipe_gt_principal8", 1}, {"pipe_temperament", double(c.temperament)}}), RATE, 7);
        engine.event(0, on(c.key));
        const std::vector<double> sound = render(engine, 36);
        // The equal-tempered frequency is 440·2^((key-69)/12); key 60, for example, gives about
        // 261.63 Hz.
        const double equal_hz = 440.0 * std::exp2((c.key - 69.0) / 12.0);
        const double hz = tarnvik_core::pipe::testing::measure_hz(sound, RATE, equal_hz, 18000);
        EXPECT_NEAR(tarnvik_core::pipe::testing::cents(hz, equal_hz), c.cents_from_equal, 0.02);
    }
}

// [section] key action

using Sounding = std::set<std::pair<unsigned, unsigned>>;  // (stop, key) of held pipes

// Only pipes still held are counted; pipes releasing and ringing out are left out.
Sounding sounding(const PipeEngine& engine) {
    Sounding held;
    for (const auto& p : engine.pipes()) {
        if (p.held) held.insert({p.stop, p.key});
    }
    return held;
}

TEST(PipeEngine, BothBatchRenderersGiveTheSameSamples) {
    // The wide kernel cannot run without AVX2, so the test skips unless best_kernel() picks it.
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    const Params p = organ({{"pipe_gt_principal8", 1}, {"pipe_gt_octave4", 1}, {"pipe_gt_mixture", 1},
                            {"pipe_sw_gamba8", 1}, {"pipe_sw_celeste8", 1}, {"pipe_pd_subbass16", 1},
                            {"pipe_tremulant", 1}});
    PipeEngine plain(p, RATE, 3), wide(p, RATE, 3);
    // Both engines share the same params and seed 3, so the forced kernel is their only
    // difference.
    plain.use_kernel(Kernel::plain);
    wide.use_kernel(Kernel::avx2);
    for (PipeEngine* e : {&plain, &wide}) {
        // The first argument of event_on is the frame, so each key starts at its own frame (key 48
        // at frame 48), spreading the starts across the block.
        for (std::uint8_t key : {48, 55, 60, 64, 67}) e->event_on(key, 0, on(key));
        for (std::uint8_t key : {62, 69}) e->event_on(key, 1, on(key));
        e->event_on(5, 2, on(36));
    }
    std::vector<double> plain_right, wide_right;
    const std::vector<double> plain_left = render(plain, 6, &plain_right);
    // Makes sure the comparison below is not between two silent renders.
    EXPECT_GT(rms(plain_left), 1e-3);
    // Uses exact equality: the kernels must agree to the bit on both channels.
    EXPECT_EQ(plain_left, render(wide, 6, &wide_right));
    EXPECT_EQ(plain_right, wide_right);
}

TEST(PipeEngine, FoldingBringsKeysIntoTheCompass) {
    // With a top of 108, keys under 24 rise by octaves (0 and 12 to 24, 20 to 32) and keys above
    // 108 fall by octaves (109 to 97, 127 to 103).
    const std::pair<unsigned, unsigned> manual[] = {{20, 32}, {12, 24}, {0, 24}, {109, 97}, {127, 103}, {60, 60}};
    for (auto [key, folded] : manual) EXPECT_EQ(fold(key, 108), folded) << key;
    // With a top of 59, keys 60 and 72 both fall whole octaves until they are at or below 59,
    // landing on 48.
    EXPECT_EQ(fold(60, 59), 48u);
    EXPECT_EQ(fold(72, 59), 48u);
    EXPECT_EQ(fold(59, 59), 59u);
}

TEST(PipeEngine, DivisionsAndCouplersSoundTheirStops) {
    // Principal 8' (Great 1), Gedackt 8' (Swell 9) and Subbass 16' (Pedal 18) drawn.
    struct Case {
        const char* what;
        std::initializer_list<std::pair<std::string_view, double>> settings;
        unsigned channel, key;
        Sounding expected;
    };
    // Couplers do not chain: a Swell stop reaches the Pedal only through Swell to Pedal, never
    // through Swell to Great followed by Great to Pedal.
    const Case cases[] = {
        {"one division: every channel plays the Great", {}, 1, 60, {{1, 60}}},
        {"one division: low keys fold up", {}, 0, 20, {{1, 32}}},
        {"one division: high keys fold down", {}, 0, 115, {{1, 103}}},
        {"by channel: channel 1 the Swell", {{"pipe_manuals", 1}}, 1, 60, {{9, 60}}},
        {"by channel: channel 2 the Pedal, folded", {{"pipe_manuals", 1}}, 2, 60, {{18, 48}}},
        {"by channel: channel 3 the Great", {{"pipe_manuals", 1}}, 3, 60, {{1, 60}}},
        {"Swell to Great", {{"pipe_manuals", 1}, {"pipe_sw_to_gt", 1}}, 0, 60, {{1, 60}, {9, 60}}},
        {"Great and Swell to Pedal", {{"pipe_manuals", 1}, {"pipe_gt_to_pd", 1}, {"pipe_sw_to_pd", 1}}, 2, 40,
         {{18, 40}, {1, 40}, {9, 40}}},
        {"Swell to Great does not carry a Pedal key", {{"pipe_manuals", 1}, {"pipe_sw_to_gt", 1}}, 2, 40, {{18, 40}}},
        {"no Swell to Pedal through the Great", {{"pipe_manuals", 1}, {"pipe_sw_to_gt", 1}, {"pipe_gt_to_pd", 1}}, 2,
         40, {{18, 40}, {1, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The automatic pedal is off, so only the listed couplers can bring in Pedal stops.
        Params params = organ({{"pipe_gt_principal8", 1}, {"pipe_sw_gedackt8", 1}, {"pipe_pd_subbass16", 1},
                               {"pipe_auto_pedal", 0}});
        for (const auto& [name, value] : c.settings) ASSERT_TRUE(params.set(name, value).has_value());
        PipeEngine engine(params, RATE, 1);
        // key() acts at once, so pipes() can be read without rendering.
        engine.key(c.channel, c.key, true);
        EXPECT_EQ(sounding(engine), c.expected);
        engine.key(c.channel, c.key, false);
        EXPECT_EQ(sounding(engine), Sounding{});
    }
}

TEST(PipeEngine, ACoupledStopStaysWhileItsOwnKeyIsDown) {
    // Swell to Great makes Great key 60 sound the Swell's Gedackt as well.
    PipeEngine engine(organ({{"pipe_gt_principal8", 1}, {"pipe_sw_gedackt8", 1}, {"pipe_manuals", 1},
                             {"pipe_sw_to_gt", 1}}),
                      RATE, 1);
    engine.key(0, 60, true);
    engine.key(1, 60, true);  // the Gedackt is already sounding: no second pipe
    // There are two pipes: the Principal and one Gedackt, which the coupled Great key and the
    // Swell key share.
    EXPECT_EQ(engine.pipes().size(), 2u);
    engine.key(0, 60, false);
    // The Gedackt stays held because the Swell key is still down.
    EXPECT_EQ(sounding(engine), (Sounding{{9, 60}}));
    engine.key(0, 60, true);
    engine.key(1, 60, false);
    // With the Great key down again, the Gedackt stays through the coupler after the Swell key
    // goes up.
    EXPECT_EQ(sounding(engine), (Sounding{{1, 60}, {9, 60}}));
}

TEST(PipeEngine, TheAutomaticPedalFollowsTheLowestKeyUnderTheSplit) {
    // Setting 2 puts the split somewhere between 48 and 64, as the steps below show.
    PipeEngine engine(organ({{"pipe_pd_subbass16", 1}, {"pipe_auto_pedal", 2}}), RATE, 1);
    struct Step {
        unsigned key;
        bool down;
        Sounding expected;
    };
    const Step steps[] = {
        {64, true, {}},           // above the split
        {48, true, {{18, 48}}},   // under it
        {43, true, {{18, 43}}},   // a lower key takes over
        {43, false, {{18, 48}}},  // and gives back
        {48, false, {}},
    };
    for (const Step& s : steps) {
        engine.key(0, s.key, s.down);
        EXPECT_EQ(sounding(engine), s.expected) << s.key << (s.down ? " down" : " up");
    }
    // Split at C5: a lowest key of 65 sounds the Pedal at 53.
    PipeEngine high(organ({{"pipe_pd_subbass16", 1}, {"pipe_auto_pedal", 3}}), RATE, 1);
    // 65 lies under the higher split, and the Pedal key folds as fold(65, 59) does, to 53.
    high.key(0, 65, true);
    EXPECT_EQ(sounding(high), (Sounding{{18, 53}}));
}

TEST(PipeEngine, LiveChangesTurnTheAutomaticPedalOnAndOff) {
    // The automatic pedal starts either when pipe_auto_pedal goes from 0 to 2, or when
    // pipe_manuals goes from 1 to 0 while the automatic pedal keeps its default.
    for (std::string_view switched : {"pipe_auto_pedal", "pipe_manuals"}) {
        SCOPED_TRACE(switched);
        Params before = organ({{"pipe_pd_subbass16", 1}, {"pipe_gt_principal8", 1}});
        ASSERT_TRUE(before.set(switched, switched == "pipe_manuals" ? 1 : 0).has_value());
        PipeEngine engine(before, RATE, 1);
        engine.key(0, 50, true);
        engine.key(0, 45, true);
        EXPECT_EQ(sounding(engine), (Sounding{{1, 45}, {1, 50}}));
        Params after = before;
        ASSERT_TRUE(after.set(switched, switched == "pipe_manuals" ? 0 : 2).has_value());
        engine.retune(after);
        // The retune alone adds the Pedal Subbass under the lowest held key, 45, with no new key
        // event.
        EXPECT_EQ(sounding(engine), (Sounding{{1, 45}, {1, 50}, {18, 45}}));
        engine.retune(before);
        // Retuning back releases that Pedal pipe and leaves the Great pipes as they were.
        EXPECT_EQ(sounding(engine), (Sounding{{1, 45}, {1, 50}}));
    }
}

TEST(PipeEngine, RepeatedNoteOnsStartOnePipeSet) {
    PipeEngine engine(organ({{"pipe_gt_mixture", 1}}), RATE, 1);
    // Two presses of key 60 on the same frame, the second with velocity 1, start only one set of
    // pipes.
    engine.event(10, on(60));
    engine.event(10, on(60, 1));
    render(engine, 1);
    EXPECT_EQ(engine.pipes().size(), 4u);  // the Mixture's four ranks, once
    EXPECT_EQ(engine.active_voices(), 4u);
    // Struck again while ringing out: a new pipe beside the releasing one.
    engine.key(0, 60, false);
    engine.key(0, 60, true);
    // Striking a releasing key starts four fresh pipes beside the four still ringing out; only the
    // new four count as active voices.
    EXPECT_EQ(engine.pipes().size(), 8u);
    EXPECT_EQ(engine.active_voices(), 4u);
}

TEST(PipeEngine, StartingPipesDrawTheWindDown) {
    PipeEngine engine(organ({{"pipe_gt_principal8", 1}, {"pipe_gt_bourdon16", 1}, {"pipe_wind", 0.25}}), RATE, 1);
    for (unsigned k = 0; k < 4; ++k) engine.key(0, 60 + k, true);
    // Unrest 0.5: 0.002 for each 8' pipe, sqrt(2) times that for each 16'.
    EXPECT_NEAR(engine.wind(0).give, 4 * 0.002 + 4 * 0.002 * std::sqrt(2.0), 1e-12);
    for (unsigned k = 4; k < 20; ++k) engine.key(0, 60 + k, true);
    // Twenty keys would ask for about 0.0966, but the give stops at 0.04.
    EXPECT_EQ(engine.wind(0).give, 0.04);
    // The other wind, index 1, is left untouched by these Great keys.
    EXPECT_EQ(engine.wind(1).give, 0.0);
}

TEST(PipeEngine, AllNotesOffReleasesEverything) {
    for (std::uint8_t controller : {std::uint8_t{120}, std::uint8_t{123}}) {
        // With manuals 1, channel 0 plays the Great, 1 the Swell and 2 the Pedal. The Swell key 70
        // finds no drawn Swell stop, so only two voices sound.
        PipeEngine engine(organ({{"pipe_gt_principal8", 1}, {"pipe_pd_subbass16", 1}, {"pipe_manuals", 1}}), RATE, 1);
        engine.event_on(0, 0, on(60));
        engine.event_on(0, 2, on(36));
        engine.event_on(0, 1, on(70));
        render(engine, 2);
        EXPECT_EQ(engine.active_voices(), 2u);
        // The controller is sent on channel 5, which holds no key.
        engine.event_on(0, 5, EventKind::Control{controller, 0});
        render(engine, 1);
        EXPECT_EQ(engine.active_voices(), 0u);
        render(engine, 20);
        // Twenty more blocks let the released pipes ring out until the engine is idle.
        EXPECT_TRUE(engine.idle());
        // The flags went too: the same keys start again.
        engine.event_on(0, 2, on(36));
        render(engine, 1);
        EXPECT_EQ(engine.active_voices(), 1u);
    }
}

// [section] events and blocks

TEST(PipeEngine, EventsTakeEffectAtTheirFrames) {
    {
        // Past the block: at its last frame.
        PipeEngine engine(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
        // Frame 5000 lies beyond the 1024-frame block, so the event is clamped to frame 1023 and
        // only the last sample sounds.
        engine.event(5000, on(60));
        const std::vector<double> sound = render(engine, 1);
        EXPECT_TRUE(std::all_of(sound.begin(), sound.begin() + 1023, [](double v) { return v == 0.0; }));
        EXPECT_NE(sound[1023], 0.0);
    }
    {
        // In pieces: an event past the piece is heard from the start of the next one.
        PipeEngine engine(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
        // The carry-over tested below needs the engine in piece mode.
        ASSERT_TRUE(engine.pieces());
        // Frame 500 lies beyond the first 128-frame piece. Instead of clamping it, the engine
        // holds the event and applies it at frame 0 of the next piece.
        engine.event(500, on(60));
        std::vector<float> l(128), r(128);
        engine.process_piece(l, r);
        EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
        engine.process_piece(l, r);
        EXPECT_NE(l[0], 0.0f);
    }
    {
        // A piece of no frames applies what is queued.
        PipeEngine engine(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
        engine.event(0, on(60));
        EXPECT_FALSE(engine.idle());
        // The empty spans write no samples, yet the queued note is still applied.
        engine.process_piece({}, {});
        EXPECT_EQ(engine.active_voices(), 1u);
    }
}

TEST(PipeEngine, EventsOfOneFrameApplyInArrivalOrder) {
    // Events at frames 300 and 100 arrive out of frame order. Within each frame arrival order
    // decides, so each release follows its press and nothing sounds.
    PipeEngine up_last(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
    up_last.event(300, on(60));
    up_last.event(300, off(60));
    up_last.event(100, on(67));
    up_last.event(100, EventKind::NoteOn{67, 0});  // velocity 0 releases
    const std::vector<double> silent = render(up_last, 2);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](double v) { return v == 0.0; }));

    // Here the release comes first and the press second, so the key ends up down.
    PipeEngine up_first(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
    up_first.event(300, off(60));
    up_first.event(300, on(60));
    render(up_first, 1);
    EXPECT_EQ(up_first.active_voices(), 1u);
}

TEST(PipeEngine, VelocityDoesNotMatter) {
    PipeEngine soft(organ({{"pipe_gt_principal8", 1}}), RATE, 3);
    PipeEngine loud(organ({{"pipe_gt_principal8", 1}}), RATE, 3);
    soft.event(17, on(60, 1));
    loud.event(17, on(60, 127));
    // With the same seed, velocity 1 and velocity 127 give exactly the same render.
    EXPECT_EQ(render(soft, 4), render(loud, 4));
}

TEST(PipeEngine, AFreshEngineIsIdleAndExactlySilent) {
    PipeEngine engine(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
    EXPECT_TRUE(engine.idle());
    std::vector<double> right;
    const std::vector<double> left = render(engine, 2, &right);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](double v) { return v == 0.0; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](double v) { return v == 0.0; }));
    // Any queued event, even a mod wheel move, makes the engine non-idle until a block applies it.
    engine.event(0, EventKind::Control{1, 64});
    EXPECT_FALSE(engine.idle());
}

TEST(PipeEngine, BlocksRestoreTheCallersFloatingPointMode) {
    PipeEngine engine(organ({{"pipe_gt_principal8", 1}}), RATE, 1);
    engine.event(0, on(60));
    // Keeps the caller's control register so it can be put back at the end.
    const unsigned before = _mm_getcsr();
    // Whatever the engine does with these bits inside a block, the caller's setting must come
    // back: bits cleared stay cleared and bits set stay set.
    _mm_setcsr(before & ~0x8040u);  // the caller keeps subnormals
    render(engine, 1);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
    _mm_setcsr(before | 0x8040u);
    render(engine, 1);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    // Puts the original mode back for the tests that follow.
    _mm_setcsr(before);
}

TEST(PipeEngine, AReleasedChordDiesAway) {
    // Swell to Great lets Great keys sound the Gamba too.
    PipeEngine engine(organ({{"pipe_gt_principal8", 1}, {"pipe_sw_gamba8", 1}, {"pipe_sw_to_gt", 1}}), RATE, 1);
    for (std::uint8_t k : {60, 64, 67}) engine.event(0, on(k));
    render(engine, 10);
    for (std::uint8_t k : {60, 64, 67}) engine.event(0, off(k));
    // Twenty blocks, about 0.43 s, are enough for every pipe to ring out and be removed.
    render(engine, 20);
    EXPECT_TRUE(engine.pipes().empty());
    EXPECT_TRUE(engine.idle());
    // The swell filter settles to exact zeros and the silent path takes over.
    const std::vector<double> tail = render(engine, 40);
    // Only the last of the 40 blocks has to be exact zeros.
    EXPECT_TRUE(std::all_of(tail.end() - 1024, tail.end(), [](double v) { return v == 0.0; }));
}

// [section] swell box

TEST(PipeEngine, TheSwellPedalShutsOnlyTheSwell) {
    // Shuts the box with expression 0 at frame 0, then measures the last 9600 frames (0.2 s) of 30
    // blocks, long after the box has settled.
    auto settled_rms = [](const Params& params, bool shut) {
        PipeEngine engine(params, RATE, 5);
        engine.event(0, on(60));
        if (shut) engine.event(0, EventKind::Control{11, 0});
        const std::vector<double> sound = render(engine, 30);
        return rms(std::span(sound).last(9600));
    };
    // The Great is untouched.
    const Params great = exact({{"pipe_gt_principal8", 1}});
    // Uses exact equality, because the Great does not pass through the swell box at all.
    EXPECT_EQ(settled_rms(great, false), settled_rms(great, true));
    // The Swell's Gedackt at middle C (little above 1200 Hz) falls to 0.08 of its level.
    const Params swell = exact({{"pipe_sw_gedackt8", 1}, {"pipe_manuals", 0}, {"pipe_sw_to_gt", 1}});
    EXPECT_NEAR(settled_rms(swell, true) / settled_rms(swell, false), 0.08, 0.006);
}

TEST(PipeEngine, TheBoxStartsAtItsKnobAndIsLeftByLiveChanges) {
    PipeEngine engine(organ({{"pipe_swell", 0.25}}), RATE, 1);
    // The box starts at the knob's value of 0.25.
    EXPECT_EQ(engine.swell(), 0.25);
    engine.retune(organ({{"pipe_swell", 0.75}}));
    // A live retune leaves the box where it is, even though its knob counts as live.
    EXPECT_EQ(engine.swell(), 0.25);
    EXPECT_TRUE(live_knob("pipe_swell"));
}

// [section] live changes

TEST(PipeEngine, AHeldKeyKeepsSoundingThroughAStopChange) {
    const Params principal = exact({{"pipe_gt_principal8", 1}});
    PipeEngine engine(principal, RATE, 1);
    engine.event(0, on(60));
    const std::vector<double> before = render(engine, 20);
    // Keeps the first pipe's phase so the test can show that the same pipe survives the retune.
    const auto* first = &engine.pipes()[0];
    const double phase = first->phase;

    Params more = principal;
    ASSERT_TRUE(more.set("pipe_gt_octave4", 1).has_value());
    ASSERT_TRUE(engine.retune(more));
    // The Octave 4' appears as stop 3 on the held key, beside the Principal.
    EXPECT_EQ(sounding(engine), (Sounding{{1, 60}, {3, 60}}));
    EXPECT_EQ(engine.pipes()[0].phase, phase);  // the same pipe, not restarted
    const std::vector<double> after = render(engine, 20);
    // No gap: every 5 ms stretch across the change is at least as loud as before.
    const double steady = rms(std::span(before).last(4800));
    // Every 240-frame (5 ms) window across the 20 blocks after the change must stay above 95% of
    // the settled level of the 4800 frames before it.
    for (std::size_t at = 0; at + 240 <= after.size(); at += 240) {
        ASSERT_GT(rms(std::span(after).subspan(at, 240)), 0.95 * steady) << at;
    }
    // Putting the Principal in releases its pipe and keeps the Octave.
    Params octave_only = more;
    ASSERT_TRUE(octave_only.set("pipe_gt_principal8", 0).has_value());
    engine.retune(octave_only);
    EXPECT_EQ(sounding(engine), (Sounding{{3, 60}}));
}

TEST(PipeEngine, OnlyPipeKnobsAreLive) {
    EXPECT_TRUE(live_knob("pipe_width"));
    EXPECT_TRUE(live_knob("pipe_swell"));
    // Only full row names count: the bare prefix, a near miss and the global gain are not live.
    EXPECT_FALSE(live_knob("pipe"));
    EXPECT_FALSE(live_knob("gain"));
    EXPECT_FALSE(live_knob("pip_e"));
    // The engine row rounds to the nearest whole number, with halves rounding up: values from 1.5
    // to 2.4 select this engine, while 1.49 and 2.5 do not.
    const std::pair<double, bool> engines[] = {{1.5, true}, {2.0, true}, {2.4, true}, {1.49, false}, {2.5, false}};
    for (auto [value, expected] : engines) {
        Params params;
        // Writes straight into values, bypassing Params::set, so any value can reach wanted().
        params.values[*Params::index("engine")] = value;
        EXPECT_EQ(wanted(params), expected) << value;
    }
}

// [section] whole pieces

TEST(PipeEngine, AMidiFileRendersThroughTheOrgan) {
    std::vector<midi::Event> song;
    const std::uint8_t chords[][3] = {{60, 64, 67}, {62, 65, 69}, {59, 62, 67}, {60, 64, 67}};
    for (int c = 0; c < 4; ++c) {
        for (std::uint8_t k : chords[c]) {
            // Each chord starts at a quarter second times c and stops 0.24 s later, so no two
            // chords overlap; the last one ends at 0.99 s.
            song.push_back({on(k), 0.25 * c, 0});
            song.push_back({off(k), 0.25 * c + 0.24, 0});
        }
    }
    // Expression drops to 40 at 0.5 s, during the third chord.
    song.push_back({EventKind::Control{11, 40}, 0.5, 0});
    // Makes a round trip through a Standard MIDI File, so the engine plays the parsed events.
    const auto file = midi::parse(midi::to_smf(song));
    ASSERT_TRUE(file.has_value());
    PipeEngine engine(organ({{"pipe_gt_principal8", 1}, {"pipe_gt_octave4", 1}, {"pipe_sw_oboe8", 1},
                             {"pipe_sw_to_gt", 1}, {"pipe_pd_subbass16", 1}, {"pipe_tremulant", 1}}),
                      RATE, 11);
    const Stereo sound = render_offline_timed(engine, file->events, RATE, 4.0, nullptr);
    EXPECT_TRUE(engine.idle());
    EXPECT_LT(sound.left.size(), static_cast<std::size_t>(2.0 * RATE));
    EXPECT_GT(rms(sound.left), 0.005);
    EXPECT_GT(rms(sound.right), 0.005);
    // No sample may reach full scale, even with three stops, the coupler and the tremulant stacked
    // together.
    for (double v : sound.left) ASSERT_LT(std::abs(v), 1.0);
}


// [section] the render's fingerprint

// A script for the whole engine, hashed (FNV-1a) over the bits of both channels:
// chords start and stop at frames inside pieces, the wind gives and recovers,
// the swell moves, pipes come to rest and ring out; a live change halfway lets
// the later pipes speak with other settings beside the earlier ones. The pieces'
// sizes cycle through `sizes`, so that sub-blocks end at every remainder of four.
struct Script {
    const char* name;
    Params params;
    // This table is applied live in the piece that contains frame 40000.
    Params changed;
    // The piece lengths, used in turn and repeated from the start.
    std::vector<std::size_t> sizes;
    // The expected FNV-1a hash over both channels' bits.
    std::uint64_t hash;
};

// Delivers each event in the piece containing its frame, at its offset within that piece. It then
// hashes every float of the left piece followed by the right piece, byte by byte from the lowest.
std::uint64_t fingerprint(PipeEngine& engine, const Script& script) {
    const std::span<const std::size_t> sizes = script.sizes;
    struct Timed {
        std::size_t frame;
        unsigned channel;
        EventKind kind;
    };
    std::vector<Timed> events;
    const std::uint8_t first[] = {48, 52, 55, 60, 64, 67, 72, 76};
    // Eight chords across three channels, all inside the first 77 frames. These 24 entries are not
    // in frame order, which works only because every script's first piece is 128 frames long and
    // takes them all at once.
    for (std::size_t k = 0; k < 8; ++k) {
        events.push_back({3 * k, 0, on(first[k])});
        events.push_back({5 + 7 * k, 1, on(static_cast<std::uint8_t>(first[k] + 2))});
        // The Pedal keys sit two octaves below the Great ones, from 24 to 52.
        events.push_back({11 * k, 2, on(static_cast<std::uint8_t>(first[k] - 24))});
    }
    // A release and a press on the same frame, in that order.
    events.push_back({9001, 0, off(52)});
    events.push_back({9001, 0, on(53)});
    events.push_back({20000, 0, EventKind::Control{11, 30}});
    events.push_back({33333, 1, off(62)});
    events.push_back({33334, 1, on(81)});
    for (std::uint8_t k : {57, 59, 69, 71}) {
        events.push_back({std::size_t{45000} + k, 0, on(k)});
        events.push_back({std::size_t{45001} + k, 1, on(static_cast<std::uint8_t>(k - 12))});
    }
    // Releases are staggered 13 frames apart, and all notes off at frame 80000 lets the rest ring
    // out before frame 96000.
    for (std::size_t k = 0; k < 8; ++k) events.push_back({70001 + 13 * k, 0, off(first[k])});
    events.push_back({80000, 0, EventKind::Control{123, 0}});
    // Two seconds at 48 kHz. The last piece may run past this length, and its extra frames are
    // hashed too.
    constexpr std::size_t length = 96000;

    // Starts from the FNV-1a 64-bit offset basis; each byte is XORed in and then multiplied by the
    // FNV prime.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::vector<float> l(1024), r(1024);
    std::size_t next = 0;
    for (std::size_t pos = 0, n = 0; pos < length; ++n) {
        const std::size_t size = sizes[n % sizes.size()];
        // Only the one piece that contains frame 40000 retunes, before its events are delivered
        // and before it is rendered.
        if (pos <= 40000 && 40000 < pos + size) {
            EXPECT_TRUE(engine.retune(script.changed));
        }
        // Events whose frames fall before the piece's end go in at frame - pos, which needs each
        // event's frame to be at or after pos.
        for (; next < events.size() && events[next].frame < pos + size; ++next) {
            engine.event_on(events[next].frame - pos, static_cast<std::uint8_t>(events[next].channel),
                            events[next].kind);
        }
        engine.process_piece(std::span(l).first(size), std::span(r).first(size));
        for (const std::vector<float>* side : {&l, &r}) {
            for (std::size_t i = 0; i < size; ++i) {
                std::uint32_t bits;
                // Copies the float's bits so they can be hashed exactly; memcpy avoids reading a
                // float through an integer pointer.
                std::memcpy(&bits, &(*side)[i], 4);
                for (int b = 0; b < 4; ++b) {
                    hash ^= (bits >> (8 * b)) & 0xff;
                    hash *= 0x100000001b3ull;
                }
            }
        }
        pos += size;
    }
    return hash;
}

// The engine gives these sounds, bit for bit, through the processor's batch
// renderer (the two renderers agree bit for bit, as the tests of the pipes and
// BothBatchRenderersGiveTheSameSamples show): the renderers' speed work must
// leave every sample as it is. A changed hash means the sound changed.
TEST(PipeEngine, RendersKeepTheirFingerprints) {
    // Flue stops only, with manuals by channel and tremulant, wind and chiff at full; the same
    // table serves as its own live change.
    Params flues = organ({{"pipe_gt_principal8", 1}, {"pipe_gt_octave4", 1}, {"pipe_gt_rohrflote8", 1},
                          {"pipe_gt_spitzflote4", 1}, {"pipe_sw_gedackt8", 1}, {"pipe_sw_gamba8", 1},
                          {"pipe_sw_flute4", 1}, {"pipe_sw_principal4", 1}, {"pipe_manuals", 1},
                          {"pipe_tremulant", 1}, {"pipe_wind", 1}, {"pipe_chiff", 1}});
    Params full = organ({{"pipe_sw_to_gt", 1}, {"pipe_gt_to_pd", 1}, {"pipe_sw_to_pd", 1}, {"pipe_manuals", 1},
                         {"pipe_tremulant", 1}, {"pipe_wind", 1}, {"pipe_chiff", 1}, {"pipe_width", 1}});
    // Draws every stop listed in pipe::STOPS.
    for (const tarnvik_core::pipe::Stop& stop : tarnvik_core::pipe::STOPS) ASSERT_TRUE(full.set(stop.param, 1).has_value());
    Params quiet = full;
    // quiet is full with chiff, wind and tremulant off, and it retunes into full halfway.
    for (const char* name : {"pipe_chiff", "pipe_wind", "pipe_tremulant"}) ASSERT_TRUE(quiet.set(name, 0).has_value());
    Params fuller = full;
    // fuller differs from full only in the chiff, set to 0.5 at the live change.
    ASSERT_TRUE(fuller.set("pipe_chiff", 0.5).has_value());
    const Script scripts[] = {
        {"flue stops with tremulant, wind and chiff, in live pieces", flues, flues, {128}, 7666588388256972738ull},
        {"the full organ with its reeds, in pieces of every remainder", full, fuller, {128, 1, 61, 250, 3, 1024, 2}, 10340828520241360688ull},
        {"quiet pipes, then noisy ones beside them", quiet, full, {128, 77}, 15364946705858429288ull},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Each script gets a fresh engine with seed 7, so no script can affect a later one's hash.
        PipeEngine engine(script.params, RATE, 7);
        EXPECT_EQ(fingerprint(engine, script), script.hash);
    }
}

// [section] equaliser, room and output gain

class PipeEngineRoom : public testing_support::ScratchCache {};

// Adds a room (reverb amount 0.5, decay 0.3) and an output gain in dB to a copy of params.
Params with_room(Params params, double gain_db) {
    EXPECT_TRUE(params.set("reverb_amount", 0.5).has_value());
    EXPECT_TRUE(params.set("reverb_decay", 0.3).has_value());
    EXPECT_TRUE(params.set("gain", gain_db).has_value());
    return params;
}

TEST_F(PipeEngineRoom, TakingTheRoomLeavesTheDrySoundWithoutGain) {
    const Params dry = organ({{"pipe_gt_principal8", 1}, {"eq_500", -4}});
    const Params wet = with_room(dry, -6.0);
    PipeEngine taken(wet, RATE, 9);
    // The first take_room hands out the room with its name and linear level. A second call gives
    // the same name and level but no room.
    const auto room = taken.take_room();
    ASSERT_TRUE(room.has_value());
    // The name matches room::key for the same params, rate and seed.
    EXPECT_EQ(room->name, room::key(wet, RATE, 9));
    EXPECT_NE(room->room, nullptr);
    // -6 dB becomes 10^(-6/20), about 0.501, stored as a float.
    EXPECT_EQ(room->level, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    const auto again = taken.take_room();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->name, room->name);
    EXPECT_EQ(again->room, nullptr);
    EXPECT_EQ(again->level, room->level);

    PipeEngine plain(dry, RATE, 9);
    taken.event(0, on(60));
    plain.event(0, on(60));
    // Once its room is taken the engine renders dry and without gain, sample for sample like the
    // dry engine.
    EXPECT_EQ(render(taken, 8), render(plain, 8));

    // Without a room: named "off", and the gain applied here.
    Params quiet = dry;
    ASSERT_TRUE(quiet.set("gain", -6.0).has_value());
    PipeEngine own(quiet, RATE, 9);
    PipeEngine reference(dry, RATE, 9);
    own.event(0, on(60));
    reference.event(0, on(60));
    const std::vector<double> attenuated = render(own, 4), full = render(reference, 4);
    for (std::size_t i = 0; i < full.size(); ++i) {
        // Without a room the engine applies the gain itself: each sample equals the full-level
        // sample, as a float, times the level.
        ASSERT_EQ(attenuated[i], static_cast<float>(full[i]) * room->level);
    }
    const auto none = own.take_room();
    // With no room, the name is "off" and there is no room to hand out.
    EXPECT_EQ(none->name, "off");
    EXPECT_EQ(none->room, nullptr);
}

TEST(PipeEngine, TheEqualiserFollowsThePipes) {
    auto settled_rms = [](const Params& params) {
        PipeEngine engine(params, RATE, 5);
        // Twenty blocks are rendered, and only the last 9600 frames (0.2 s) are measured.
        engine.event(0, on(84));  // C6, 1047 Hz
        const std::vector<double> sound = render(engine, 20);
        return rms(std::span(sound).last(9600));
    };
    const double flat = settled_rms(exact({{"pipe_gt_principal8", 1}}));
    const double lifted = settled_rms(exact({{"pipe_gt_principal8", 1}, {"eq_1k", 12}}));
    // A 12 dB lift is a factor of about 3.98 at the band's peak; the check accepts anything from
    // 2.5 to 4.2 for the whole sound.
    EXPECT_GT(lifted / flat, 2.5);
    EXPECT_LT(lifted / flat, 4.2);
}

TEST_F(PipeEngineRoom, TheRoomRingsOnAfterThePipes) {
    PipeEngine engine(with_room(organ({{"pipe_gt_principal8", 1}}), 0.0), RATE, 9);
    engine.event(0, on(60));
    // The release at frame 4000 leaves 12 blocks for the pipes to die away completely.
    engine.event(4000, off(60));
    render(engine, 12);
    EXPECT_TRUE(engine.pipes().empty());
    EXPECT_FALSE(engine.idle());
    std::size_t blocks = 0;
    // Counts the blocks until the engine is idle, stopping at 200 so that a room that never
    // settles fails the test instead of hanging it.
    while (!engine.idle() && blocks < 200) {
        render(engine, 1);
        ++blocks;
    }
    EXPECT_TRUE(engine.idle());
    // More than five blocks means the room's tail outlasts the pipes by over 5120 frames.
    EXPECT_GT(blocks, 5u);
}

// Pieces of any length, a whole 1024 among them, keep the room in piece mode: the
// sound matches the same notes in even 128-frame pieces.
TEST_F(PipeEngineRoom, PiecesOfAnyLengthKeepTheRoomInStep) {
    const Params params = with_room(organ({{"pipe_gt_principal8", 1}, {"pipe_wind", 0}}), 0.0);
    auto play = [&](std::span<const std::size_t> sizes) {
        PipeEngine engine(params, RATE, 4);
        // Even with a room, the engine must report piece mode.
        EXPECT_TRUE(engine.pieces());
        engine.event(0, on(60));
        engine.event(0, on(64));
        std::vector<double> out;
        std::vector<float> l(1024), r(1024);
        // Renders pieces of the given sizes until at least 16384 frames are collected, then trims
        // to exactly that length.
        for (std::size_t n = 0; out.size() < 16384; ++n) {
            const std::size_t size = sizes[n % sizes.size()];
            engine.process_piece(std::span(l).first(size), std::span(r).first(size));
            out.insert(out.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(size));
        }
        out.resize(16384);
        return out;
    };
    const std::size_t even[] = {128};
    // The mixed sizes place whole 1024-frame pieces among shorter ones, and those pieces must
    // still go through piece mode.
    const std::size_t mixed[] = {128, 1024, 256, 1024, 640};
    const std::vector<double> a = play(even), b = play(mixed);
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    // Leaves room for float rounding only: the two renders must differ by less than 1e-5 anywhere.
    EXPECT_LT(worst, 1e-5);
    // Makes sure the match above is not between two silent renders.
    EXPECT_GT(rms(a), 0.01);
}

}  // namespace
}  // namespace tarnvik_core::stream::pipe
