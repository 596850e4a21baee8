// Opening a MIDI file in the live state on the window thread: the bounded
// read, parsing, the 600-bin activity picture, the MIDI-out song and the
// stopped transport, for a file of 100,000 events (50,000 notes over about 40
// minutes, with the sustain pedal every few bars). Goal: within 100 ms.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/product.hpp"

namespace {

namespace fs = std::filesystem;
using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// Exactly this many events are kept: the loop below stops at 100,000 or one above, and the resize
// trims the extra.
constexpr int EVENTS = 100000;

std::vector<Event> song() {
    std::vector<Event> events;
    double t = 0.0;
    // After the first event, each pass adds a note-on/note-off pair, so the count stays odd and
    // the last pass ends at 100,001.
    while (static_cast<int>(events.size()) < EVENTS) {
        const auto n = events.size();
        // Keys cycle through 36–95 and velocities through 40–119, on channels 0–3.
        const auto key = static_cast<std::uint8_t>(36 + (n * 7) % 60);
        if (n % 64 == 0) {
            events.push_back({EventKind::Sustain{static_cast<std::uint8_t>((n / 64) % 2 ? 0 : 127)}, t, 0});
            continue;
        }
        events.push_back({EventKind::NoteOn{key, static_cast<std::uint8_t>(40 + n % 80)}, t, static_cast<std::uint8_t>(n % 4)});
        // Each note is released 0.3 s after it starts, while starts are 0.05 s apart, so offs land
        // among later ons.
        events.push_back({EventKind::NoteOff{key}, t + 0.3, static_cast<std::uint8_t>(n % 4)});
        t += 0.05;
    }
    events.resize(EVENTS);
    // The stable sort orders events by time and keeps their push order when times are equal.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return events;
}

void LoadFile(benchmark::State& state) {
    tarnvik::product::set(tarnvik::product::ORGAN);
    char pattern[] = "/tmp/file-bench-XXXXXX";
    // mkdtemp fills in the X's of `pattern` in place and returns it as the new folder's path.
    const fs::path folder = ::mkdtemp(pattern);
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::unsetenv("TARNVIK_TAP_WAV");
    const fs::path path = folder / "long.mid";
    {
        const std::vector<std::uint8_t> bytes = tarnvik_core::midi::to_smf(song());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    tarnvik::live::LiveArgs options;
    options.silent = true;
    options.osc_in = 0;
    options.settings = folder / "settings.json";
    auto app = tarnvik::live::App::open(options);
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
    // Each iteration loads the same file into the same live state.
    for (auto _ : state) {
        (*app)->file().load_file(path, false);
        benchmark::DoNotOptimize((*app)->file().loaded());
    }
    if ((*app)->file().loaded() == nullptr) state.SkipWithError((*app)->status().c_str());
    // The live state is dropped before its folder is removed.
    app->reset();
    fs::remove_all(folder);
}
BENCHMARK(LoadFile)->Unit(benchmark::kMillisecond);

}  // namespace
