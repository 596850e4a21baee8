// The compare player: what loading a piece and playing it cost.
//
// - Loading a piece of four 5-minute 24-bit FLAC versions at 48 kHz (decoding,
//   the A-weighted level, matching, the overviews), beside `flac -d -c` of the
//   same files (its wall time, printed once), and the peak memory of the load
//   beside the decoded versions' size.
// - `a_weighted_db` at 2^20 frames, at the prime 1048573 and at 2^20 + 1 (chunks).
// - The clip engine per 1024-frame block at 48 kHz, as a share of real time.
// Goals: load ≤ 1.5 × flac's decoding; peak ≤ 1.5 × the decoded versions;
// the engine ≤ 0.2 % of real time.
#include <sndfile.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarnvik/clips.hpp"
#include "tarnvik/compare/versions.hpp"
#include "tarnvik_core/random.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tarnvik;

constexpr double RATE = 48000.0;
constexpr std::size_t MINUTES_5 = 5 * 60 * 48000;

std::vector<float> bench_noise(std::size_t frames, std::uint64_t seed, float level) {
    std::vector<float> out(frames);
    tarnvik_core::random::SplitMix64 rng{seed};
    for (float& v : out) v = static_cast<float>((2.0 * rng.uniform() - 1.0) * level);
    return out;
}

// Four 5-minute 24-bit FLAC versions, written once into the temporary folder.
const compare::Set& four_versions() {
    static const compare::Set set = [] {
        const fs::path folder = fs::temp_directory_path() / ("bench-compare-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        compare::Set made{"piece", {}, std::nullopt};
        for (int k = 0; k < 4; ++k) {
            const fs::path path = folder / ("piece_1_" + std::to_string(k) + ".flac");
            SF_INFO info{};
            info.samplerate = 48000;
            info.channels = 2;
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
            SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
            const auto mono = bench_noise(MINUTES_5, 7 + static_cast<std::uint64_t>(k), 0.1f + 0.05f * static_cast<float>(k));
            std::vector<float> both(mono.size() * 2);
            for (std::size_t i = 0; i < mono.size(); ++i) both[2 * i] = both[2 * i + 1] = mono[i];
            sf_writef_float(file, both.data(), static_cast<sf_count_t>(mono.size()));
            sf_close(file);
            made.versions.push_back({"1 " + std::to_string(k), path});
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("bench-compare-" + std::to_string(::getpid())), ignored);
        });
        return made;
    }();
    return set;
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// Runs first, so that the process's peak is the load's own.
void BM_LoadFourFiveMinuteVersions(benchmark::State& state) {
    const compare::Set& set = four_versions();
    double flac_s = 0.0;
    {
        std::string line = "flac -s -d -c";
        for (const auto& v : set.versions) line += " " + v.file.string();
        line += " >/dev/null";
        const auto began = std::chrono::steady_clock::now();
        if (std::system(line.c_str()) != 0) state.SkipWithError("flac did not decode");
        flac_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    const long before = peak_kib();
    for (auto _ : state) {
        auto loaded = compare::load(set, RATE, true);
        if (!loaded) state.SkipWithError(loaded.error().c_str());
        benchmark::DoNotOptimize(loaded);
    }
    const double decoded_mib = 4.0 * MINUTES_5 * 2 * 4 / 1048576.0;
    state.counters["flac_s"] = flac_s;
    state.counters["decoded_MiB"] = decoded_mib;
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_LoadFourFiveMinuteVersions)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_AWeightedDb(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto left = bench_noise(frames, 1, 0.3f);
    const auto right = bench_noise(frames, 2, 0.3f);
    for (auto _ : state) benchmark::DoNotOptimize(clips::a_weighted_db(left, right, RATE));
}
BENCHMARK(BM_AWeightedDb)->Arg(1 << 20)->Arg(1048573)->Arg((1 << 20) + 1)->Unit(benchmark::kMillisecond);

void BM_ClipEngineBlock(benchmark::State& state) {
    std::vector<clips::Clip> versions;
    for (std::uint64_t k = 0; k < 4; ++k) {
        const auto sound = bench_noise(48000 * 30, k, 0.2f);
        versions.push_back({sound, sound});
    }
    clips::ClipControl control;
    control.length = 48000 * 30;
    control.tail = 24000;
    clips::ClipEngine engine(std::move(versions), control);
    std::vector<float> left(1024), right(1024);
    std::size_t block = 0;
    for (auto _ : state) {
        if (++block % 50 == 0) control.version->store(block / 50 % 4);  // a switch every ~1 s
        engine.process(left, right);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["share_of_real_time"] =
        benchmark::Counter(1024.0 / RATE, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClipEngineBlock);

}  // namespace
