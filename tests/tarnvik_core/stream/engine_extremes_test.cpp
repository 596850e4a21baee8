// The shared harness every engine goes through: built by the factory from
// silence, from each row at its lowest and highest value, and from random
// settings, then played with random events, whole blocks and pieces alike;
// its output must stay finite and bounded.
//
// Sections: [section] harness · [section] the tonewheel organ · [section] the pipe organ ·
//           [section] the synthesizer
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/scratch_cache.hpp"
#include "tarnvik_core/stream/factory.hpp"

namespace tarnvik_core::stream {
namespace {

using midi::EventKind;
using params::Params;
using params::SPECS;

constexpr double RATE = 48000.0;
constexpr float BOUND = 64.0f;  // far above any sound, far below a runaway filter or delay

// [section] harness

std::size_t row(std::string_view name) { return *Params::index(name); }

// Rows left at their default in the random sets: the reverb's room and the
// velocity calibration are costly to build and have their own tests.
bool costly(std::size_t r) {
    const std::string_view name = SPECS[r].name;
    return name == "reverb_amount" || name == "dynamics" || name == "engine";
}

EventKind random_event(std::mt19937_64& rng) {
    auto byte = [&](int hi) { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, hi)(rng)); };
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
        case 0:
        case 1:
        case 2: return EventKind::NoteOn{byte(127), static_cast<std::uint8_t>(1 + byte(126))};
        case 3:
        case 4: return EventKind::NoteOff{byte(127)};
        case 5: return EventKind::Sustain{byte(127)};
        case 6: return EventKind::Bend{static_cast<std::int16_t>(std::uniform_int_distribution<int>(-8192, 8191)(rng))};
        case 7: {
            const std::uint8_t controllers[] = {1, 7, 11, 74, 120, 123, byte(127)};
            return EventKind::Control{controllers[byte(6)], byte(127)};
        }
        case 8: return EventKind::Tempo{std::uniform_real_distribution<float>(3.5f, 1000.0f)(rng)};
        case 9: {
            const std::optional<midi::Art> arts[] = {std::nullopt, midi::Art::Slide, midi::Art::Bend, midi::Art::Vibrato};
            return EventKind::NoteArt{byte(127), byte(127), arts[byte(3)]};
        }
        case 10:
            return EventKind::NoteBend{byte(127),
                                       static_cast<std::int16_t>(std::uniform_int_distribution<int>(-1200, 1200)(rng))};
        default: return EventKind::Sostenuto{byte(127)};
    }
}

// Plays `engine` for a while: a chord at the start, then random events, half
// of the time in whole blocks and half in pieces of random length, taking the
// live change `live` (when given) halfway. Fails the test at the first sample
// that is not finite or beyond `BOUND`.
void play(Engine& engine, std::uint64_t seed, const std::string& what, int steps, const Params* live = nullptr) {
    std::mt19937_64 rng(seed);
    const bool in_pieces = (seed & 1) != 0 && engine.pieces();
    std::vector<float> left(1024), right(1024);
    for (std::uint8_t key : {36, 60, 64, 67, 96}) engine.event(0, EventKind::NoteOn{key, 127});
    std::size_t frames = 0;
    for (int step = 0; step < steps; ++step) {
        if (live != nullptr && step == steps / 2) {
            ASSERT_TRUE(engine.retune(*live)) << what;
        }
        const int events = std::uniform_int_distribution<int>(0, 6)(rng);
        for (int e = 0; e < events; ++e)
            engine.event(std::uniform_int_distribution<std::size_t>(0, 1100)(rng), random_event(rng));
        std::size_t n = 1024;
        if (in_pieces) {
            n = std::uniform_int_distribution<std::size_t>(1, 1024)(rng);
            engine.process_piece(std::span(left).first(n), std::span(right).first(n));
        } else {
            engine.process(left, right);
        }
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]))
                << what << ": frame " << frames + i << " is " << left[i] << ", " << right[i];
            ASSERT_LE(std::fabs(left[i]), BOUND) << what << ": frame " << frames + i;
            ASSERT_LE(std::fabs(right[i]), BOUND) << what << ": frame " << frames + i;
        }
        frames += n;
    }
    (void)engine.idle();
    (void)engine.active_voices();
}

void build_and_play(const Params& params, std::uint64_t seed, const std::string& what, double rate = RATE,
                    int steps = 8, const Params* live = nullptr) {
    std::unique_ptr<Engine> engine = build(params, rate, render::QualityLevel::Regular, seed);
    ASSERT_NE(engine, nullptr) << what;
    play(*engine, seed, what, steps, live);
}

// A random set of the rows `reads` names: each at an end or anywhere in its range.
Params random_set(double engine_row, bool (*reads)(std::string_view), std::mt19937_64& rng) {
    Params params;
    params.values[row("engine")] = engine_row;
    for (std::size_t r = 0; r < params::ROW_COUNT; ++r) {
        if (costly(r) || !reads(SPECS[r].name)) continue;
        const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
        params.values[r] = pick == 0   ? SPECS[r].min
                           : pick == 1 ? SPECS[r].max
                                       : std::uniform_real_distribution<double>(SPECS[r].min, SPECS[r].max)(rng);
    }
    return params;
}

// `edited`, keeping from it only the changes the engine of `current` takes live.
Params live_part(const Params& current, const Params& edited) {
    Params live = current;
    for (std::size_t r = 0; r < params::ROW_COUNT; ++r) {
        Params one = current;
        one.values[r] = edited.values[r];
        if (takes_live(current, one)) live.values[r] = edited.values[r];
    }
    return live;
}

// Every row the engine reads at its lowest and at its highest value, one at
// a time, starting from `base`.
void each_row_at_its_ends(const Params& base, bool (*reads)(std::string_view)) {
    for (std::size_t r = 0; r < params::ROW_COUNT; ++r) {
        if (costly(r) || !reads(SPECS[r].name)) continue;
        for (const double value : {SPECS[r].min, SPECS[r].max}) {
            Params params = base;
            params.values[r] = value;
            const std::string what = std::string(SPECS[r].name) + " = " + std::to_string(value);
            build_and_play(params, r * 2 + (value == SPECS[r].max), what, RATE, 3);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// Random sets at every rate, each changed live halfway by another random set
// where the engine takes such changes.
void random_sets(double engine_row, bool (*reads)(std::string_view), int count) {
    std::mt19937_64 rng(0x5eed);
    for (int s = 0; s < count; ++s) {
        const Params params = random_set(engine_row, reads, rng);
        const Params live = live_part(params, random_set(engine_row, reads, rng));
        const bool changes = takes_live(params, live);
        // The rates a host may choose, from the lowest on.
        const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
        const double rate = rates[static_cast<std::size_t>(s) % std::size(rates)];
        const std::string what = "random set " + std::to_string(s) + " at " + std::to_string(rate) + " Hz: " + params.text();
        build_and_play(params, rng(), what, rate, 8, changes ? &live : nullptr);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The rows shared by every engine: output level, equaliser, room.
bool shared_row(std::string_view name) {
    return name.starts_with("eq_") || name.starts_with("reverb_") || name == "gain" || name == "space_level";
}

class EngineExtremes : public testing_support::ScratchCache {};

// [section] the tonewheel organ

bool tonewheel_reads(std::string_view name) {
    return std::ranges::find(params::TONEWHEEL_LIVE_ROWS, name) != params::TONEWHEEL_LIVE_ROWS.end() ||
           shared_row(name);
}

Params tonewheel(double drawbars) {
    Params params;
    params.values[row("engine")] = 1;
    for (const char* manual : {"upper_", "lower_", "pedal_"})
        for (std::size_t r = 0; r < params::ROW_COUNT; ++r)
            if (SPECS[r].name.starts_with(manual)) params.values[r] = drawbars;
    return params;
}

TEST_F(EngineExtremes, TonewheelOrganSilentAndFull) {
    build_and_play(tonewheel(0.0), 1, "no drawbar out");
    // Every row the organ reads at its highest: all drawbars, percussion,
    // vibrato, click, leakage, drive and the speaker fast, on three manuals.
    Params full = tonewheel(8.0);
    for (std::size_t r = 0; r < params::ROW_COUNT; ++r)
        if (tonewheel_reads(SPECS[r].name) && !shared_row(SPECS[r].name)) full.values[r] = SPECS[r].max;
    build_and_play(full, 2, "everything out");
    build_and_play(full, 3, "everything out, in pieces");
}

TEST_F(EngineExtremes, TonewheelOrganEachRowAtItsEnds) { each_row_at_its_ends(tonewheel(4.0), tonewheel_reads); }

TEST_F(EngineExtremes, TonewheelOrganRandomSets) { random_sets(1, tonewheel_reads, 12); }

// [section] the pipe organ

bool pipe_reads(std::string_view name) { return name.starts_with("pipe_") || shared_row(name); }

// Every stop drawn, both couplers, the tremulant: the fullest organ.
Params full_organ() {
    Params params;
    params.values[row("engine")] = 2;
    for (std::size_t r = 0; r < params::ROW_COUNT; ++r)
        if (SPECS[r].name.starts_with("pipe_")) params.values[r] = SPECS[r].max;
    return params;
}

TEST_F(EngineExtremes, PipeOrganSilentAndFull) {
    Params silent;
    silent.values[row("engine")] = 2;
    build_and_play(silent, 1, "no stop drawn");
    build_and_play(full_organ(), 2, "every stop drawn");
}

TEST_F(EngineExtremes, PipeOrganEachRowAtItsEnds) {
    // A stop on each division and their couplers, so that every row has something to change.
    Params base;
    base.values[row("engine")] = 2;
    for (const char* name : {"pipe_gt_principal8", "pipe_sw_gamba8", "pipe_sw_oboe8", "pipe_pd_subbass16",
                             "pipe_sw_to_gt", "pipe_gt_to_pd", "pipe_tremulant"})
        base.values[row(name)] = 1;
    each_row_at_its_ends(base, pipe_reads);
}

TEST_F(EngineExtremes, PipeOrganRandomSets) { random_sets(2, pipe_reads, 12); }

// [section] the synthesizer

bool synth_reads(std::string_view name) { return row(name) < row("reverb_amount") || shared_row(name); }

TEST_F(EngineExtremes, SynthesizerDefault) { build_and_play(Params{}, 3, "the default sound"); }

TEST_F(EngineExtremes, SynthesizerEachRowAtItsEnds) { each_row_at_its_ends(Params{}, synth_reads); }

TEST_F(EngineExtremes, SynthesizerRandomSets) { random_sets(0, synth_reads, 24); }

TEST_F(EngineExtremes, RoomAtItsEnds) {
    // The room's rows together at their ends, under every instrument.
    for (const double engine_row : {0.0, 1.0, 2.0}) {
        Params params = engine_row == 2.0 ? full_organ() : Params{};
        params.values[row("engine")] = engine_row;
        params.values[row("reverb_amount")] = 1.0;
        for (const char* name : {"reverb_size", "reverb_predelay", "reverb_character", "reverb_brightness"})
            params.values[row(name)] = SPECS[row(name)].max;
        params.values[row("reverb_decay")] = SPECS[row("reverb_decay")].min;
        build_and_play(params, 5, "the room at its ends");
    }
}

}  // namespace
}  // namespace tarnvik_core::stream
