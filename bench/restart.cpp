// The silence a restart of the player leaves: from the call that changes the
// delay (or the output) to the moment the first rebuilt engine can be heard,
// that is until the new player's mixer holds it, plus the new player's lead.
// The starting preset plays; under scripts/services the output is the sound
// server's null sink, elsewhere the silent output.
// Goal: within 300 ms for a delay change.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "support/scratch_home.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/player/player.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik::live::App;
using tarnvik::live::LiveArgs;
using tarnvik::player::OutputMode;


bool on_services() { return std::getenv("TARNVIK_SERVICES") != nullptr; }

std::unique_ptr<App> started(const ScratchHome& scratch) {
    LiveArgs options = scratch.args();
    options.silent = !on_services();
    auto app = App::open(options);
    if (!app) return nullptr;
    return std::move(*app);
}

// Ticks as a busy window would until every engine build is in.
void until_built(App& app) {
    do {
        app.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (app.sound().builds().building());
}

// Times `change` to the first rebuilt engine, plus the new player's lead.
template <class Change>
void silence(benchmark::State& state, Change change) {
    ScratchHome scratch("restart-bench");
    auto app = started(scratch);
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    until_built(*app);
    int round = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        change(*app, round++);
        until_built(*app);
        const double built_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const tarnvik::player::Player& playing = app->output().player();
        state.SetIterationTime(built_s + static_cast<double>(playing.lead) / playing.clock->rate);
    }
    state.SetLabel(on_services() ? "null sink" : "silent output");
}

void DelayChangeToFirstSound(benchmark::State& state) {
    silence(state, [](App& app, int round) { app.output().set_delay(round % 2 == 0 ? 0.03 : 0.02); });
}
BENCHMARK(DelayChangeToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Another output mode: the path a change of output takes, between two outputs
// that need no card (the card's own opening is measured with the exclusive output).
void OutputChangeToFirstSound(benchmark::State& state) {
    silence(state, [](App& app, int round) {
        const OutputMode other = round % 2 == 0 ? OutputMode::Silent : OutputMode::Shared;
        (void)app.output().restart(app.output().delay_s(), on_services() ? other : OutputMode::Silent, 0);
    });
}
BENCHMARK(OutputChangeToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
