// Building the Open MIDI file list when the companion's song archive beside
// the data home holds 10,000 MIDI files (in year and month folders, with a
// text file beside every tenth song): the walk, the sort by time and the rows.
// Goal: within 50 ms.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnvik/live/midi_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int SONGS = 10000;

struct Archive {
    fs::path root;
    fs::path home;
    Archive() {
        char pattern[] = "/tmp/bench-midi-list-XXXXXX";
        root = ::mkdtemp(pattern);
        home = root / "home";
        fs::create_directories(home / "tests" / "listen");
        const fs::path archive = root / "scribbane" / "midi_archive";
        for (int i = 0; i < SONGS; ++i) {
            const fs::path folder = archive / std::to_string(2015 + i / 1000) / std::to_string(1 + (i / 100) % 10);
            if (i % 100 == 0) fs::create_directories(folder);
            std::ofstream(folder / ("song " + std::to_string(i) + ".mid")) << "MThd";
            if (i % 10 == 0) std::ofstream(folder / ("notes " + std::to_string(i) + ".txt")) << "notes";
        }
    }
    ~Archive() { fs::remove_all(root); }
};

void BM_MidiFileListOfALargeArchive(benchmark::State& state) {
    static const Archive archive;
    for (auto _ : state) {
        auto list = tarnvik::live::midi_file_list(archive.home);
        benchmark::DoNotOptimize(list);
        if (list.rows.size() != 1 + tarnvik::live::NEWEST_FILES) state.SkipWithError("the list is not as built");
    }
}
BENCHMARK(BM_MidiFileListOfALargeArchive)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
