// The device pull per buffer: 128, 480 and 1024 frames to 2 and 6 channels,
// with the mute ramp moving and the tap on; the ring's refill and the tap's
// drain (a copy each) are inside the measured time.
// The goal is at most 1 ns per output sample (the ns_per_sample counter).
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/player/device_pull.hpp"

namespace {

using namespace tarnvik::player;

void BM_DevicePull(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    RenderLink out;
    out.ring = std::make_shared<SampleRing>(4 * frames);
    out.wake = std::make_shared<tarnvik::platform::Wake>();
    out.clock = std::make_shared<Clock>();
    out.clock->start = std::chrono::steady_clock::now();
    out.stats = std::make_shared<Stats>();
    auto tap = std::make_shared<SampleRing>(4 * frames);
    PullData pull(out, tap, 48000.0);
    const std::vector<float> rendered(2 * frames, 0.25f);
    std::vector<float> buffer(frames * channels);
    std::vector<float> tapped(2 * frames);
    std::size_t pulls = 0;
    for (auto _ : state) {
        // The render thread's refill and the tap writer's drain are measured too (two copies).
        out.ring->write(rendered);
        tap->read(tapped);
        out.stats->muted.store(++pulls % 2 == 0, std::memory_order_relaxed);  // the ramp moves in every pull
        device_pull(pull, buffer, channels);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * frames * channels),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DevicePull)->ArgsProduct({{128, 480, 1024}, {2, 6}});

}  // namespace
