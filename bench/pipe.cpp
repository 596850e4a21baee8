// The pipe organ's costs at 48 kHz in 128-frame pieces (the live size):
//   - sounding pipes per 1 % of one core, with wind, tremulant and chiff on,
//     through the engine and through each batch renderer alone;
//   - the full organ: every stop and coupler, 8-note chords on both manuals and
//     the pedal, as a share of one core (mean and worst piece);
//   - the memory of every table at 48 kHz, and the time from building an engine
//     with cold tables to its first sound;
//   - the offline render speed in times real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <vector>

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/pipe.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::params::Params;
using tarnvik_core::stream::pipe::PipeEngine;
namespace organ = tarnvik_core::pipe;

constexpr double RATE = 48000.0;
constexpr std::size_t PIECE = 128;
constexpr double PIECE_S = PIECE / RATE;

Params organ_params(std::initializer_list<std::pair<std::string_view, double>> values) {
    Params params;
    (void)params.set("engine", 2);
    for (const auto& [name, value] : values) (void)params.set(name, value);
    return params;
}

// Every stop and coupler out, divisions by channel.
Params full_organ() {
    Params params = organ_params({{"pipe_sw_to_gt", 1}, {"pipe_gt_to_pd", 1}, {"pipe_sw_to_pd", 1}, {"pipe_manuals", 1}});
    for (const organ::Stop& stop : organ::STOPS) (void)params.set(stop.param, 1);
    return params;
}

// Reports the pieces' cost as a share of one core. The mean comes from the
// thread's processor time over the whole run, which a busy machine does not
// inflate by running other work in between; it is read only at the run's ends,
// since reading it costs a system call, which read around every piece would
// add about a tenth to a piece of the small organs. The quickest and the worst
// piece are wall time (a cheap clock), the worst being what a live deadline meets.
// The median piece (wall time) is steady on a shared machine, where the mean
// takes in what other work on the same processor costs this thread's caches.
void report(benchmark::State& state, double cpu_s, std::vector<double> wall_s, double pipes) {
    double best = 1e9, worst = 0.0;
    for (double s : wall_s) {
        best = std::min(best, s);
        worst = std::max(worst, s);
    }
    const auto middle = wall_s.begin() + static_cast<std::ptrdiff_t>(wall_s.size() / 2);
    std::nth_element(wall_s.begin(), middle, wall_s.end());
    const double median = wall_s.empty() ? 0.0 : *middle;
    const double mean = cpu_s / static_cast<double>(wall_s.size());
    state.counters["core_%_mean"] = 100.0 * mean / PIECE_S;
    state.counters["core_%_best_wall"] = 100.0 * best / PIECE_S;
    state.counters["core_%_median_wall"] = 100.0 * median / PIECE_S;
    state.counters["core_%_worst_wall"] = 100.0 * worst / PIECE_S;
    state.counters["us_per_piece"] = mean * 1e6;
    if (pipes > 0) {
        state.counters["pipes_per_1%"] = pipes / (100.0 * mean / PIECE_S);
        state.counters["pipes_per_1%_median"] = pipes / (100.0 * median / PIECE_S);
    }
}

double thread_cpu_s() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

template <typename Render>
void timed_pieces(benchmark::State& state, Render&& render, double pipes) {
    std::vector<double> wall_s;
    wall_s.reserve(1 << 16);
    const double cpu_start = thread_cpu_s();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        render();
        wall_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, thread_cpu_s() - cpu_start, wall_s, pipes);
}

// 64 pipes held with wind, tremulant (on the Swell) and chiff at their defaults and
// the wind and tremulant knobs up: four flue stops on each manual, 8 keys each.
void BM_SoundingPipes(benchmark::State& state) {
    PipeEngine engine(organ_params({{"pipe_gt_principal8", 1},
                                    {"pipe_gt_octave4", 1},
                                    {"pipe_gt_rohrflote8", 1},
                                    {"pipe_gt_spitzflote4", 1},
                                    {"pipe_sw_gedackt8", 1},
                                    {"pipe_sw_gamba8", 1},
                                    {"pipe_sw_flute4", 1},
                                    {"pipe_sw_principal4", 1},
                                    {"pipe_manuals", 1},
                                    {"pipe_tremulant", 1},
                                    {"pipe_wind", 1},
                                    {"pipe_chiff", 1}}),
                      RATE, 1);
    for (std::uint8_t k : {48, 52, 55, 60, 64, 67, 72, 76}) {
        engine.event_on(0, 0, EventKind::NoteOn{k, 100});
        engine.event_on(0, 1, EventKind::NoteOn{static_cast<std::uint8_t>(k + 2), 100});
    }
    std::vector<float> l(PIECE), r(PIECE);
    for (int i = 0; i < 400; ++i) engine.process_piece(l, r);  // past the attacks
    const double pipes = static_cast<double>(engine.active_voices());
    timed_pieces(state, [&] { engine.process_piece(l, r); benchmark::DoNotOptimize(l.data()); }, pipes);
    state.counters["pipes"] = pipes;
}
BENCHMARK(BM_SoundingPipes)->Iterations(20000);

// The batch renderers alone: 64 noisy pipes in batches of four, one piece at a time.
void BM_BatchRenderer(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (avx2 && tarnvik_core::best_kernel() != tarnvik_core::Kernel::avx2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const auto tables = organ::Tables::for_rate(RATE);
    tarnvik_core::stream::pipe::Setup setup;
    setup.chiff = setup.breath = setup.detune = setup.width = setup.unrest = 1.0;
    std::vector<organ::Pipe> pipes;
    const unsigned stops[] = {1, 2, 3, 4, 9, 10, 13, 12};
    for (unsigned s : stops) {
        tables->ensure(s);
        for (std::uint8_t k : {48, 52, 55, 60, 64, 67, 72, 76}) pipes.emplace_back(s, 0, k, 0, setup, RATE);
    }
    std::vector<double> pitch(PIECE), level(PIECE), l(PIECE), r(PIECE);
    for (std::size_t i = 0; i < PIECE; ++i) {
        pitch[i] = 1.0 + 1e-4 * std::sin(0.05 * i);
        level[i] = 1.0 - 1e-3 * std::sin(0.05 * i);
    }
    const organ::Pair* pairs[organ::SIDE];
    organ::Pipe* batch[organ::SIDE];
    auto render = [&] {
        std::fill(l.begin(), l.end(), 0.0);
        std::fill(r.begin(), r.end(), 0.0);
        for (std::size_t first = 0; first < pipes.size(); first += organ::SIDE) {
            for (std::size_t k = 0; k < organ::SIDE; ++k) {
                batch[k] = &pipes[first + k];
                pairs[k] = &tables->pair(batch[k]->stop, batch[k]->rank, batch[k]->key);
            }
            if (avx2) {
                organ::detail::side_avx2(batch, pairs, organ::SIDE, pitch.data(), level.data(), l.data(), r.data(), PIECE);
            } else {
                organ::detail::side_plain(batch, pairs, organ::SIDE, pitch.data(), level.data(), l.data(), r.data(), PIECE);
            }
        }
        benchmark::DoNotOptimize(l.data());
    };
    timed_pieces(state, render, static_cast<double>(pipes.size()));
    state.SetLabel(avx2 ? "avx2" : "plain two lanes");
}
BENCHMARK(BM_BatchRenderer)->Arg(0)->Arg(1)->Iterations(20000);

// Every stop and coupler: 8-note chords on the Great, the Swell and the Pedal.
void BM_FullOrgan(benchmark::State& state) {
    PipeEngine engine(full_organ(), RATE, 1);
    for (std::uint8_t k : {48, 52, 55, 60, 64, 67, 72, 76}) engine.event_on(0, 0, EventKind::NoteOn{k, 100});
    for (std::uint8_t k : {50, 53, 57, 62, 65, 69, 74, 77}) engine.event_on(0, 1, EventKind::NoteOn{k, 100});
    for (std::uint8_t k : {24, 28, 31, 36, 38, 41, 43, 47}) engine.event_on(0, 2, EventKind::NoteOn{k, 100});
    std::vector<float> l(PIECE), r(PIECE);
    engine.process_piece(l, r);
    const double pipes = static_cast<double>(engine.active_voices());
    // From the chord's start, attacks and all.
    timed_pieces(state, [&] { engine.process_piece(l, r); benchmark::DoNotOptimize(l.data()); }, pipes);
    state.counters["pipes"] = pipes;
}
BENCHMARK(BM_FullOrgan)->Iterations(4000);

// The offline speed of the full organ's chords in whole blocks, in times real time.
void BM_FullOrganOffline(benchmark::State& state) {
    PipeEngine engine(full_organ(), RATE, 1);
    for (std::uint8_t k : {48, 52, 55, 60, 64, 67, 72, 76}) engine.event_on(0, 0, EventKind::NoteOn{k, 100});
    for (std::uint8_t k : {50, 53, 57, 62, 65, 69, 74, 77}) engine.event_on(0, 1, EventKind::NoteOn{k, 100});
    for (std::uint8_t k : {24, 28, 31, 36, 38, 41, 43, 47}) engine.event_on(0, 2, EventKind::NoteOn{k, 100});
    std::vector<float> l(1024), r(1024);
    for (auto _ : state) {
        engine.process(l, r);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["x_real_time"] =
        benchmark::Counter(1024.0 / RATE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FullOrganOffline)->Iterations(2000);

// Every table of every stop at 48 kHz.
void BM_AllTablesAt48k(benchmark::State& state) {
    const auto tables = organ::Tables::for_rate(RATE);
    for (auto _ : state) {
        for (unsigned s = 0; s < organ::STOP_COUNT; ++s) tables->ensure(s);
    }
    state.counters["MB"] = static_cast<double>(tables->bytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AllTablesAt48k)->Iterations(1);

// From building a full-organ engine, its tables cold (a rate no engine has used),
// to the first sample of a note.
void BM_FirstSound(benchmark::State& state) {
    double rate = 48000.0 * (1.0 + 1e-9 * static_cast<double>(state.range(0)));
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PipeEngine engine(full_organ(), rate, 1);
        engine.event(0, EventKind::NoteOn{60, 100});
        std::vector<float> l(PIECE), r(PIECE);
        engine.process_piece(l, r);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(l.data());
        rate *= 1.0 + 1e-9;
    }
    state.counters["first_sound_s"] = seconds;
}
BENCHMARK(BM_FirstSound)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
