/*
 * Tests the subtractive engine from its parameter rows to its samples. Patch::from turns rows into
 * a voice's units, and the tests check the clamping and rounding. Notes sent with apply or event
 * become voices, which the tests inspect for stealing, legato, mono and pedal rules. The rest
 * measures the rendered output: pitch from zero crossings, levels from one-frequency correlations,
 * envelopes from per-millisecond peaks, and bit-exact comparisons between kernels, loops and
 * seeds. Rendering is either whole blocks through process or pieces through process_piece.
 */
#include "tarnvik_core/stream/subtractive.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::subtractive {
namespace {

using midi::Art;
using midi::EventKind;
// The measuring helpers turn sample counts into seconds and hertz with this rate, so every engine
// here is built at it.
constexpr double RATE = 48000.0;
constexpr auto REGULAR = render::QualityLevel::Regular;

// A parameter set with rows set directly (also outside their ranges).
params::Params sound(std::initializer_list<std::pair<const char*, double>> rows) {
    // Writes each value straight into its row, skipping the range checks of set, so tests can
    // probe what Patch::from does with out-of-range values such as a unison count of 12. Rows not
    // named keep the defaults of Params.
    params::Params p;
    for (const auto& [name, value] : rows) p.values[row(name)] = value;
    return p;
}

// A plain, exactly tuned sound: one sine, no filter, no drift, instant attack,
// full sustain, no effects; `more` changes it.
params::Params plain(std::initializer_list<std::pair<const char*, double>> more = {}) {
    // The baseline rows: one sine (osc1_wave 3), every modulation, mix source and effect at zero,
    // the filter wide open at 20000, and sustain at 1, so a held note stays at full level.
    params::Params p = sound({{"osc1_wave", 3}, {"osc1_level", 1}, {"osc2_level", 0}, {"unison_count", 1},
                              {"drift", 0}, {"filter_cutoff", 20000}, {"filter_env", 0}, {"filter_resonance", 0},
                              {"filter_drive", 0}, {"lfo_filter", 0}, {"lfo_pitch", 0}, {"lfo_amp", 0},
                              {"lfo_pw", 0}, {"amp_attack", 0.0001}, {"amp_decay", 1}, {"amp_sustain", 1},
                              {"amp_release", 0.05}, {"velocity_amp", 0}, {"sub_level", 0}, {"noise_level", 0},
                              {"ring_level", 0}, {"chorus_mix", 0}, {"delay_mix", 0}, {"reverb_amount", 0}});
    // Applied after the baseline, so a row in `more` replaces the baseline's value for that row.
    for (const auto& [name, value] : more) p.values[row(name)] = value;
    return p;
}

// The output factor of a voice at full velocity, with the given drive.
float q_of(float drive) { return 0.09f * 1.2909944f / std::sqrt(0.35f * std::pow(10.0f, 1.3f * drive)); }

// A whole render, each channel's blocks joined end to end.
struct Out {
    std::vector<float> left, right;
};

// Events queued with event() before the call fall in the first block. The result holds blocks ×
// BLOCK_FRAMES frames per side; for example, 47 blocks make about one second at 48 kHz.
Out play(SubtractiveEngine& engine, std::size_t blocks) {
    Out out;
    std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
    for (std::size_t b = 0; b < blocks; ++b) {
        engine.process(l, r);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    return out;
}

// The frequency of a steady signal from its rising zero crossings.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to) {
    // Crossing times are never negative, so -1 marks "none found yet".
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Interpolates linearly between the two samples for the crossing's time. For example,
            // x[i-1] = -0.2 and x[i] = 0.6 give a time of i-1 + 0.25.
            double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    // The span from the first crossing to the last holds crossings-1 whole periods. For example,
    // 11 crossings spread over 1000 samples give 10 / 1000 × 48000 = 480 Hz. With fewer than two
    // crossings the result is not finite, so callers measure long steady stretches.
    return (crossings - 1) / (last - first) * RATE;
}

// The amplitude of one frequency in x[from, to).
double amplitude(const std::vector<float>& x, std::size_t from, std::size_t to, double hz) {
    // Correlates the samples with a cosine and a sine at `hz`, timed from sample 0. For a sine of
    // peak A that fills whole cycles of the stretch, the sum comes to A·N/2, and 2·|sum|/N gives
    // back A. Stretches that hold whole cycles of every frequency involved keep the other partials
    // out of the figure.
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / RATE;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// The largest absolute sample in x[from, to), as a double.
double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(static_cast<double>(x[i])));
    return p;
}

// The drawbar organ with one drawbar out, no percussion and no click.
params::Params drawbar(const char* bar) {
    // osc1_wave 4 selects drawbar mode (see WaveChoosesTheOscillatorsOrAMode), and plain() keeps
    // everything else still.
    params::Params p = plain({{"osc1_wave", 4}, {"organ_perc", 0}, {"organ_click", 0}});
    // The name is compared through std::string so that the text is compared, not the pointers. The
    // named bar is pulled fully out (8) and the eight others are pushed in (0).
    for (const char* name : {"organ_16", "organ_513", "organ_8", "organ_4", "organ_223", "organ_2", "organ_135",
                             "organ_113", "organ_1"})
        p.values[row(name)] = name == std::string(bar) ? 8.0 : 0.0;
    return p;
}

// [section] patch

TEST(SubtractivePatch, RowsBecomeTheVoicesUnits) {
    // One row set alone, a function reading the Patch field it should land in, and that field's
    // expected value. The comparison is exact, so the expected values for float fields are written
    // as floats.
    struct Case {
        const char* row;
        double value;
        std::function<double(const Patch&)> field;
        double expected;
    };
    auto unison = [](const Patch& p) { return static_cast<double>(p.unison); };
    auto polyphony = [](const Patch& p) { return static_cast<double>(p.polyphony); };
    auto bar16 = [](const Patch& p) { return static_cast<double>(p.drawbars[0]); };
    auto harmonic = [](const Patch& p) { return static_cast<double>(p.perc_harmonic); };
    // Worked expectations: unison 7.4 rounds down to 7, while 12 is held at 7 and 0 is raised to
    // 1. Polyphony is kept within 1..64. A drawbar at 8 gives 1 and at 7 gives 10^-0.15, which is
    // 3 dB down per step, while 0.005 counts as 0. The percussion harmonic rounds half up, and NaN
    // gives 2. FM feedback stops at 0.35, and an operator decay has a floor of 0.005 s. An
    // operator level is squared (0.5 gives 0.25). An octave of -1.4 becomes -12 semitones, and a
    // detune of 50 becomes 0.5. An LFO wave of 5 falls back to 0, an LFO sync of 12 stops at 9,
    // and a voice mode of 3 falls back to 0.
    const Case cases[] = {
        {"unison_count", 0, unison, 1},
        {"unison_count", 7.4, unison, 7},
        {"unison_count", 12, unison, 7},
        {"polyphony", 40, polyphony, 40},
        {"polyphony", 0, polyphony, 1},
        {"polyphony", 100, polyphony, 64},
        {"organ_16", 0.005, bar16, 0},
        {"organ_16", 8, bar16, 1},
        {"organ_16", 7, bar16, static_cast<float>(std::pow(10.0, -0.15))},
        {"organ_perc_harmonic", 2.49, harmonic, 2},
        {"organ_perc_harmonic", 2.5, harmonic, 3},
        {"organ_perc_harmonic", std::nan(""), harmonic, 2},
        {"fm_feedback", 2, [](const Patch& p) { return static_cast<double>(p.fm_feedback); }, 0.35f},
        {"op1_decay", 0, [](const Patch& p) { return static_cast<double>(p.op_decay_s[0]); }, 0.005f},
        {"op3_level", 0.5, [](const Patch& p) { return static_cast<double>(p.op_level2[2]); }, 0.25},
        {"osc1_octave", -1.4, [](const Patch& p) { return static_cast<double>(p.osc1_shift); }, -12},
        {"osc2_detune", 50, [](const Patch& p) { return static_cast<double>(p.osc2_detune); }, 0.5},
        {"lfo_wave", 5, [](const Patch& p) { return static_cast<double>(p.lfo_wave); }, 0},
        {"lfo_sync", 12, [](const Patch& p) { return static_cast<double>(p.lfo_sync); }, 9},
        {"voice_mode", 2, [](const Patch& p) { return static_cast<double>(p.voice_mode); }, 2},
        {"voice_mode", 3, [](const Patch& p) { return static_cast<double>(p.voice_mode); }, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from default rows, with only the one row changed.
        Patch p = Patch::from(sound({{c.row, c.value}}).values);
        EXPECT_EQ(c.field(p), c.expected) << c.row << " = " << c.value;
    }
}

TEST(SubtractivePatch, WaveChoosesTheOscillatorsOrAMode) {
    struct Case {
        double value;
        Wave wave;
        bool drawbar, fm;
    };
    // The values 4 and 5 keep the saw oscillator but switch on drawbar or FM mode. The value 6.4
    // rounds to 6, the table wave, and 7 is out of range, so it falls back to a plain saw with
    // neither mode.
    const Case cases[] = {{0, Wave::Saw, false, false},  {1, Wave::Pulse, false, false},
                          {3, Wave::Sine, false, false}, {4, Wave::Saw, true, false},
                          {5, Wave::Saw, false, true},   {6, Wave::Table, false, false},
                          {6.4, Wave::Table, false, false}, {7, Wave::Saw, false, false}};
    for (const Case& c : cases) {
        Patch p = Patch::from(sound({{"osc1_wave", c.value}}).values);
        EXPECT_EQ(p.osc1_wave, c.wave) << c.value;
        EXPECT_EQ(p.drawbar_mode, c.drawbar) << c.value;
        EXPECT_EQ(p.fm_mode, c.fm) << c.value;
    }
}

TEST(SubtractivePatch, FilterIsOffOnlyWhenItCouldNotChangeTheSound) {
    // Builds a patch with the cutoff at 19500 and the given envelope, resonance and filter LFO
    // amounts, and reports whether the filter is switched off.
    auto off = [](double env, double res, double lfo) {
        return Patch::from(sound({{"filter_cutoff", 19500},
                                  {"filter_env", env},
                                  {"filter_resonance", res},
                                  {"lfo_filter", lfo}})
                               .values)
            .filter_off;
    };
    // A negative envelope amount of -2 still leaves the filter off, while any positive amount, any
    // resonance or any LFO depth switches it on.
    EXPECT_TRUE(off(-2, 0, 0));
    EXPECT_FALSE(off(0.01, 0, 0));
    EXPECT_FALSE(off(0, 0.1, 0));
    EXPECT_FALSE(off(0, 0, 0.5));
    // With every modulator at zero, a cutoff of 18000 still keeps the filter running.
    EXPECT_FALSE(Patch::from(sound({{"filter_cutoff", 18000}, {"filter_env", 0}, {"filter_resonance", 0},
                                    {"lfo_filter", 0}})
                                 .values)
                     .filter_off);
}

// [section] note handling

struct Expect {
    int key;
    bool held;
    bool sustained;
    Stage stage;
};
using Step = std::variant<EventKind, int>;  // an event applied now, or frames rendered
// 64 frames are well past plain()'s 0.0001 s attack (about 5 samples), so a voice that has been
// rendered once shows Decay, while a voice started after the last render still shows Attack.
constexpr int RENDER = 64;

TEST(SubtractiveEngine, BothLadderKernelsGiveTheSameSamples) {
    // The two engines must differ only in the kernel they are given, so this test needs a
    // processor that can run both.
    if (best_kernel() != Kernel::avx2) GTEST_SKIP() << "no AVX2 on this processor";
    // Stereo unison and a chord: 2 x 3 x 6 = 36 lanes, past the 16 of one call.
    const params::Params p = sound({{"unison_count", 3}, {"unison_width", 1}, {"filter_resonance", 1.1},
                                    {"filter_drive", 1}, {"filter_cutoff", 900}});
    // Both engines get the same parameters and seed, so any difference in their samples comes from
    // the ladder kernel alone.
    SubtractiveEngine plain_engine(p, RATE, REGULAR, 5), wide(p, RATE, REGULAR, 5);
    plain_engine.use_kernel(Kernel::plain);
    wide.use_kernel(Kernel::avx2);
    for (SubtractiveEngine* e : {&plain_engine, &wide})
        for (std::uint8_t key : {36, 48, 55, 60, 64, 79}) e->event(key * 7u, EventKind::NoteOn{key, 100});
    const Out a = play(plain_engine, 6), b = play(wide, 6);
    ASSERT_EQ(a.left.size(), b.left.size());
    EXPECT_GT(*std::max_element(a.left.begin(), a.left.end()), 0.01f);
    // memcmp compares bits, so the two kernels must agree exactly, down to the sign of a zero.
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0);
}

// A lone mono voice runs its ladder and the sum's DC block in its own sample
// loop; the grouped ladder and the sum's own loop must give the same samples.
// The script has lone stretches that start and end inside pieces (a second
// note comes and goes, a voice ends mid-piece) in 1024-frame blocks and in
// pieces of 100 frames.
TEST(SubtractiveEngine, ALoneVoicesOwnLoopGivesTheGroupedSamples) {
    struct Sound {
        const char* name;
        params::Params params;
    };
    const Sound sounds[] = {
        {"analog", sound({{"osc2_wave", 1}, {"osc2_level", 0.7}, {"osc_sync", 1}, {"ring_level", 0.3},
                          {"filter_resonance", 1.1}, {"filter_drive", 1}, {"filter_cutoff", 700},
                          {"filter_env", 2}, {"lfo_filter", 0.5}, {"amp_release", 0.05}})},
        {"filter off", sound({{"filter_cutoff", 20000}, {"filter_env", 0}, {"lfo_filter", 0},
                              {"filter_resonance", 0}, {"sub_level", 0.5}, {"amp_release", 0.05}})},
        {"fm", sound({{"osc1_wave", 5}, {"fm_feedback", 0.3}, {"op2_level", 0.8}, {"op2_ratio", 2},
                      {"amp_release", 0.05}, {"filter_resonance", 0.5}})},
        {"drawbars", sound({{"osc1_wave", 4}, {"organ_16", 8}, {"organ_8", 8}, {"organ_perc", 0.3},
                            {"amp_release", 0.05}, {"filter_cutoff", 20000}, {"filter_env", 0},
                            {"lfo_filter", 0}, {"filter_resonance", 0}})},
        {"stereo unison", sound({{"unison_count", 3}, {"unison_width", 1}, {"amp_release", 0.05}})},
    };
    for (const Sound& s : sounds) {
        for (const std::size_t piece : {std::size_t{BLOCK_FRAMES}, std::size_t{100}}) {
            // Same parameters and seed for both engines. Only `grouped` has its lone loop switched
            // off, so every lone stretch runs through the grouped ladder there.
            SubtractiveEngine own(s.params, RATE, REGULAR, 3), grouped(s.params, RATE, REGULAR, 3);
            grouped.use_lone_loop(false);
            // out[engine][side]: engine 0 is `own`, engine 1 is `grouped`, and side 0 is left.
            std::vector<float> out[2][2];
            std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
            // With 1024-frame blocks the last call starts at 29696 and runs past 30000. Events are
            // placed by absolute frame, so both piece sizes hear them at the same moment.
            for (std::size_t frame = 0, call = 0; frame < 30000; frame += piece, ++call) {
                int e = 0;
                // Each engine gets the same events for the call and is rendered before the next
                // one. The shared buffers l and r are copied out in between, so reusing them is
                // harmless.
                for (SubtractiveEngine* engine : {&own, &grouped}) {
                    // Events at frames inside the call: a lone note, a second
                    // beside it and gone, then the lone note let go.
                    const auto at = [&](std::size_t f, EventKind kind) {
                        // An event is sent only in the call that contains its frame, with its
                        // offset counted from that call's start.
                        if (f >= frame && f < frame + piece) engine->event(f - frame, kind);
                    };
                    // From frame 37 to 5000, note 57 sounds alone. From 5000 to 9001 a second
                    // voice joins it. After 9001 note 57 is alone again until it is released at
                    // 17003. Releases take 0.05 s (2400 frames), so both voices end well before
                    // frame 30000.
                    at(37, EventKind::NoteOn{57, 100});
                    at(5000, EventKind::NoteOn{64, 90});
                    at(9001, EventKind::NoteOff{64});
                    at(17003, EventKind::NoteOff{57});
                    if (piece == BLOCK_FRAMES) engine->process(l, r);
                    else engine->process_piece(std::span(l).first(piece), std::span(r).first(piece));
                    out[e][0].insert(out[e][0].end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(piece));
                    out[e][1].insert(out[e][1].end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(piece));
                    ++e;
                }
            }
            EXPECT_GT(*std::max_element(out[0][0].begin(), out[0][0].end()), 0.01f) << s.name;
            // Every voice has ended, so the comparison also covers each voice's final samples.
            EXPECT_EQ(own.voice_count(), 0u) << s.name;
            for (int side = 0; side < 2; ++side)
                ASSERT_EQ(std::memcmp(out[0][side].data(), out[1][side].data(), out[0][side].size() * sizeof(float)), 0)
                    << s.name << " in pieces of " << piece << ", side " << side;
        }
    }
}

TEST(SubtractiveNotes, SequencesGiveTheseVoices) {
    struct Case {
        const char* what;
        params::Params sound;
        std::vector<Step> steps;
        std::vector<Expect> voices;
    };
    // Two voices at most, so the third note has to steal one.
    const params::Params two = plain({{"polyphony", 2}});
    // voice_mode 2 is legato and 1 is mono, as the cases below expect.
    const params::Params legato = plain({{"voice_mode", 2}});
    const params::Params mono = plain({{"voice_mode", 1}});
    const EventKind on60 = EventKind::NoteOn{60, 100}, on62 = EventKind::NoteOn{62, 100},
                    on64 = EventKind::NoteOn{64, 100};
    const EventKind off60 = EventKind::NoteOff{60}, off62 = EventKind::NoteOff{62}, off64 = EventKind::NoteOff{64};
    // Voices are listed in the engine's voice order. In the first case 60 and 62 are both held, so
    // 64 takes the place of the older 60. In the second case 62 was released, so it is stolen even
    // though it is the newer one. The last case renders 48000 frames, one second, far past the
    // 0.05 s release, so no voice is left.
    const Case cases[] = {
        {"poly steals the oldest held voice", two, {on60, on62, RENDER, on64},
         {{62, true, false, Stage::Decay}, {64, true, false, Stage::Attack}}},
        {"poly steals a released voice before a held one", two, {on60, on62, RENDER, off62, on64},
         {{60, true, false, Stage::Decay}, {64, true, false, Stage::Attack}}},
        {"a repeated key restarts in one voice", plain(), {on60, RENDER, on60}, {{60, true, false, Stage::Attack}}},
        {"velocity 0 releases", plain(), {on60, RENDER, EventKind::NoteOn{60, 0}},
         {{60, false, false, Stage::Release}}},
        {"legato steps without an attack", legato, {on60, RENDER, on64}, {{64, true, false, Stage::Decay}}},
        {"legato returns to the key still down", legato, {on60, RENDER, on64, RENDER, off64},
         {{60, true, false, Stage::Decay}}},
        {"legato releases with the last key", legato, {on60, RENDER, on64, off64, off60},
         {{60, false, false, Stage::Release}}},
        {"legato after a release attacks again", legato, {on60, RENDER, off60, on64},
         {{64, true, false, Stage::Attack}}},
        {"mono retriggers", mono, {on60, RENDER, on64}, {{64, true, false, Stage::Attack}}},
        {"mono returns without a retrigger", mono, {on60, RENDER, on64, RENDER, off64},
         {{60, true, false, Stage::Decay}}},
        {"the pedal holds a released key", plain(), {EventKind::Sustain{127}, on60, on62, RENDER, off60},
         {{60, true, true, Stage::Decay}, {62, true, false, Stage::Decay}}},
        {"lifting the pedal releases the sustained keys only", plain(),
         {EventKind::Sustain{127}, on60, on62, RENDER, off60, EventKind::Sustain{0}},
         {{60, false, false, Stage::Release}, {62, true, false, Stage::Decay}}},
        {"all notes off releases every voice", plain(), {on60, on62, RENDER, EventKind::Control{123, 0}},
         {{60, false, false, Stage::Release}, {62, false, false, Stage::Release}}},
        {"a slide moves the newest voice", plain(),
         {on60, on62, RENDER, EventKind::NoteArt{67, 64, Art::Slide}, EventKind::NoteOn{67, 100}},
         {{60, true, false, Stage::Decay}, {67, true, false, Stage::Decay}}},
        {"a slide with nothing sounding starts a voice", plain(),
         {EventKind::NoteArt{67, 64, Art::Slide}, EventKind::NoteOn{67, 100}}, {{67, true, false, Stage::Attack}}},
        {"released voices end", plain(), {on60, RENDER, off60, 48000}, {}},
    };
    for (const Case& c : cases) {
        SubtractiveEngine engine(c.sound, RATE, REGULAR, 7);
        for (const Step& s : c.steps) {
            if (const auto* kind = std::get_if<EventKind>(&s)) {
                // apply takes effect at once, between renders, without an offset.
                engine.apply(*kind);
            } else {
                std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
                // Cuts the step into pieces of at most BLOCK_FRAMES. For example, 48000 frames
                // become 46 pieces of 1024 and a last one of 896.
                for (int left = std::get<int>(s); left > 0; left -= static_cast<int>(BLOCK_FRAMES)) {
                    const std::size_t n = std::min<std::size_t>(BLOCK_FRAMES, static_cast<std::size_t>(left));
                    // Piece mode is requested before every piece; its result is not needed here.
                    engine.pieces();
                    engine.process_piece(std::span(l).first(n), std::span(r).first(n));
                }
            }
        }
        ASSERT_EQ(engine.voice_count(), c.voices.size()) << c.what;
        for (std::size_t i = 0; i < c.voices.size(); ++i) {
            const Voice& v = engine.voice(i);
            EXPECT_EQ(v.key, c.voices[i].key) << c.what << ", voice " << i;
            EXPECT_EQ(v.held, c.voices[i].held) << c.what << ", voice " << i;
            EXPECT_EQ(v.sustained, c.voices[i].sustained) << c.what << ", voice " << i;
            EXPECT_EQ(v.amp.stage, c.voices[i].stage) << c.what << ", voice " << i;
        }
    }
}

TEST(SubtractiveNotes, ARepeatedKeyKeepsLevelsAndPhases) {
    // A 0.5 s attack keeps the level partway up after the two blocks, so a restart that dropped
    // the level to zero would show. Three unison copies give three phases to check.
    SubtractiveEngine engine(plain({{"amp_attack", 0.5}, {"osc1_wave", 0}, {"unison_count", 3}}), RATE, REGULAR, 3);
    engine.apply(EventKind::NoteOn{60, 100});
    play(engine, 2);
    // Copied by value: the reference that voice(0) returns shows the voice after the repeat.
    const Voice before = engine.voice(0);
    engine.apply(EventKind::NoteOn{60, 90});
    ASSERT_EQ(engine.voice_count(), 1u);
    const Voice& after = engine.voice(0);
    EXPECT_GT(after.started, before.started);
    EXPECT_EQ(after.velocity, 90);
    // The restarted voice keeps its current level instead of starting again from silence, which
    // avoids a click. It gets a newer start time and the new velocity.
    EXPECT_EQ(after.amp.level, before.amp.level);
    EXPECT_GT(after.amp.level, 0.0f);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(after.copies[c].osc1.phase, before.copies[c].osc1.phase);
}

TEST(SubtractiveNotes, ArticulationsShapeTheNextNote) {
    SubtractiveEngine engine(plain(), RATE, REGULAR, 3);
    engine.apply(EventKind::NoteOn{60, 100});
    // An articulation sent before a NoteOn on its key shapes that note. Here the slide reuses the
    // sounding voice 0, so only one voice remains.
    engine.apply(EventKind::NoteArt{67, 64, Art::Slide});
    engine.apply(EventKind::NoteOn{67, 100});
    ASSERT_EQ(engine.voice_count(), 1u);
    EXPECT_TRUE(engine.voice(0).slide);
    // The slide's time is the articulation value over 127.
    EXPECT_FLOAT_EQ(engine.voice(0).slide_time, 64.0f / 127.0f);

    // Both notes get new voices, 1 and 2. A Bend of 127 gives a target of 200 and a time constant
    // of 0.15, and a Vibrato of 127 gives a depth of 50.
    engine.apply(EventKind::NoteArt{72, 127, Art::Bend});
    engine.apply(EventKind::NoteArt{74, 127, Art::Vibrato});
    engine.apply(EventKind::NoteOn{72, 100});
    engine.apply(EventKind::NoteOn{74, 100});
    ASSERT_EQ(engine.voice_count(), 3u);
    EXPECT_FLOAT_EQ(engine.voice(1).bend_target, 200.0f);
    EXPECT_FLOAT_EQ(engine.voice(1).bend_tau, 0.15f);
    EXPECT_FLOAT_EQ(engine.voice(2).vib_depth, 50.0f);
    // Each articulation belongs to its own key only, so the vibrato note carries no bend.
    EXPECT_EQ(engine.voice(2).bend_target, 0.0f);
}

TEST(SubtractiveNotes, TempoIsKeptWithinItsRange) {
    SubtractiveEngine engine(plain({{"delay_mix", 0.3}, {"delay_sync", 3}}), RATE, REGULAR, 3);
    // Neither 0 nor -10 moves the tempo from its starting 120.
    engine.apply(EventKind::Tempo{0.0f});
    engine.apply(EventKind::Tempo{-10.0f});
    EXPECT_EQ(engine.tempo(), 120.0f);
    engine.apply(EventKind::Tempo{500.0f});
    // 500 is held at the upper bound of 400.
    EXPECT_EQ(engine.tempo(), 400.0f);
    // The echo glides toward a quarter note at the new tempo.
    std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
    for (int b = 0; b < 20; ++b) engine.process(l, r);
    // delay_sync 3 is a quarter note: 60 / 400 = 0.15 s, or 7200 samples at 400 BPM. Twenty blocks
    // are long enough for the glide to come within one sample of it.
    EXPECT_NEAR(engine.echo()->delay_samples(), 0.15 * RATE, 1.0);
}

// [section] control

TEST(SubtractiveControl, GlideCoversAllButEToTheMinus4InItsTime) {
    // Legato keeps one voice, so the second note glides from the first instead of starting a voice
    // of its own.
    SubtractiveEngine engine(plain({{"voice_mode", 2}, {"glide", 1}}), RATE, REGULAR, 3);
    engine.apply(EventKind::NoteOn{60, 100});
    engine.apply(EventKind::NoteOn{72, 100});
    std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
    // 3000 pieces of 16 frames make 48000 frames, the glide time of 1 s.
    for (int i = 0; i < 3000; ++i) engine.process_piece(std::span(l).first(16), std::span(r).first(16));  // 1 s
    // After one glide time the pitch has covered 1 − e^-4 (about 98.2 %) of the 12-semitone step,
    // ending near 71.78.
    EXPECT_NEAR(engine.voice(0).pitch, 60.0 + 12.0 * (1.0 - std::exp(-4.0)), 0.01);
}

TEST(SubtractiveControl, PitchIsMeasuredFromTheOutput) {
    struct Case {
        const char* what;
        params::Params sound;
        std::vector<EventKind> events;
        double hz;
    };
    // A full bend of 8191 in a 2-semitone range is 8191/8192 of 2 semitones. Key 57 is 220 Hz, so
    // the 8' drawbar sounds 220 Hz and the 16' sounds an octave lower. The FM case has only
    // operator 1 at level, at ratio 2, which puts 220 Hz up to 440.
    const Case cases[] = {
        {"a4", plain(), {EventKind::NoteOn{69, 100}}, 440.0},
        {"an octave up", plain({{"osc1_octave", 1}}), {EventKind::NoteOn{69, 100}}, 880.0},
        {"a full bend of 2 semitones", plain(), {EventKind::Bend{8191}, EventKind::NoteOn{69, 100}},
         440.0 * std::pow(2.0, (8191.0 / 8192.0) * 2.0 / 12.0)},
        {"a per-note bend of -100 cents", plain(), {EventKind::NoteOn{69, 100}, EventKind::NoteBend{69, -100}},
         440.0 * std::pow(2.0, -1.0 / 12.0)},
        {"a drawbar 8'", drawbar("organ_8"), {EventKind::NoteOn{57, 100}}, 220.0},
        {"a drawbar 16'", drawbar("organ_16"), {EventKind::NoteOn{57, 100}}, 110.0},
        {"an FM carrier at ratio 2", plain({{"osc1_wave", 5}, {"fm_algorithm", 7}, {"op1_ratio", 2},
                                            {"op2_level", 0}, {"op3_level", 0}, {"op4_level", 0}}),
         {EventKind::NoteOn{57, 100}}, 440.0},
    };
    for (const Case& c : cases) {
        SubtractiveEngine engine(c.sound, RATE, REGULAR, 3);
        for (const EventKind& e : c.events) engine.event(0, e);
        // Twenty blocks; measuring from frame 10000 to 20000 skips the onset.
        Out out = play(engine, 20);
        // The tolerance is 1e-4 of the target, 0.044 Hz at 440 Hz.
        EXPECT_NEAR(frequency(out.left, 10000, 20000), c.hz, c.hz * 1e-4) << c.what;
    }
}

TEST(SubtractiveControl, EnvelopeTimesAreMeasuredFromTheOutput) {
    // A 1 kHz sine: the peak of each millisecond follows the envelope.
    SubtractiveEngine engine(plain({{"amp_attack", 0.1}, {"amp_decay", 0.05}, {"amp_sustain", 0.5},
                                    {"amp_release", 1.0}}),
                             RATE, REGULAR, 3);
    // Key 84 at 1046.5 Hz gives about 50 cycles per millisecond, so each millisecond's peak tracks
    // the envelope closely.
    engine.event(0, EventKind::NoteOn{84, 100});  // 1046.5 Hz
    Out held = play(engine, 47);                  // about 1 s
    engine.event(0, EventKind::NoteOff{84});
    Out released = play(engine, 50);
    std::vector<double> ms;
    // Bins of 48 samples, one millisecond each at 48 kHz.
    for (std::size_t i = 0; i + 48 <= held.left.size(); i += 48) ms.push_back(peak(held.left, i, i + 48));
    const auto top = std::max_element(ms.begin(), ms.end()) - ms.begin();
    // By this point the 0.05 s decay has long settled at the sustain level, so the last bin
    // divided by the top bin should come to 0.5.
    EXPECT_NEAR(top, 100, 2);  // the attack reaches 1 after 0.1 s
    EXPECT_NEAR(ms.back() / ms[top], 0.5, 0.01);
    // The release falls 60 dB a second: 30 dB after half a second.
    const double start = peak(released.left, 0, 480), half = peak(released.left, 24000, 24480);
    EXPECT_NEAR(20 * std::log10(half / start), -30.0, 0.5);
}

TEST(SubtractiveControl, TheLadderDarkensAboveTheCutoff) {
    // A 110 Hz saw: harmonic 32 lies two octaves above an 880 Hz cutoff.
    auto ratio_db = [](double cutoff) {
        // Resonance 0 lets the open case switch the filter off entirely, as the filter test above
        // shows for a cutoff above 19500. The closed case keeps a small resonance.
        SubtractiveEngine engine(plain({{"osc1_wave", 0}, {"filter_cutoff", cutoff}, {"filter_keytrack", 0},
                                        {"filter_velocity", 0}, {"filter_resonance", cutoff > 19000 ? 0 : 0.01}}),
                                 RATE, REGULAR, 3);
        // Key 45 is 110 Hz, so 220 Hz is the second harmonic and 3520 Hz the 32nd.
        engine.event(0, EventKind::NoteOn{45, 127});
        Out out = play(engine, 24);
        // The window 4800..24000 is 0.4 s long and holds whole cycles of both 220 and 3520 Hz, so
        // the single-frequency correlation picks out each harmonic without leakage from the
        // others.
        return 20 * std::log10(amplitude(out.left, 4800, 24000, 3520) / amplitude(out.left, 4800, 24000, 220));
    };
    const double open = ratio_db(20000), closed = ratio_db(880);
    // 20·log10(2/32) is about -24.1 dB, the open saw's ratio between its 32nd and second
    // harmonics.
    EXPECT_NEAR(open, 20 * std::log10(2.0 / 32.0), 1.0);  // a saw's 1/n
    EXPECT_LT(closed, open - 36.0);                       // 24 dB an octave, less the corner
}

TEST(SubtractiveControl, SyncedLfoFollowsTheTempo) {
    // A square LFO on the amplitude, a quarter note long: 2 Hz at 120, 4 Hz at 240.
    auto swings = [](float tempo) {
        // lfo_wave 2 is a square and lfo_sync 3 is a quarter note, so at 120 BPM the cycle is 0.5
        // s (2 Hz).
        SubtractiveEngine engine(plain({{"lfo_wave", 2}, {"lfo_sync", 3}, {"lfo_amp", 1}}), RATE, REGULAR, 3);
        engine.event(0, EventKind::Tempo{tempo});
        engine.event(0, EventKind::NoteOn{84, 100});
        Out out = play(engine, 47);
        int changes = 0;
        // Counts the changes between loud and quiet milliseconds; each square cycle gives about
        // two.
        bool loud = peak(out.left, 0, 48) > 0.05;
        for (std::size_t i = 48; i + 48 <= out.left.size(); i += 48) {
            bool now = peak(out.left, i, i + 48) > 0.05;
            if (now != loud) ++changes;
            loud = now;
        }
        return changes;
    };
    EXPECT_NEAR(swings(120), 4, 1);  // two cycles in a second
    EXPECT_NEAR(swings(240), 8, 1);
}

// [section] rendering

TEST(SubtractiveVoice, ASawHasTheVoicesLevel) {
    // 11 periods of 110 Hz: a saw of peak 1 has an RMS of 1 / sqrt(3).
    SubtractiveEngine engine(plain({{"osc1_wave", 0}}), RATE, REGULAR, 3);
    // Key 45, at 110 Hz.
    engine.event(0, EventKind::NoteOn{45, 127});
    Out out = play(engine, 10);
    double sum = 0;
    // The window 4800..9600 is 0.1 s, exactly 11 periods of 110 Hz.
    for (std::size_t i = 4800; i < 9600; ++i) sum += static_cast<double>(out.left[i]) * out.left[i];
    // The tolerance is half a percent of the voice's factor.
    EXPECT_NEAR(std::sqrt(sum / 4800), q_of(0.0f) / std::sqrt(3.0), 0.005 * q_of(0.0f));
}

TEST(SubtractiveVoice, LevelsOfTheVoiceKinds) {
    struct Case {
        const char* what;
        params::Params sound;
        int key;
        double expected_peak;  // over a steady stretch
    };
    const float q = q_of(0.0f);
    // Key 57 puts the 8' drawbar at 220 Hz. At key 108 (4186 Hz) the 1' bar would sound three
    // octaves higher, near 33.5 kHz, far above 0.45 × 48000 = 21600 Hz, so nothing is heard. With
    // algorithm 7 all four carriers run at ratio 1 and full level, and their peaks add up to 4.
    const Case cases[] = {
        {"a sine drawbar at 0.12", drawbar("organ_8"), 57, 0.12 * q},
        {"a drawbar above 0.45 of the rate is silent", drawbar("organ_1"), 108, 0.0},
        {"four FM carriers in phase reach 4",
         plain({{"osc1_wave", 5}, {"fm_algorithm", 7}, {"op1_level", 1}, {"op2_level", 1}, {"op3_level", 1},
                {"op4_level", 1}, {"op1_ratio", 1}, {"op2_ratio", 1}, {"op3_ratio", 1}, {"op4_ratio", 1},
                {"op1_sustain", 1}, {"op2_sustain", 1}, {"op3_sustain", 1}, {"op4_sustain", 1}}),
         57, 4.0 * q},
    };
    for (const Case& c : cases) {
        SubtractiveEngine engine(c.sound, RATE, REGULAR, 3);
        engine.event(0, EventKind::NoteOn{static_cast<std::uint8_t>(c.key), 127});
        Out out = play(engine, 10);
        const double p = peak(out.left, 4800, 9600);
        // A silent case must be exactly zero, while a sounding case may be off by 10 %.
        if (c.expected_peak == 0) EXPECT_EQ(p, 0.0) << c.what;
        else EXPECT_NEAR(p, c.expected_peak, c.expected_peak * 0.1) << c.what;
    }
}

TEST(SubtractiveVoice, RingModulationIsTheProduct) {
    // Sines at 440 and 660 Hz, both levels 0: only 220 and 1100 Hz are heard.
    SubtractiveEngine engine(plain({{"osc2_wave", 3}, {"osc1_level", 0}, {"osc2_level", 0}, {"ring_level", 1},
                                    {"osc2_semi", 7}, {"osc2_detune", 1.955}}),
                             RATE, REGULAR, 3);
    engine.event(0, EventKind::NoteOn{69, 127});
    Out out = play(engine, 20);
    const double q = q_of(0.0f);
    // sin a · sin b = ½[cos(a−b) − cos(a+b)], so the product has only 220 and 1100 Hz, each at
    // half the amplitude. The 0.3 s window holds whole cycles of all four frequencies, so each
    // measurement sees only its own.
    EXPECT_NEAR(amplitude(out.left, 4800, 19200, 220), 0.5 * q, 0.05 * q);
    EXPECT_NEAR(amplitude(out.left, 4800, 19200, 1100), 0.5 * q, 0.05 * q);
    EXPECT_LT(amplitude(out.left, 4800, 19200, 440), 0.01 * q);
    EXPECT_LT(amplitude(out.left, 4800, 19200, 660), 0.01 * q);
}

TEST(SubtractiveVoice, UnisonSpreadMakesStereo) {
    for (double copies : {1.0, 3.0}) {
        // Noise and a closed filter make the voice's content more than one plain saw.
        SubtractiveEngine engine(plain({{"osc1_wave", 0}, {"unison_count", copies}, {"unison_width", 1},
                                        {"noise_level", 0.3}, {"filter_cutoff", 3000}}),
                                 RATE, REGULAR, 3);
        engine.event(0, EventKind::NoteOn{60, 100});
        Out out = play(engine, 4);
        // With one copy both sides must be identical; with three copies at full width they must
        // differ.
        EXPECT_EQ(out.left == out.right, copies == 1.0) << copies << " copies";
        EXPECT_GT(peak(out.right, 0, out.right.size()), 0.01);
    }
}

// The mean of x[from, to) under a Blackman-Harris window, which keeps a
// tone's own cycles out of the figure (its side lobes lie 92 dB down).
double windowed_mean(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0, weights = 0;
    // Dividing by the length minus one stretches the window over every sample of the stretch, end
    // to end.
    const double n = static_cast<double>(to - from - 1);
    for (std::size_t i = from; i < to; ++i) {
        const double t = 2 * std::numbers::pi * static_cast<double>(i - from) / n;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        sum += w * x[i];
        weights += w;
    }
    // Dividing by the weights' sum lets a constant pass unchanged, so the result is the DC level
    // itself.
    return sum / weights;
}

// A note's key and pitch-bend value (range 2 semitones) that sound `hz`.
std::vector<EventKind> note_at(double hz) {
    // The fractional key; for example, 1010 Hz gives about 83.385.
    const double key = 69.0 + 12.0 * std::log2(hz / 440.0);
    const double whole = std::round(key);
    // The fraction left after rounding, at most half a semitone, becomes bend units: 8192 is the
    // full 2-semitone range. For 1010 Hz, 0.385 / 2 × 8192 is about 1577.
    return {EventKind::Bend{static_cast<std::int16_t>(std::lround((key - whole) / 2.0 * 8192.0))},
            EventKind::NoteOn{static_cast<std::uint8_t>(whole), 127}};
}

// The saw's step corrections lag it by a few samples, which leaves an offset
// growing with the pitch; a narrow pulse carries its mean 2 x width - 1; a
// ladder driven hard saturates a saw's rise and fall unevenly. None of it
// reaches the output.
TEST(SubtractiveVoice, OscillatorsLeaveNoDc) {
    // A second saw detuned against the first, both driven into a resonant ladder at 500 Hz.
    const params::Params driven = plain({{"osc2_level", 1}, {"osc2_detune", 12}, {"filter_cutoff", 500},
                                         {"filter_resonance", 0.6}, {"filter_drive", 1}});
    struct Case {
        const char* what;
        double wave, width, hz;
        params::Params sound;
    };
    const Case cases[] = {
        {"saw at 1010 Hz", 0, 0.5, 1010, plain()}, {"saw at 4010 Hz", 0, 0.5, 4010, plain()},
        {"saw at 8010 Hz", 0, 0.5, 8010, plain()}, {"pulse of width 0.05", 1, 0.05, 1010, plain()},
        {"pulse of width 0.15", 1, 0.15, 1010, plain()}, {"pulse of width 0.5", 1, 0.5, 1010, plain()},
        {"two saws driven into a resonant ladder", 0, 0.5, 65.4, driven},
    };
    for (const Case& c : cases) {
        params::Params sound = c.sound;
        // The case's wave and pulse width replace the sound's own rows.
        sound.values[row("osc1_wave")] = c.wave;
        sound.values[row("osc1_pw")] = c.width;
        SubtractiveEngine engine(sound, RATE, REGULAR, 3);
        for (const EventKind& e : note_at(c.hz)) engine.event(0, e);
        Out out = play(engine, 24);  // 0.51 s
        // The window runs from 0.3 s to the end of the 24 blocks, which leaves the onset out.
        const double dc = windowed_mean(out.left, 14400, out.left.size());  // after 0.3 s
        // -60 dB means a DC level under 0.001. A DC level of exactly zero gives -infinity, which
        // passes.
        EXPECT_LT(20 * std::log10(std::abs(dc)), -60.0) << c.what;
        // Without this check, a note that had died away would pass the DC test on silence.
        EXPECT_GT(peak(out.left, 14400, out.left.size()), 0.02) << c.what;  // the note still sounds
    }
}

// The DC block sits far under the lowest notes: a sub square an octave under
// A1 and a sine on E1 keep their levels.
TEST(SubtractiveVoice, TheLowEndKeepsItsLevel) {
    struct Case {
        const char* what;
        params::Params sound;
        int key;
        double hz, amplitude;  // of the fundamental, before the voice's factor
    };
    // A square wave's fundamental is 4/π of its peak. Key 28 is 41 semitones under A4, about 41.2
    // Hz.
    const Case cases[] = {
        {"a sub square at 55 Hz", plain({{"osc1_level", 0}, {"sub_level", 1}}), 45, 55.0, 4.0 / std::numbers::pi},
        {"a sine at 41.2 Hz", plain(), 28, 440.0 * std::pow(2.0, -41.0 / 12.0), 1.0},
    };
    for (const Case& c : cases) {
        SubtractiveEngine engine(c.sound, RATE, REGULAR, 3);
        engine.event(0, EventKind::NoteOn{static_cast<std::uint8_t>(c.key), 127});
        Out out = play(engine, 60);
        // Forty periods, rounded to whole samples: 34909 samples at 55 Hz and about 46598 at 41.2
        // Hz. Both fit inside the 60 blocks after frame 14400.
        const auto cycles = static_cast<std::size_t>(std::round(40 * RATE / c.hz));
        const double got = amplitude(out.left, 14400, 14400 + cycles, c.hz);
        // The level must come out within 0.1 dB of the fundamental times the voice's factor.
        EXPECT_NEAR(20 * std::log10(got / (c.amplitude * q_of(0.0f))), 0.0, 0.1) << c.what;
    }
}

// A square LFO on the level (a trance gate) rises and falls across a control
// step instead of within one sample; so do random steps.
TEST(SubtractiveVoice, AGatingLfoDoesNotClick) {
    for (double wave : {2.0, 4.0}) {
        // Wave 2 is a square and wave 4 is random steps. Both switch the level eight times per LFO
        // cycle or more often, at 8 on the rate row.
        SubtractiveEngine engine(plain({{"lfo_wave", wave}, {"lfo_rate", 8}, {"lfo_amp", 1}}), RATE, REGULAR, 3);
        engine.event(0, EventKind::NoteOn{69, 127});
        Out out = play(engine, 47);
        std::vector<double> steps;
        // Differences between neighbouring samples from 50 ms on, after the note's onset.
        for (std::size_t i = 2400; i < out.left.size(); ++i) steps.push_back(std::abs(out.left[i] - out.left[i - 1]));
        const double largest = *std::max_element(steps.begin(), steps.end());
        // nth_element places the 99.9th-percentile step at its index without a full sort.
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() * 999 / 1000),
                         steps.end());
        const double usual = steps[steps.size() * 999 / 1000];
        // A jump made within one sample would stand far above the sine's usual slope. Allowing
        // four times that step leaves room only for a ramp across a control step.
        EXPECT_LE(largest, 4 * usual) << "LFO wave " << wave;
    }
}

// [section] engine

TEST(SubtractiveEngine, EventsApplyAtTheirFrames) {
    SubtractiveEngine engine(plain(), RATE, REGULAR, 3);
    // An offset past the block is taken as the block's last frame, so the first 1023 samples stay
    // silent and the voice already exists once the block has run.
    engine.event(5000, EventKind::NoteOn{69, 100});  // taken as 1023
    Out out = play(engine, 1);
    EXPECT_EQ(peak(out.left, 0, 1023), 0.0);
    EXPECT_EQ(engine.voice_count(), 1u);

    SubtractiveEngine pieces(plain(), RATE, REGULAR, 3);
    // Piece mode is requested before the first piece is rendered.
    ASSERT_TRUE(pieces.pieces());
    // The offset 700 lies past this 128-frame piece.
    pieces.event(700, EventKind::NoteOn{69, 100});
    std::vector<float> l(128), r(128);
    pieces.process_piece(l, r);
    EXPECT_EQ(peak(l, 0, 128), 0.0);
    EXPECT_EQ(pieces.voice_count(), 1u);  // applied after the piece
}

TEST(SubtractiveEngine, EqualOffsetsKeepTheirOrder) {
    SubtractiveEngine engine(plain(), RATE, REGULAR, 3);
    // Queued out of order: the events at offset 5 run before the one at 10, and they keep their
    // order among themselves, so the articulation reaches 67 before its NoteOn.
    engine.event(10, EventKind::NoteOn{60, 100});
    engine.event(5, EventKind::NoteArt{67, 127, Art::Bend});
    engine.event(5, EventKind::NoteOn{67, 100});
    play(engine, 1);
    ASSERT_EQ(engine.voice_count(), 2u);
    // 67 starts first, so it takes voice 0; 60 comes after it.
    EXPECT_EQ(engine.voice(0).key, 67);
    EXPECT_EQ(engine.voice(0).bend_target, 200.0f);
}

TEST(SubtractiveEngine, IdleOnlyWhenEverythingHasEnded) {
    SubtractiveEngine dry(plain(), RATE, REGULAR, 3);
    EXPECT_TRUE(dry.idle());
    // A 100 ms echo with feedback 0.2 keeps the engine busy after its voices have ended.
    SubtractiveEngine engine(plain({{"delay_mix", 0.3}, {"delay_ms", 100}, {"delay_feedback", 0.2}}), RATE, REGULAR, 3);
    engine.event(0, EventKind::NoteOn{60, 100});
    play(engine, 1);
    EXPECT_FALSE(engine.idle());
    engine.event(0, EventKind::NoteOff{60});
    int blocks = 0;
    // The loop is capped at 100 blocks; plain()'s 0.05 s release is over long before that.
    while (engine.voice_count() > 0 && blocks < 100) {
        EXPECT_FALSE(engine.idle());
        play(engine, 1);
        ++blocks;
    }
    EXPECT_EQ(engine.voice_count(), 0u);
    EXPECT_FALSE(engine.idle());  // the echo still repeats
    // Idle once the echo's whole line (2.5 s) has passed in silence.
    int more = 0;
    while (!engine.idle() && more < 400) {
        play(engine, 1);
        ++more;
    }
    // 2.5 s is 120000 frames, about 117.2 blocks of silence. 300 is a loose upper bound.
    EXPECT_GT(more, 117);
    EXPECT_LT(more, 300);
}

TEST(SubtractiveEngine, TakingTheRoomLeavesTheOutputDryAndUnscaled) {
    const params::Params loud = plain({{"gain", 6}});
    SubtractiveEngine kept(loud, RATE, REGULAR, 3), taken(loud, RATE, REGULAR, 3);
    // Taking the room hands out the engine's room and output level. With no reverb the name is
    // "off" and there is no room object.
    std::optional<TakenRoom> room = taken.take_room();
    ASSERT_TRUE(room);
    EXPECT_EQ(room->name, "off");
    EXPECT_EQ(room->room, nullptr);
    // A gain of 6 dB is 10^(6/20), about 1.995.
    EXPECT_FLOAT_EQ(room->level, static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
    for (SubtractiveEngine* e : {&kept, &taken}) e->event(0, EventKind::NoteOn{60, 100});
    Out a = play(kept, 2), b = play(taken, 2);
    // After the taking, the engine leaves that level to the caller, so the kept engine's samples
    // equal the taken engine's times the level. Every 97th sample is checked.
    for (std::size_t i = 0; i < a.left.size(); i += 97) EXPECT_FLOAT_EQ(a.left[i], b.left[i] * room->level);
}

TEST(SubtractiveEngine, TheEqualiserShapesTheOutput) {
    // A 1046.5 Hz sine, with the 1 kHz band flat and raised by 12 dB.
    auto level = [](double eq_db) {
        SubtractiveEngine engine(plain({{"eq_1k", eq_db}}), RATE, REGULAR, 3);
        engine.event(0, EventKind::NoteOn{84, 100});
        Out out = play(engine, 10);
        // Key 84 sounds 440·2^(15/12) = 1046.5 Hz. Both measurements use the same window, so
        // partial cycles cancel in the ratio.
        return amplitude(out.left, 4800, 9600, 440.0 * std::pow(2.0, 15.0 / 12.0));
    };
    EXPECT_NEAR(20 * std::log10(level(12) / level(0)), 12.0, 1.0);
}

TEST(SubtractiveEngine, TheSameSeedRendersTheSameSamples) {
    // Drift, noise, random LFO steps, unison, chorus and delay: every part that the seed could
    // feed.
    const params::Params rich = plain({{"osc1_wave", 0}, {"osc2_wave", 1}, {"osc2_level", 0.7}, {"unison_count", 5},
                                       {"unison_width", 0.8}, {"drift", 0.5}, {"noise_level", 0.1},
                                       {"filter_cutoff", 1200}, {"filter_resonance", 0.7}, {"chorus_mix", 0.5},
                                       {"delay_mix", 0.3}, {"lfo_wave", 4}, {"lfo_filter", 1}});
    auto render = [&](std::uint64_t seed) {
        SubtractiveEngine engine(rich, RATE, REGULAR, seed);
        // Six notes, 100 frames apart, on keys 48 to 73.
        for (int k = 0; k < 6; ++k) engine.event(static_cast<std::size_t>(k * 100), EventKind::NoteOn{static_cast<std::uint8_t>(48 + 5 * k), 90});
        return play(engine, 8);
    };
    // Seed 11 twice must agree sample for sample; seed 12 must give different samples.
    Out a = render(11), b = render(11), c = render(12);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_NE(a.left, c.left);
    for (float x : a.left) ASSERT_TRUE(std::isfinite(x));
}

TEST(SubtractiveEngine, PlayingAllocatesAndFreesNothing) {
    // Notes start, repeat, get stolen and end, with unison, effects and a
    // pedal, in pieces of varying length and in whole blocks.
    SubtractiveEngine engine(plain({{"osc1_wave", 0}, {"osc2_wave", 1}, {"osc2_level", 0.5}, {"unison_count", 7},
                                    {"unison_width", 1}, {"polyphony", 6}, {"filter_cutoff", 900},
                                    {"filter_resonance", 0.5}, {"chorus_mix", 0.4}, {"delay_mix", 0.3},
                                    {"amp_release", 0.01}}),
                             RATE, REGULAR, 3);
    // Piece mode must be available, since the whole test renders through process_piece.
    ASSERT_TRUE(engine.pieces());
    std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
    auto play_a_while = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            // Keys cycle through 40..75. The NoteOff for key − 10 may name a key that is not down,
            // and the pedal toggles on every round.
            const auto key = static_cast<std::uint8_t>(40 + (i * 5) % 40);
            engine.event(static_cast<std::size_t>(i % 100), EventKind::NoteOn{key, 100});
            engine.event(static_cast<std::size_t>(i % 90), EventKind::NoteOn{static_cast<std::uint8_t>(key + 7), 80});
            engine.event(50, EventKind::NoteOff{static_cast<std::uint8_t>(key - 10)});
            engine.event(60, EventKind::Sustain{static_cast<std::uint8_t>(i % 2 ? 127 : 0)});
            engine.event(70, EventKind::NoteBend{key, 50});
            // Piece lengths run from 32 to 231 frames, within BLOCK_FRAMES. Offsets up to 99 can
            // lie past a short piece, and such events are applied after it.
            const std::size_t n = 32 + static_cast<std::size_t>(i * 37) % 200;
            engine.process_piece(std::span(l).first(n), std::span(r).first(n));
        }
    };
    // Warm-up rounds let any storage that grows on first use reach its size before counting
    // starts.
    play_a_while(200);
    // Counts only this thread's allocations, so other threads' allocations do not affect the
    // figures.
    const tarnvik_core::testing::AllocationCount before = tarnvik_core::testing::allocations_here();
    play_a_while(400);
    const tarnvik_core::testing::AllocationCount after = tarnvik_core::testing::allocations_here();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
    // Voices are still sounding, so the counted rounds really rendered notes.
    EXPECT_GT(engine.voice_count(), 0u);
}

}  // namespace
}  // namespace tarnvik_core::stream::subtractive
