// The knob display as the window uses it every frame: the visible knobs of
// the whole view, and for each its label, its value text and its slider position.
#include <benchmark/benchmark.h>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik_core/params.hpp"

namespace {

namespace knob_display = tarnvik::knob_display;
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
        const auto names = knob_display::visible_knobs(sound, knob_display::SLIDERS_ALL);
        for (std::string_view name : names) {
            benchmark::DoNotOptimize(knob_display::label(name));
            benchmark::DoNotOptimize(knob_display::fmt_knob(sound.get(name), knob_display::known_row(name)));
            benchmark::DoNotOptimize(knob_display::knob_frac(name, sound.get(name)));
        }
    }
}
BENCHMARK(one_frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The visible list alone, which the panels ask for once per row drawn.
void visible_list(benchmark::State& state) {
    const Params sound = sound_for(0);
    for (auto _ : state) benchmark::DoNotOptimize(knob_display::visible_knobs(sound, knob_display::SLIDERS_ALL));
}
BENCHMARK(visible_list)->Unit(benchmark::kMicrosecond);

}  // namespace
