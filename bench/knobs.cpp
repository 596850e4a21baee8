// The knob catalogue as the window uses it every frame: the visible knobs of
// the whole view, and for each its label, its value text and its slider position.
#include <benchmark/benchmark.h>

#include "tarnvik/live/knobs.hpp"
#include "tarnvik/live/label.hpp"
#include "tarnvik_core/params.hpp"

namespace {

using tarnvik_core::params::Params;

Params sound_for(double engine) {
    Params sound;
    (void)sound.set("engine", engine);
    return sound;
}

// One frame of the all-settings view: every visible knob drawn once.
void one_frame(benchmark::State& state) {
    const Params sound = sound_for(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        const auto names = tarnvik::live::visible_knobs(sound, tarnvik::live::SLIDERS_ALL);
        for (std::string_view name : names) {
            benchmark::DoNotOptimize(tarnvik::live::label(name));
            benchmark::DoNotOptimize(tarnvik::live::fmt_knob(sound.get(name), tarnvik::live::known_row(name)));
            benchmark::DoNotOptimize(tarnvik::live::knob_frac(name, sound.get(name)));
        }
    }
}
BENCHMARK(one_frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The visible list alone, which the panels ask for once per row drawn.
void visible_list(benchmark::State& state) {
    const Params sound = sound_for(0);
    for (auto _ : state) benchmark::DoNotOptimize(tarnvik::live::visible_knobs(sound, tarnvik::live::SLIDERS_ALL));
}
BENCHMARK(visible_list)->Unit(benchmark::kMicrosecond);

}  // namespace
