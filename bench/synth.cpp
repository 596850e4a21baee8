// Costs of the synthesizer's building blocks per 128-frame piece at 48 kHz.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "tarnvik_core/analog/effects.hpp"
#include "tarnvik_core/analog/ladder.hpp"
#include "tarnvik_core/analog/osc.hpp"
#include "tarnvik_core/analog/tables.hpp"

namespace {

using namespace tarnvik_core::analog;
// PIECE is the frame count of every buffer and loop here; RATE feeds Chorus and Echo, while the
// oscillator's increment writes 48000 out separately.
constexpr int PIECE = 128;
constexpr double RATE = 48000.0;

// Each sample adds the ring slot at index to the oscillator's output and then zeroes that slot, so
// it starts empty the next time index wraps onto it.
void OscillatorSaw(benchmark::State& state) {
    Osc osc;
    osc.start(0.1f);
    float ring[2 * RING] = {};
    int index = 0;
    // The increment is in cycles per sample: 2637 / 48000 ≈ 0.055, about 18 samples per cycle.
    const float increment = 2637.0f / 48000.0f;
    float out[PIECE];
    // Called before the timed loop, so any one-time cost of the table stays out of the timings.
    blep_table();
    for (auto _ : state) {
        for (int i = 0; i < PIECE; ++i) {
            out[i] = osc.advance(Wave::Saw, increment, 0.5f, ring, index, Gains{1.0f, 0.0f}) + ring[index];
            ring[index] = 0.0f;
            // The mask wraps index only if RING is a power of two.
            index = (index + 1) & (RING - 1);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(OscillatorSaw);

// All vectors get their size in the constructor and never grow later, so the pointers and buffers
// held by each LadderLane stay valid.
struct Lanes {
    std::vector<LadderState> states;
    std::vector<std::vector<float>> x, g, res;
    std::vector<std::optional<LadderLane>> lanes;
    explicit Lanes(int count) : states(count), x(count), g(count), res(count) {
        // A fixed seed gives every run the same input noise.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        // Every lane and sample shares one 1500 Hz cutoff, and its resonance is 0.8 times c.scale.
        LadderCoefficients c = ladder_lookup(ladder_table(), 1500.0f, 48000.0f);
        for (int l = 0; l < count; ++l) {
            x[l].resize(PIECE);
            for (auto& v : x[l]) v = sample(random);
            g[l].assign(PIECE, c.g);
            res[l].assign(PIECE, 0.8f * c.scale);
            lanes.emplace_back(LadderLane{&states[l], x[l], g[l], res[l]});
        }
    }
};

// Lanes, then the twin: 0 plain, 1 AVX2.
void LadderLanes(benchmark::State& state) {
    const auto kernel = static_cast<tarnvik_core::Kernel>(state.range(1));
    // Skips unless best_kernel() reports AVX2.
    if (kernel == tarnvik_core::Kernel::avx2 && tarnvik_core::best_kernel() != kernel) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    Lanes lanes(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ladders(lanes.lanes, kernel);
        benchmark::ClobberMemory();
    }
}
// Each pair is {lanes, kernel}: plain at 1 and 16 lanes, AVX2 at 8, 16 and 32.
BENCHMARK(LadderLanes)->Args({1, 0})->Args({16, 0})->Args({8, 1})->Args({16, 1})->Args({32, 1});

void ChorusPiece(benchmark::State& state) {
    Chorus chorus(0.8, 0.5, 0.5, RATE);
    std::vector<float> left(PIECE, 0.1f), right(PIECE, 0.1f);
    // The two buffers start at a constant 0.1 and are reused on every iteration.
    for (auto _ : state) {
        chorus.process(left, right);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ChorusPiece);

void EchoPiece(benchmark::State& state) {
    Echo echo(0.375, 0.4, 0.3, true, RATE);
    std::vector<float> left(PIECE, 0.1f), right(PIECE, 0.1f);
    for (auto _ : state) {
        echo.process(left, right);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(EchoPiece);

}  // namespace
