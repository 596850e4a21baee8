// The synthesizer engine's cost per 128-frame piece at 48 kHz, for one full
// analog voice, 32 such voices, 32 voices of 7 unison copies, one FM voice and one drawbar
// voice (mean and worst piece), and its offline render speed on a dense
// three-minute piece in times real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/offline.hpp"
#include "tarnvik_core/stream/subtractive.hpp"

namespace {

using namespace tarnvik_core;
using stream::subtractive::row;
using stream::subtractive::SubtractiveEngine;
constexpr std::size_t PIECE = 128;
constexpr double RATE = 48000.0;
constexpr double PIECE_US = 1e6 * PIECE / RATE;  // 2666.7 us of sound

params::Params sound(std::initializer_list<std::pair<const char*, double>> rows) {
    params::Params p;
    for (const auto& [name, value] : rows) p.values[row(name)] = value;
    return p;
}

// Two oscillators with sync and ring modulation, the ladder with resonance,
// both envelopes and the LFO on the filter; no effects.
params::Params analog_voice(double copies) {
    return sound({{"osc1_wave", 0}, {"osc2_wave", 1}, {"osc2_level", 0.7}, {"osc2_semi", 7}, {"osc_sync", 1},
                  {"ring_level", 0.3}, {"unison_count", copies}, {"unison_width", 0.8}, {"filter_cutoff", 1200},
                  {"filter_resonance", 0.6}, {"filter_env", 2}, {"lfo_filter", 0.5}, {"lfo_rate", 3},
                  {"amp_sustain", 1}, {"fenv_sustain", 0.4}, {"polyphony", 32}, {"chorus_mix", 0},
                  {"delay_mix", 0}, {"reverb_amount", 0}});
}

// A full unison pad: the same without sync and ring, as unison pads are played.
params::Params unison_pad() {
    return sound({{"osc1_wave", 0}, {"osc2_wave", 0}, {"osc2_level", 0.7}, {"osc2_detune", 7},
                  {"unison_count", 7}, {"unison_width", 0.8}, {"filter_cutoff", 2500}, {"filter_resonance", 0.4},
                  {"lfo_filter", 0.3}, {"amp_sustain", 1}, {"polyphony", 32}, {"chorus_mix", 0}, {"delay_mix", 0},
                  {"reverb_amount", 0}});
}

params::Params fm_voice() {
    return sound({{"osc1_wave", 5}, {"fm_algorithm", 0}, {"fm_feedback", 0.4}, {"op1_level", 1}, {"op2_level", 0.8},
                  {"op3_level", 0.6}, {"op4_level", 0.5}, {"op1_ratio", 1}, {"op2_ratio", 2}, {"op3_ratio", 3},
                  {"op4_ratio", 1}, {"op1_sustain", 0.8}, {"op2_sustain", 0.5}, {"op3_sustain", 0.5},
                  {"op4_sustain", 0.5}, {"op1_decay", 5}, {"op2_decay", 5}, {"op3_decay", 5}, {"op4_decay", 5},
                  {"amp_sustain", 1}, {"filter_cutoff", 20000}, {"filter_env", 0}, {"filter_resonance", 0},
                  {"lfo_filter", 0}, {"chorus_mix", 0}, {"delay_mix", 0}, {"reverb_amount", 0}});
}

params::Params drawbar_voice() {
    return sound({{"osc1_wave", 4}, {"organ_16", 8}, {"organ_513", 8}, {"organ_8", 8}, {"organ_4", 6},
                  {"organ_223", 4}, {"organ_2", 4}, {"organ_135", 2}, {"organ_113", 2}, {"organ_1", 4},
                  {"organ_perc", 0.3}, {"organ_click", 0.1}, {"amp_sustain", 1}, {"filter_cutoff", 20000},
                  {"filter_env", 0}, {"filter_resonance", 0}, {"lfo_filter", 0}, {"chorus_mix", 0},
                  {"delay_mix", 0}, {"reverb_amount", 0}});
}

// Holds `notes` keys and renders pieces; reports the mean and the worst piece
// and the share of one core that the mean takes.
void pieces(benchmark::State& state, const params::Params& params, int notes) {
    SubtractiveEngine engine(params, RATE, render::QualityLevel::Regular, 1);
    engine.pieces();
    for (int k = 0; k < notes; ++k)
        engine.event(0, midi::EventKind::NoteOn{static_cast<std::uint8_t>(36 + (k * 7) % 60), 100});
    std::vector<float> left(PIECE), right(PIECE);
    for (int i = 0; i < 400; ++i) engine.process_piece(left, right);  // past the attacks
    double worst_us = 0.0, total_us = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine.process_piece(left, right);
        const auto end = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        worst_us = std::max(worst_us, us);
        total_us += us;
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["voices"] = static_cast<double>(engine.active_voices());
    const double voices = static_cast<double>(std::max<std::size_t>(engine.active_voices(), 1));
    state.counters["us_per_voice"] = total_us / static_cast<double>(state.iterations()) / voices;
    state.counters["worst_us"] = worst_us;
    // The share of one core in percent: the mean piece's time over its playing time.
    state.counters["core_pct"] = 100.0 * total_us / static_cast<double>(state.iterations()) / PIECE_US;
}

// A lone voice is bound by its ladder lane: eight dependent curve steps a
// sample, each with a division, which no other work can shorten
// (bench_synth's LadderLanes/1/0 is that chain alone); the voice's own work
// runs beside it.
void FullAnalogVoice(benchmark::State& state) { pieces(state, analog_voice(1), 1); }
BENCHMARK(FullAnalogVoice);

// 32 voices of the full analog sound, one copy each: the ladder's lanes fill one 32-lane group.
void Voices32(benchmark::State& state) { pieces(state, analog_voice(1), 32); }
BENCHMARK(Voices32);

void Voices32Unison7(benchmark::State& state) { pieces(state, unison_pad(), 32); }
BENCHMARK(Voices32Unison7);

void Voices32Unison7SyncRing(benchmark::State& state) { pieces(state, analog_voice(7), 32); }
BENCHMARK(Voices32Unison7SyncRing);

void FmVoice(benchmark::State& state) { pieces(state, fm_voice(), 1); }
BENCHMARK(FmVoice);

void DrawbarVoice(benchmark::State& state) { pieces(state, drawbar_voice(), 1); }
BENCHMARK(DrawbarVoice);

// Three minutes at 120 beats a minute: four-note chords on every beat, an
// eighth-note line above and a bass on every half note, with the default sound
// (its chorus and echo included).
std::vector<midi::Event> dense_piece() {
    std::vector<midi::Event> events;
    const int chords[4][4] = {{48, 52, 55, 59}, {45, 48, 52, 55}, {41, 45, 48, 52}, {43, 47, 50, 53}};
    for (int beat = 0; beat < 360; ++beat) {
        const double at = beat * 0.5;
        for (int k : chords[(beat / 4) % 4]) {
            events.push_back({midi::EventKind::NoteOn{static_cast<std::uint8_t>(k), 80}, at, 0});
            events.push_back({midi::EventKind::NoteOff{static_cast<std::uint8_t>(k)}, at + 0.45, 0});
        }
        for (int e = 0; e < 2; ++e) {
            const auto key = static_cast<std::uint8_t>(72 + (beat * 2 + e) * 5 % 12);
            events.push_back({midi::EventKind::NoteOn{key, 100}, at + e * 0.25, 0});
            events.push_back({midi::EventKind::NoteOff{key}, at + e * 0.25 + 0.2, 0});
        }
        if (beat % 2 == 0) {
            const auto bass = static_cast<std::uint8_t>(chords[(beat / 4) % 4][0] - 12);
            events.push_back({midi::EventKind::NoteOn{bass, 110}, at, 0});
            events.push_back({midi::EventKind::NoteOff{bass}, at + 0.9, 0});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return events;
}

void OfflineDensePiece(benchmark::State& state) {
    const std::vector<midi::Event> events = dense_piece();
    const params::Params params;  // the default synthesizer sound
    double seconds = 0.0;
    for (auto _ : state) {
        SubtractiveEngine engine(params, RATE, render::QualityLevel::Regular, 1);
        const auto start = std::chrono::steady_clock::now();
        stream::Stereo out = stream::render_offline_timed(engine, events, RATE, 2.0, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.left.data());
        state.counters["sound_s"] = static_cast<double>(out.left.size()) / RATE;
    }
    state.counters["times_real_time"] = state.counters["sound_s"] * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(OfflineDensePiece)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
