// The companion's requests: one preset-list answer with 500 and with 10,000
// user presets (the list built, cut to one datagram, encoded and sent, as one
// tick does it), and a 3-minute part rendered with two layers at 48 kHz into a
// WAV file.
// Goals: the list answer within 50 ms, at 10,000 presets too; the part at 30
// times real time or faster.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/scratch_home.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/platform/udp.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik::live::App;

// A scratch home whose data home holds a presets folder.
struct Scratch : ScratchHome {
    Scratch() : ScratchHome("answers-bench") { fs::create_directories(folder / "home" / "presets"); }
    std::unique_ptr<App> open() const {
        tarnvik::live::LiveArgs options = args();
        options.home = folder / "home";
        auto app = App::open(options);
        return app ? std::move(*app) : nullptr;
    }
};

void PresetListAnswer(benchmark::State& state) {
    Scratch scratch;
    for (int i = 0; i < state.range(0); ++i) {
        std::ofstream file(scratch.folder / "home" / "presets" / fmt::format("Preset {}.json", i));
        if (i % 5 == 0)
            file << R"({"layers": [{"slot": "A", "params": {"gain": -3}}, {"slot": "B", "params": {"gain": -6}}]})";
        else
            file << R"({"params": {"gain": -2}})";
    }
    auto app = scratch.open();
    auto listener = tarnvik::platform::udp::Socket::bind_loopback(0);
    if (!app || !listener) {
        state.SkipWithError("no live state or socket");
        return;
    }
    const tarnvik::osc::PresetAsk ask{.name = std::nullopt, .force = false, .from = {0x7F000001, *listener->local_port()}};
    std::vector<std::uint8_t> drain(65536);
    tarnvik::platform::udp::Address from;
    for (auto _ : state) {
        app->osc().presets_answer(ask);
        state.PauseTiming();
        while (listener->receive(drain, from)) {}
        state.ResumeTiming();
    }
}
BENCHMARK(PresetListAnswer)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);

// Three minutes of chords, two a second, on two layers at 48 kHz.
void PartRenderTwoLayers(benchmark::State& state) {
    Scratch scratch;
    auto app = scratch.open();
    if (!app) {
        state.SkipWithError("no live state");
        return;
    }
    app->sound().bank().toggle_layer(1);
    const fs::path part = scratch.folder / "part.tqevents";
    {
        std::ofstream out(part);
        for (int beat = 0; beat < 360; ++beat) {
            const double at = beat * 0.5;
            for (int key : {48, 55, 60, 64}) {
                const int note = key + (beat % 8);
                out << fmt::format("{} /tq/note_on {} 90\n{} /tq/note_off {}\n", at, note, at + 0.45, note);
            }
        }
    }
    tarnvik::live::PartJob job{
        .ask = {.part = part, .out = scratch.folder / "part.wav", .id = 0, .rate = std::nullopt, .level = std::nullopt, .reply = std::nullopt},
        .heard = app->sound().bank().heard_layers(),
        .touch = std::nullopt,
        .spec = app->sound().bank().engine_spec(),
        .build = tarnvik::live::build_from_spec(),
        .rate_hz = 48000.0,
    };
    tarnvik::base::JobControl control;
    for (auto _ : state) {
        const auto answer = tarnvik::live::render_part(job, control);
        if (answer.kind != "done") state.SkipWithError(answer.text.c_str());
    }
    // Seconds of sound per second of work: the goal is 30 or more.
    state.counters["x_real_time"] =
        benchmark::Counter(180.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PartRenderTwoLayers)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
