// Engine builds and live edits of the slots: the time a slot build takes on
// its worker (the engine recipe and the mixer's preparation) for each engine
// at 48 kHz, and what a live retune costs the render thread: the closure that
// calls the mixer's retune of a slot with the new parameters.
// Goal: a tonewheel registration retune within 100 us (a 128-frame piece is 2.67 ms).
#include <memory>

#include <benchmark/benchmark.h>

#include "tarnvik/recipe.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/pipe.hpp"

namespace {

using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

constexpr double RATE = 48000.0;

Params engine_sound(double engine) {
    Params p;
    (void)p.set("engine", engine);
    if (engine == 2.0) {
        (void)p.set("pipe_gt_principal8", 1.0);
        (void)p.set("pipe_gt_octave4", 1.0);
    }
    return p;
}

// One slot build as the worker does it: 0 synthesizer, 1 tonewheel, 2 pipe organ.
// The pipe organ's tables are shared per rate: after the first build they exist.
void SlotBuild(benchmark::State& state) {
    const Params params = engine_sound(static_cast<double>(state.range(0)));
    const tarnvik::EngineSpec spec{};
    for (auto _ : state) {
        auto engine = spec.build(params, RATE);
        if (!engine) {
            state.SkipWithError(engine.error().c_str());
            return;
        }
        auto ready = LayerMix::prepare(std::move(*engine));
        benchmark::DoNotOptimize(ready.get());
    }
}
BENCHMARK(SlotBuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// The retune closure's work on the render thread: two registrations in turn.
void RetuneOnRenderThread(benchmark::State& state) {
    const double engine_kind = static_cast<double>(state.range(0));
    Params a = engine_sound(engine_kind);
    Params b = a;
    if (engine_kind == 1.0) {
        (void)b.set("upper_4", 8.0);
        (void)b.set("upper_223", 0.0);
    } else {
        (void)b.set("pipe_gt_trumpet8", 1.0);
        tarnvik_core::stream::pipe::ready_for_retune(b, RATE);  // sent from the window thread first
    }
    LayerMix mix(RATE);
    auto engine = tarnvik::EngineSpec{}.build(a, RATE);
    if (!engine) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    mix.set(0, std::move(*engine), LayerSettings{});
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mix.retune(0, flip ? a : b));
        flip = !flip;
    }
}
BENCHMARK(RetuneOnRenderThread)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
