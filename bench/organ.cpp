// Costs of the tonewheel organ at 48 kHz: one 128-frame piece with no key
// down and with 20 keys held over both manuals and the pedals (percussion,
// click, chorus C3, drive and the fast speaker), as a share of one core; and
// the offline render speed of a 3-minute organ piece, in times real time.
//
// Sections: [section] registrations · [section] pieces · [section] stages · [section] offline
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <string_view>
#include <vector>

#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/organ/drive.hpp"
#include "tarnvik_core/organ/generate.hpp"
#include "tarnvik_core/organ/scanner.hpp"
#include "tarnvik_core/organ/speaker.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/organ.hpp"

namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::Kernel;
using tarnvik_core::stream::organ::OrganEngine;
constexpr double rate = 48000.0;
constexpr size_t piece = 128;
constexpr double piece_s = piece / rate;

// [section] registrations

tarnvik_core::params::Params full_organ(double reverb) {
    tarnvik_core::params::Params p;
    const std::pair<std::string_view, double> rows[] = {
        {"engine", 1},    {"manuals", 1},  {"upper_4", 6},     {"upper_223", 4}, {"upper_2", 5},
        {"upper_1", 3},   {"lower_16", 4}, {"lower_513", 3},   {"perc", 1},      {"vibrato", 6},
        {"key_click", 0.6}, {"drive", 0.5}, {"speaker", 1},    {"speaker_speed", 1}, {"reverb_amount", reverb},
    };
    for (const auto& [name, value] : rows) (void)p.set(name, value);
    return p;
}

// Ten keys on the upper manual, seven on the lower, three on the pedals.
void hold_twenty(OrganEngine& e) {
    for (uint8_t key : {60, 64, 67, 71, 72, 74, 76, 79, 83, 84}) e.event_on(0, 0, EventKind::NoteOn{key, 100});
    for (uint8_t key : {48, 52, 55, 57, 59, 62, 65}) e.event_on(0, 1, EventKind::NoteOn{key, 100});
    for (uint8_t key : {36, 43, 48}) e.event_on(0, 2, EventKind::NoteOn{key, 100});
}

// [section] pieces

// Time per piece as a share of one core (the piece's playing time), and the
// worst piece in microseconds.
void measure_pieces(benchmark::State& state, OrganEngine& e) {
    std::vector<float> l(piece), r(piece);
    double worst_s = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        e.process_piece(l, r);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst_s = std::max(worst_s, took);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["core_pct"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * piece_s / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_us"] = worst_s * 1e6;
}

// No key down, the organ at rest: played, then let go long enough for every
// stage to rest (the drive's 10 Hz offset filter keeps an inaudible tail for
// about 11 s, during which the speaker still works on it).
void PieceNoKeyDown(benchmark::State& state) {
    OrganEngine e(full_organ(0.0), rate, 1);
    e.pieces();
    std::vector<float> l(piece), r(piece);
    hold_twenty(e);
    for (int i = 0; i < 400; ++i) e.process_piece(l, r);
    e.event(0, EventKind::Control{123, 0});
    for (size_t i = 0; i < static_cast<size_t>(15.0 * rate / piece); ++i) e.process_piece(l, r);
    measure_pieces(state, e);
}
BENCHMARK(PieceNoKeyDown);

// The 12 s after the keys were let go, on average.
void PieceAfterRelease(benchmark::State& state) {
    std::vector<float> l(piece), r(piece);
    const size_t pieces = static_cast<size_t>(12.0 * rate / piece);
    for (auto _ : state) {
        state.PauseTiming();
        OrganEngine e(full_organ(0.0), rate, 1);
        e.pieces();
        hold_twenty(e);
        for (int i = 0; i < 400; ++i) e.process_piece(l, r);
        e.event(0, EventKind::Control{123, 0});
        state.ResumeTiming();
        for (size_t i = 0; i < pieces; ++i) e.process_piece(l, r);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["core_pct"] =
        benchmark::Counter(static_cast<double>(state.iterations() * pieces) * piece_s / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PieceAfterRelease)->Unit(benchmark::kMillisecond)->Iterations(3);

void PieceTwentyKeysHeld(benchmark::State& state) {
    OrganEngine e(full_organ(0.0), rate, 1);
    e.pieces();
    e.use_kernel(static_cast<Kernel>(state.range(0)));
    hold_twenty(e);
    std::vector<float> l(piece), r(piece);
    for (int i = 0; i < 400; ++i) e.process_piece(l, r);
    measure_pieces(state, e);
    state.SetLabel(state.range(0) == 0 ? "plain wheels" : "avx2 wheels");
}
BENCHMARK(PieceTwentyKeysHeld)->Arg(0)->Arg(1);

// [section] stages

void StageDrive(benchmark::State& state) {
    tarnvik_core::organ::Drive d(0.5, rate);
    std::vector<double> x(piece);
    for (size_t i = 0; i < piece; ++i) x[i] = 0.3 * std::sin(0.05 * static_cast<double>(i));
    std::vector<double> y = x;
    for (auto _ : state) {
        y = x;
        d.run(y, static_cast<Kernel>(state.range(0)));
        benchmark::DoNotOptimize(y.data());
    }
    state.SetLabel(state.range(0) == 0 ? "plain" : "avx2");
}
BENCHMARK(StageDrive)->Arg(0)->Arg(1);

void StageSpeaker(benchmark::State& state) {
    tarnvik_core::organ::RotarySpeaker s(1, 0.0, 0.8, rate, 1);
    std::vector<double> x(piece), l(piece), r(piece);
    for (size_t i = 0; i < piece; ++i) x[i] = 0.3 * std::sin(0.05 * static_cast<double>(i));
    if (state.range(0) == 2) s.read_sample_by_sample();
    const Kernel kernel = state.range(0) == 1 ? Kernel::avx2 : Kernel::plain;
    for (auto _ : state) {
        s.run(x, l, r, kernel);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetLabel(state.range(0) == 0 ? "vectors plain" : state.range(0) == 1 ? "vectors avx2" : "sample by sample");
}
BENCHMARK(StageSpeaker)->Arg(2)->Arg(0)->Arg(1);

// The wheels alone: 128 frames of 20 keys' mixes on three buses.
void StageWheels(benchmark::State& state) {
    tarnvik_core::organ::Wheels wheels(rate, 1);
    tarnvik_core::organ::Mixes mixes;
    for (auto& manual : mixes.drawbars) manual.fill(0.8);
    mixes.bus_of = {0, 0, 1};
    mixes.perc = true;
    mixes.contact_leak = 0.008;
    mixes.wheel_leak = 0.0024;
    for (uint8_t key : {48, 52, 55, 57, 59, 60, 62, 64, 65, 67, 71, 72, 74, 76, 79, 83, 84})
        for (size_t slot = 0; slot < 9; ++slot) mixes.contribute(key < 66 ? 1 : 0, key, slot, 1.0);
    mixes.current = mixes.target;
    std::vector<double> b0(piece), b1(piece), b2(piece);
    const Kernel kernel = static_cast<Kernel>(state.range(0));
    for (auto _ : state) {
        wheels.begin_block();
        tarnvik_core::organ::generate(wheels, mixes, piece, {b0.data(), b1.data(), b2.data()}, kernel);
        wheels.end_block(piece);
        benchmark::DoNotOptimize(b1.data());
    }
    state.SetLabel(state.range(0) == 0 ? "plain" : "avx2");
}
BENCHMARK(StageWheels)->Arg(0)->Arg(1);

void StageScanner(benchmark::State& state) {
    tarnvik_core::organ::Scanner s(6, rate);
    std::vector<double> x(piece);
    for (size_t i = 0; i < piece; ++i) x[i] = 0.3 * std::sin(0.05 * static_cast<double>(i));
    std::vector<double> y = x;
    for (auto _ : state) {
        y = x;
        s.run(y);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(StageScanner);

// [section] offline

// A 3-minute piece at 120 beats a minute: a chord a bar on the lower manual,
// a bass note a beat on the pedals, a melody of eighths on the upper manual,
// the speaker switched every eight bars and the swell breathing.
std::vector<tarnvik_core::midi::Event> three_minutes() {
    std::vector<tarnvik_core::midi::Event> events;
    const int chords[4][4] = {{48, 52, 55, 59}, {45, 48, 52, 55}, {41, 45, 48, 52}, {43, 47, 50, 55}};
    const int scale[8] = {0, 2, 4, 5, 7, 9, 11, 12};
    const double beat = 0.5;
    const int bars = 90;
    for (int bar = 0; bar < bars; ++bar) {
        const double t = bar * 4 * beat;
        const int* chord = chords[bar % 4];
        for (int i = 0; i < 4; ++i) {
            events.push_back({EventKind::NoteOn{static_cast<uint8_t>(chord[i]), 90}, t, 1});
            events.push_back({EventKind::NoteOff{static_cast<uint8_t>(chord[i])}, t + 4 * beat - 0.05, 1});
        }
        for (int b = 0; b < 4; ++b) {
            const uint8_t bass = static_cast<uint8_t>(chord[b % 2 == 0 ? 0 : 2] - 12);
            events.push_back({EventKind::NoteOn{bass, 100}, t + b * beat, 2});
            events.push_back({EventKind::NoteOff{bass}, t + (b + 0.8) * beat, 2});
        }
        for (int e = 0; e < 8; ++e) {
            const uint8_t key = static_cast<uint8_t>(72 + scale[(bar * 3 + e * 5) % 8]);
            events.push_back({EventKind::NoteOn{key, 110}, t + e * beat / 2, 0});
            events.push_back({EventKind::NoteOff{key}, t + (e + 0.9) * beat / 2, 0});
        }
        if (bar % 8 == 0) events.push_back({EventKind::Control{1, static_cast<uint8_t>(bar % 16 == 0 ? 127 : 0)}, t, 0});
        events.push_back({EventKind::Control{11, static_cast<uint8_t>(90 + 37 * (bar % 2))}, t, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return events;
}

// The piece through a layer mix holding the organ (its room taken into the
// mix's hall) and the limiter, in whole blocks as offline renders run.
void OfflineThreeMinutes(benchmark::State& state) {
    const std::vector<tarnvik_core::midi::Event> events = three_minutes();
    const double length_s = events.back().at + 2.0;
    const size_t blocks = static_cast<size_t>(std::ceil(length_s * rate / 1024.0));
    std::vector<float> l(1024), r(1024);
    for (auto _ : state) {
        state.PauseTiming();
        tarnvik_core::stream::layers::LayerMix mix(rate);
        mix.set(0, std::make_unique<OrganEngine>(full_organ(0.3), rate, 1), {});
        tarnvik_core::loudness::Limiter limiter = tarnvik_core::loudness::Limiter::live(rate);
        state.ResumeTiming();
        size_t next = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const uint64_t start = b * 1024;
            while (next < events.size()) {
                const auto at = static_cast<uint64_t>(std::llround(events[next].at * rate));
                if (at >= start + 1024) break;
                mix.event_on(at >= start ? at - start : 0, events[next].channel, events[next].kind);
                ++next;
            }
            mix.process(l, r);
            limiter.process(l, r, 1.0f, 1.0f);
            benchmark::DoNotOptimize(l.data());
        }
    }
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * length_s, benchmark::Counter::kIsRate);
    state.SetLabel("layer mix with a room, limiter");
}
BENCHMARK(OfflineThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
