// Exclusive output's conversion of one device period (128 frames of stereo,
// with the volume ramp moving) into each device format, 16-bit with dither.
// Goal: a 128-frame period in at most 1 µs in every format (us_per_period),
// frames_per_us the same as a rate.
//
// The soak (not run in CI, about 10 minutes): inside scripts/services, with a
// load generator on every other core (for example `stress-ng --cpu N` or N
// busy loops pinned with taskset), run
//   TARNVIK_SOAK_S=600 build/tests/tarnvik_services_tests --gtest_filter='ExclusiveSoak*'
// It plays on the JACK dummy server at 128-frame periods and reports the
// dropouts, which must stay 0.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/player/exclusive_format.hpp"

namespace {

using namespace tarnvik::exclusive;

void BM_Convert(benchmark::State& state) {
    const auto format = static_cast<FormatIndex>(state.range(0));
    constexpr std::size_t FRAMES = 128;
    std::vector<float> samples(2 * FRAMES);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.8f * static_cast<float>(std::sin(0.01 * i));
    std::vector<std::byte> out(samples.size() * FORMATS[format].bytes);
    Dither dither;
    float gain = 0.5f;
    for (auto _ : state) {
        const float next = gain == 0.5f ? 0.75f : 0.5f;  // the ramp moves in every period
        convert(format, samples, gain, next, dither, out);
        gain = next;
        benchmark::DoNotOptimize(out.data());
    }
    const double periods = static_cast<double>(state.iterations());
    state.counters["us_per_period"] =
        benchmark::Counter(periods * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames_per_us"] = benchmark::Counter(periods * FRAMES * 1e-6, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(FORMATS[format].name));
}
BENCHMARK(BM_Convert)->DenseRange(0, 4);

}  // namespace
