// The preset list with 500 user presets: building the list box's rows (every
// file read through the bounded preset reader for its description), and one
// availability check of Previous and Next (the order and two steps in it).
// Goals: the list within 50 ms; one availability check within 5 ms.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/product.hpp"

namespace {

namespace fs = std::filesystem;

// A data home with `count` user presets, every fifth of them layered.
struct Home {
    explicit Home(int count) {
        tarnvik::product::set(tarnvik::product::ORGAN);
        char pattern[] = "/tmp/presets-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        fs::create_directories(folder / "presets");
        for (int i = 0; i < count; ++i) {
            std::ofstream file(folder / "presets" / ("Preset " + std::to_string(i) + ".json"));
            if (i % 5 == 0) {
                file << R"({"layers": [{"slot": "A", "params": {"gain": -3, "upper_8": 6}},)"
                     << R"( {"slot": "B", "level": -6, "params": {"engine": 2, "pipe_gt_principal8": 1}}]})";
            } else {
                file << R"({"params": {"engine": 1, "upper_8": 8, "upper_4": 6, "perc": 1, "gain": -)" << i % 12
                     << "}}";
            }
        }
    }
    ~Home() { fs::remove_all(folder); }
    fs::path folder;
};

void PresetList(benchmark::State& state) {
    Home home(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tarnvik::live::preset_rows(home.folder));
}
BENCHMARK(PresetList)->Arg(500)->Unit(benchmark::kMillisecond);

void AvailabilityCheck(benchmark::State& state) {
    Home home(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto order = tarnvik::live::preset_entries(home.folder);
        benchmark::DoNotOptimize(tarnvik::live::step_in(order, std::nullopt, "Preset 250", false));
        benchmark::DoNotOptimize(tarnvik::live::step_in(order, std::nullopt, "Preset 250", true));
    }
}
BENCHMARK(AvailabilityCheck)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
