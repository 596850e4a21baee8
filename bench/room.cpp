// The room reverb's cost: one true-stereo room with a 6 s response at 48 kHz,
// in 1024-frame blocks and in 128-frame pieces, against the zita-convolver
// library on the same response and piece size; a sleeping room; the synthesis
// of a 6 s four-channel response; and the kernels' plain and AVX2 twins.
//
// Costs are % of one core: CPU time over audio time. "mean" is the process's
// CPU time over the whole run (every thread, so the peer's helper threads
// count); "worst" is the costliest single piece on the calling thread, which is
// what the render thread's deadline sees. Where pieces divide the late stage's
// 8-block period, "worst_median" is the costliest position of a piece in it
// (its median over the periods) and "median" those medians' mean: the layout
// of the work, apart from what a busy machine adds to single pieces.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include "tarnvik_core/reverb/responses.hpp"
#include "tarnvik_core/reverb/settings.hpp"
#include "tarnvik_core/stream/conv.hpp"
#include "tarnvik_core/stream/room.hpp"

namespace {

using namespace tarnvik_core;

constexpr double RATE = 48000.0;
constexpr std::size_t SIX_SECONDS = 6 * 48000;
constexpr double WARM_S = 7.0;      // the whole response is ringing before timing starts
constexpr double MEASURE_S = 30.0;  // audio timed per run

// A concert hall long enough to cut to 6 s.
dsp::ReverbSpec six_second_spec() { return {0.3, 4.6, 0.85, 0.022, 0.45, 15}; }

const reverb::Irs& six_second_irs() {
    static const reverb::Irs irs = [] {
        reverb::Irs r = reverb::synthesise(six_second_spec(), RATE, 1);
        for (auto& c : r.channels) c.resize(SIX_SECONDS, 0.0f);
        return r;
    }();
    return irs;
}

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Plays noise through `process(left, right, frames)` in pieces until the whole
// response rings (and, for `silent`, then silence until the tail has died), and
// times the next MEASURE_S seconds of noise (or silence). Reports the mean, the
// worst piece and the 99.9th percentile piece as % of one core.
template <class Process>
void measure(benchmark::State& state, std::size_t piece, bool silent, Process&& process) {
    // One second of noise, made beforehand and played in a loop, so that making
    // it is not counted.
    static const std::vector<float> noise = [] {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> x(2 * 48000);
        for (float& v : x) v = u(rng);
        return x;
    }();
    std::vector<float> l(piece), r(piece);
    bool quiet = false;
    std::size_t at = 0;
    const auto fill = [&] {
        if (at + 2 * piece > noise.size()) at = 0;
        for (std::size_t i = 0; i < piece; ++i) {
            l[i] = quiet ? 0.0f : noise[at + i];
            r[i] = quiet ? 0.0f : noise[at + piece + i];
        }
        at += 2 * piece;
    };
    const auto pieces = [&](double s) { return static_cast<std::size_t>(s * RATE) / piece; };
    for (std::size_t k = 0; k < pieces(WARM_S); ++k) {
        fill();
        process(l.data(), r.data(), piece);
    }
    quiet = silent;
    if (silent) {
        for (std::size_t k = 0; k < pieces(10.0); ++k) {
            fill();
            process(l.data(), r.data(), piece);
        }
    }
    double mean = 0.0;
    std::vector<double> costs;
    for (auto _ : state) {
        costs.clear();
        const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
        const std::size_t count = pieces(MEASURE_S);
        for (std::size_t k = 0; k < count; ++k) {
            fill();
            const double t0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            process(l.data(), r.data(), piece);
            costs.push_back(seconds(CLOCK_THREAD_CPUTIME_ID) - t0);
            benchmark::DoNotOptimize(l.data());
        }
        const double total = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
        mean = 100.0 * total / (static_cast<double>(count * piece) / RATE);
    }
    const double piece_s = static_cast<double>(piece) / RATE;
    // The work is laid out over the late stage's 8-block period: each position
    // of a piece in it, its median over the periods, shows that layout apart from
    // what the machine adds now and then (other processes, the host).
    const std::size_t period = 8 * stream::BLOCK_FRAMES;
    if (period % piece == 0) {
        const std::size_t slots = period / piece;
        double slot_worst = 0.0;
        double slot_sum = 0.0;
        for (std::size_t s = 0; s < slots; ++s) {
            std::vector<double> at;
            for (std::size_t k = s; k < costs.size(); k += slots) at.push_back(costs[k]);
            std::nth_element(at.begin(), at.begin() + at.size() / 2, at.end());
            slot_worst = std::max(slot_worst, at[at.size() / 2]);
            slot_sum += at[at.size() / 2];
        }
        state.counters["median_pct"] = 100.0 * slot_sum / static_cast<double>(slots) / piece_s;
        state.counters["worst_median_pct"] = 100.0 * slot_worst / piece_s;
    }
    std::sort(costs.begin(), costs.end());
    state.counters["mean_pct"] = mean;
    state.counters["worst_pct"] = 100.0 * costs.back() / piece_s;
    state.counters["p999_pct"] = 100.0 * costs[costs.size() * 999 / 1000] / piece_s;
}

void Room(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    const bool silent = state.range(1) != 0;
    stream::room::Room room(six_second_irs(), RATE, 0.3);
    const bool in_pieces = piece < stream::BLOCK_FRAMES;
    measure(state, piece, silent, [&](float* l, float* r, std::size_t n) {
        room.run({l, n}, {r, n}, in_pieces);
    });
    if (silent) state.counters["asleep"] = room.asleep() ? 1.0 : 0.0;
}
BENCHMARK(Room)
    ->ArgNames({"frames", "silent"})
    ->Args({1024, 0})
    ->Args({128, 0})
    ->Args({1024, 1})
    ->Args({128, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The peer: four responses (true stereo) in one processor, its first partition
// equal to the piece, later partitions up to 8192 frames on its own threads.
void Peer(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    auto conv = std::make_unique<Convproc>();
    const auto quantum = static_cast<uint32_t>(piece);
    if (conv->configure(2, 2, SIX_SECONDS, quantum, quantum, Convproc::MAXPART, 1.0f) != 0) {
        state.SkipWithError("configure failed");
        return;
    }
    auto irs = six_second_irs();  // the peer takes non-const data
    const uint32_t routes[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // LL, LR, RL, RR
    for (std::size_t c = 0; c < 4; ++c)
        conv->impdata_create(routes[c][0], routes[c][1], 1, irs.channels[c].data(), 0,
                             static_cast<int32_t>(SIX_SECONDS));
    if (conv->start_process(0, SCHED_OTHER) != 0) {
        state.SkipWithError("start_process failed");
        return;
    }
    measure(state, piece, false, [&](float* l, float* r, std::size_t n) {
        std::copy_n(l, n, conv->inpdata(0));
        std::copy_n(r, n, conv->inpdata(1));
        conv->process(true);  // wait for late partitions: every piece of work is counted
        const float* out_l = conv->outdata(0);
        const float* out_r = conv->outdata(1);
        for (std::size_t i = 0; i < n; ++i) {
            l[i] += 0.24f * out_l[i];
            r[i] += 0.24f * out_r[i];
        }
    });
    conv->stop_process();
    while (!conv->check_stop()) sched_yield();
    conv->cleanup();
}
BENCHMARK(Peer)
    ->ArgNames({"frames"})
    ->Arg(1024)
    ->Arg(128)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Synthesis of a 6 s four-channel room-model response (no caches).
void Synthesise(benchmark::State& state) {
    auto spec = six_second_spec();
    spec.decay_s = 4.35;  // 1.15 · RTmax + onset + predelay ≈ 6 s
    std::size_t length = 0;
    std::uint64_t seed = 100;
    for (auto _ : state) {
        const auto irs = reverb::synthesise(spec, RATE, seed++);
        length = irs.channels[0].size();
        benchmark::DoNotOptimize(irs.channels[0].data());
    }
    state.counters["seconds_of_response"] = static_cast<double>(length) / RATE;
}
BENCHMARK(Synthesise)->Unit(benchmark::kMillisecond)->Iterations(5);

// The kernels' twins.
void Mac(benchmark::State& state) {
    const std::size_t bins = 1025;
    std::vector<float> acc(2 * bins), s(2 * bins, 0.5f), h(2 * bins, 0.125f);
    const stream::conv::Spectrum a{acc.data(), acc.data() + bins};
    const stream::conv::ConstSpectrum x{s.data(), s.data() + bins}, y{h.data(), h.data() + bins};
    const auto kernel = static_cast<Kernel>(state.range(0));
    if (kernel == Kernel::avx2 && best_kernel() != kernel) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    for (auto _ : state) {
        stream::conv::mac(kernel, a, x, y, bins);
        benchmark::DoNotOptimize(acc.data());
    }
}
BENCHMARK(Mac)->ArgNames({"avx2"})->Arg(0)->Arg(1);

void Dot(benchmark::State& state) {
    const std::size_t n = 1024;
    std::vector<float> a(n, 0.5f), b(n, 0.25f);
    const auto kernel = static_cast<Kernel>(state.range(0));
    if (kernel == Kernel::avx2 && best_kernel() != kernel) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    for (auto _ : state) {
        float d = stream::conv::dot(kernel, a.data(), b.data(), n);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(Dot)->ArgNames({"avx2"})->Arg(0)->Arg(1);

}  // namespace
