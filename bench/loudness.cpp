// Loudness measurement, the live limiter and the equaliser: what they cost.
//
// - Integrated loudness with true peak over a minute of stereo pink noise, in
//   times real time on one core, beside libebur128 on the same samples.
// - A minute brought to -14 LUFS (the levelling of rendered files).
// - The live limiter and the equaliser per 128-frame stereo piece at 48 kHz:
//   mean and worst time per piece, and the mean as a share of one core.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include "tarnvik_core/eq.hpp"
#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/loudness_file.hpp"
#include "tarnvik_core/random.hpp"

namespace {

using namespace tarnvik_core;

constexpr double RATE = 48000;
constexpr std::size_t PIECE = 128;

// SplitMix64 white noise through a bank of one-pole filters: pink, about -16.5 LUFS.
std::vector<float> pink(double seconds, std::uint64_t seed) {
    std::vector<float> out(static_cast<std::size_t>(seconds * RATE));
    random::SplitMix64 rng{seed};
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : out) {
        const double w = 2.0 * rng.uniform() - 1.0;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        v = static_cast<float>(0.5 * p / 8.0);
    }
    return out;
}

// A tone is the true peak's hardest case: half its windows sit near a crest,
// where the interpolation cannot be skipped.
std::vector<float> tone(double seconds, double hz) {
    std::vector<float> out(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / RATE));
    }
    return out;
}

struct Take {
    std::vector<float> left, right;
    std::vector<float> interleaved;
    Take(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {
        interleaved.resize(2 * left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
    double seconds() const { return static_cast<double>(left.size()) / RATE; }
};

// A minute of stereo pink noise, music-like in its spectrum and peaks.
const Take& take() {
    static const Take t(pink(60, 1), pink(60, 2));
    return t;
}

const Take& tone_take() {
    static const Take t(tone(60, 997), tone(60, 1499));
    return t;
}

void times_real_time(benchmark::State& state, double seconds_per_iteration) {
    state.counters["x_realtime"] =
        benchmark::Counter(seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both figures measured together, as the levelling and the loudness command do.
template <const Take& (*signal)()>
void BM_LoudnessWithTruePeak(benchmark::State& state) {
    const Take& t = signal();
    for (auto _ : state) benchmark::DoNotOptimize(loudness::measure(t.left, t.right, RATE));
    times_real_time(state, t.seconds());
}
BENCHMARK(BM_LoudnessWithTruePeak<take>)->Name("BM_LoudnessWithTruePeak/pink")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoudnessWithTruePeak<tone_take>)->Name("BM_LoudnessWithTruePeak/tones")->Unit(benchmark::kMillisecond);

// The same figures from the two measures called one after the other.
void BM_LoudnessThenTruePeak(benchmark::State& state) {
    const Take& t = take();
    for (auto _ : state) {
        benchmark::DoNotOptimize(loudness::integrated(t.left, t.right, RATE));
        benchmark::DoNotOptimize(loudness::true_peak_db(t.left, t.right));
    }
    times_real_time(state, t.seconds());
}
BENCHMARK(BM_LoudnessThenTruePeak)->Unit(benchmark::kMillisecond);

void BM_LoudnessOnly(benchmark::State& state) {
    const Take& t = take();
    for (auto _ : state) benchmark::DoNotOptimize(loudness::integrated(t.left, t.right, RATE));
    times_real_time(state, t.seconds());
}
BENCHMARK(BM_LoudnessOnly)->Unit(benchmark::kMillisecond);

void BM_TruePeakOnly(benchmark::State& state) {
    const Take& t = take();
    for (auto _ : state) benchmark::DoNotOptimize(loudness::true_peak_db(t.left, t.right));
    times_real_time(state, t.seconds());
}
BENCHMARK(BM_TruePeakOnly)->Unit(benchmark::kMillisecond);

// The peer: libebur128, gated loudness with true peak, fed the same samples.
template <const Take& (*signal)()>
void BM_Libebur128LoudnessWithTruePeak(benchmark::State& state) {
    const Take& t = signal();
    for (auto _ : state) {
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(RATE), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float(st, t.interleaved.data(), t.left.size());
        double lufs = 0, peak_left = 0, peak_right = 0;
        ebur128_loudness_global(st, &lufs);
        ebur128_true_peak(st, 0, &peak_left);
        ebur128_true_peak(st, 1, &peak_right);
        benchmark::DoNotOptimize(lufs + std::max(peak_left, peak_right));
        ebur128_destroy(&st);
    }
    times_real_time(state, t.seconds());
}
BENCHMARK(BM_Libebur128LoudnessWithTruePeak<take>)
    ->Name("BM_Libebur128LoudnessWithTruePeak/pink")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libebur128LoudnessWithTruePeak<tone_take>)
    ->Name("BM_Libebur128LoudnessWithTruePeak/tones")
    ->Unit(benchmark::kMillisecond);

// A rendered minute brought to -14 LUFS with its peaks held: up to eight
// passes of the limiter and both measures.
void BM_LevelToMinus14(benchmark::State& state) {
    const Take& t = take();
    for (auto _ : state) {
        state.PauseTiming();
        auto left = t.left, right = t.right;
        state.ResumeTiming();
        benchmark::DoNotOptimize(loudness::level_to(left, right, RATE, -14.0, -1.0));
    }
    times_real_time(state, t.seconds());
}
BENCHMARK(BM_LevelToMinus14)->Unit(benchmark::kMillisecond);

// Times each piece on its own and reports mean, worst and the mean's share of
// one core (a piece lasts 128 / 48000 s).
template <typename Run>
void per_piece(benchmark::State& state, std::vector<float> left, std::vector<float> right, Run run) {
    std::vector<float> l(PIECE), r(PIECE);
    std::size_t at = 0;
    double worst_ns = 0, total_ns = 0;
    std::int64_t pieces = 0;
    for (auto _ : state) {
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), PIECE, l.begin());
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), PIECE, r.begin());
        at = at + 2 * PIECE > left.size() ? 0 : at + PIECE;
        const auto start = std::chrono::steady_clock::now();
        run(l, r);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        worst_ns = std::max(worst_ns, ns);
        total_ns += ns;
        ++pieces;
    }
    const double mean_ns = total_ns / static_cast<double>(std::max<std::int64_t>(pieces, 1));
    state.counters["mean_ns"] = mean_ns;
    state.counters["worst_ns"] = worst_ns;
    state.counters["core_pct"] = 100.0 * mean_ns / (1e9 * static_cast<double>(PIECE) / RATE);
}

// The player's limiter on sound under its ceiling: the everyday case.
void BM_LiveLimiterAtRest(benchmark::State& state) {
    auto limiter = loudness::Limiter::live(RATE);
    const Take& t = take();
    per_piece(state, t.left, t.right, [&](std::vector<float>& l, std::vector<float>& r) {
        benchmark::DoNotOptimize(limiter.process(l, r, 1.0f, 1.0f));
    });
}
BENCHMARK(BM_LiveLimiterAtRest);

// The same 12 dB louder: over the ceiling much of the time, the automatic gain at work.
void BM_LiveLimiterWorking(benchmark::State& state) {
    auto limiter = loudness::Limiter::live(RATE);
    const Take& t = take();
    per_piece(state, t.left, t.right, [&](std::vector<float>& l, std::vector<float>& r) {
        benchmark::DoNotOptimize(limiter.process(l, r, 4.0f, 4.0f));
    });
}
BENCHMARK(BM_LiveLimiterWorking);

// All eight bands in use.
void BM_EqualiserEightBands(benchmark::State& state) {
    const std::array<double, eq::BAND_COUNT> gains = {3, -2, 1, 4, -3, 2, -1, 5};
    auto equaliser = *eq::Eq::with_gains(gains, RATE);
    const Take& t = take();
    per_piece(state, t.left, t.right, [&](std::vector<float>& l, std::vector<float>& r) { equaliser.process(l, r); });
}
BENCHMARK(BM_EqualiserEightBands);

// Silence through filters at rest: the stage only looks for sound.
void BM_EqualiserSilence(benchmark::State& state) {
    const std::array<double, eq::BAND_COUNT> gains = {3, -2, 1, 4, -3, 2, -1, 5};
    auto equaliser = *eq::Eq::with_gains(gains, RATE);
    std::vector<float> silence(4 * PIECE, 0.0f);
    per_piece(state, silence, silence, [&](std::vector<float>& l, std::vector<float>& r) { equaliser.process(l, r); });
}
BENCHMARK(BM_EqualiserSilence);

}  // namespace
