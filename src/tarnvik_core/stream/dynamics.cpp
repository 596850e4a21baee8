// Velocity dynamics: measuring a sound's level at each velocity, and keeping
// the curves in memory and on disk.
//
// Sections: [section] keeping · [section] measuring
#include "tarnvik_core/stream/dynamics.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/kept.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/factory.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik_core::stream::dynamics {
namespace {

// [section] keeping

constexpr std::size_t MEMORY_ENTRIES = 64;

// The process-wide memory cache; made on first use and never destroyed, so a
// thread still asking while the process ends finds it whole.
struct Kept {
    // Guards only the map; `levels` takes it just for the lookup and for the insert, never while
    // reading the disk cache or measuring.
    std::mutex lock;
    // Key text to curve. Entries are shared pointers, so a caller keeps its curve when the map is
    // later emptied.
    std::map<std::string, std::shared_ptr<const Levels>> curves;
};
// The pointer is a function-local static, so it is made once even when several threads call this
// first; it is never deleted.
Kept& kept_levels() {
    static Kept* const kept = new Kept;
    return *kept;
}

// Copies the values and puts every row in `DYNAMICS_RESET_ROWS` back to its spec default, so
// sounds that differ only in those rows share one key and one curve. A row name missing from the
// table ends the program.
params::Params reset_copy(const params::Params& params) {
    params::Params copy = params;
    for (std::string_view name : params::DYNAMICS_RESET_ROWS) {
        const std::optional<std::size_t> row = params::Params::index(name);
        if (!row) fatal(fmt::format("unknown param {}", name));
        (void)copy.set(name, params::SPECS[*row].default_value);  // a refusal leaves the value
    }
    return copy;
}

// [section] measuring

// The level of each measured velocity on one key, in dB.
std::array<double, 9> measure_key(const params::Params& params, int key, double rate,
                                  render::QualityLevel quality, std::uint64_t seed) {
    // Note i starts at i × 0.8 s and ends 0.45 s later; for example index 2 (velocity 24) sounds
    // from 1.6 s to 2.05 s. The 0.8 s spacing keeps each note's 600 ms search span clear of the
    // next note-on.
    std::vector<midi::Event> events;
    for (std::size_t i = 0; i < VELOCITIES.size(); ++i) {
        const double at = static_cast<double>(i) * 0.8;
        const auto k = static_cast<std::uint8_t>(key);
        events.push_back({midi::EventKind::NoteOn{k, static_cast<std::uint8_t>(VELOCITIES[i])}, at, 0});
        events.push_back({midi::EventKind::NoteOff{k}, at + 0.45, 0});
    }
    // Each key's thread builds an engine of its own, so the three measurements share no engine
    // state.
    std::unique_ptr<Engine> engine = build(params, rate, quality, seed);
    (void)engine->take_room();  // measured dry
    const Stereo sound = render_offline_timed(*engine, events, rate, 0.6, nullptr);

    const std::vector<double> power = loudness::k_weighted_power(sound.left, sound.right, rate);
    // Prefix sums: sums[k] is the total of the first k power values, so the mean over any window
    // costs one subtraction.
    std::vector<double> sums(power.size() + 1, 0.0);
    for (std::size_t k = 0; k < power.size(); ++k) sums[k + 1] = sums[k] + power[k];

    // Each note's loudest 400 ms, looked for in 10 ms steps within its first 600 ms.
    const std::size_t length = power.size();
    // At 48000 Hz: a window of 19200 frames, a hop of 480 and a span of 28800. The hop is at least
    // 1 so the search always advances.
    const auto window = numbers::saturate<std::size_t>(0.4 * rate);
    const std::size_t hop = std::max<std::size_t>(numbers::saturate<std::size_t>(0.01 * rate), 1);
    const auto span = numbers::saturate<std::size_t>(0.6 * rate);
    std::array<double, 9> levels{};
    for (std::size_t i = 0; i < VELOCITIES.size(); ++i) {
        // The note's start frame. The span is cut at the end of the sound, and a note with no room
        // left for a whole window is given -300 dB.
        const auto b = numbers::saturate<std::size_t>(static_cast<double>(i) * 0.8 * rate);
        const std::size_t e = std::min(length, b + span);
        if (b + window > e) {
            levels[i] = -300.0;
            continue;
        }
        double loudest = 0.0;
        // Slides the window from the note-on in hop steps while the whole window still lies inside
        // the span.
        for (std::size_t s = b; s + window <= e; s += hop)
            loudest = std::max(loudest, (sums[s + window] - sums[s]) / static_cast<double>(window));
        // The 1e-30 floor turns silence into -300 dB and keeps the logarithm away from 0.
        levels[i] = 10.0 * std::log10(std::max(loudest, 1e-30));
    }
    return levels;
}

}  // namespace

// Joins the reset values' text, the rate, the quality name and the seed with '|'. Both the memory
// map and the disk cache use this text as their key.
std::string key(const params::Params& params, double rate, render::QualityLevel quality, std::uint64_t seed) {
    return fmt::format("{}|{}|{}|{}", reset_copy(params).text(), numbers::text(rate), render::name(quality), seed);
}

Levels measure(const params::Params& params, double rate, render::QualityLevel quality, std::uint64_t seed) {
    // One row per entry of `KEYS`, one column per entry of `VELOCITIES`. Each thread writes only
    // its own row and flag, so they need no lock.
    std::array<std::array<double, 9>, 3> by_key{};
    std::array<bool, 3> failed{};
    {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < KEYS.size(); ++k)
            threads.emplace_back([&, k] {
                try {
                    by_key[k] = measure_key(params, KEYS[k], rate, quality, seed);
                } catch (...) {
                    failed[k] = true;
                }
            });
        for (std::thread& t : threads) t.join();
    }
    for (bool f : failed)
        if (f) fatal("dynamics: a key's measurement");

    // Each key's levels are made relative to its own velocity 127 and then averaged over the keys.
    // For example, key levels of -30, -28 and -32 dB against top levels of -10, -9 and -11 dB give
    // -20, -19 and -21, so relative[j] = -20. relative[8] is exactly 0.
    std::array<double, 9> relative{};
    for (std::size_t j = 0; j < 9; ++j) {
        double sum = 0.0;
        for (const auto& levels : by_key) sum += levels[j] - levels[8];
        relative[j] = sum / static_cast<double>(by_key.size());
    }
    // Walks down from the top and caps each level at the one above it. For example, relative[7] =
    // +1 becomes 0, so the curve never falls as velocity rises.
    for (std::size_t j = 8; j-- > 0;) relative[j] = std::min(relative[j], relative[j + 1]);

    Levels curve{};
    // v = 1 lands on VELOCITIES[0] with a fraction of 0, so curve[0] equals curve[1].
    curve[0] = relative[0];
    std::size_t j = 0;
    // j only moves forward, and `j + 2 < 9` stops it at segment 108..127, so v = 127 takes
    // relative[8] = 0. For example, v = 30 lies in segment 24..40 (j = 2), giving r2 + (r3 − r2) ×
    // 6/16.
    for (int v = 1; v < 128; ++v) {
        while (j + 2 < VELOCITIES.size() && v >= VELOCITIES[j + 1]) ++j;
        const double from = VELOCITIES[j], to = VELOCITIES[j + 1];
        curve[v] = relative[j] + (relative[j + 1] - relative[j]) * (v - from) / (to - from);
    }
    return curve;
}

std::shared_ptr<const Levels> levels(const params::Params& params, double rate, render::QualityLevel quality,
                                     std::uint64_t seed) {
    // The curve is measured with the reset copy, so it matches the key it is stored under.
    const params::Params copy = reset_copy(params);
    const std::string text = key(copy, rate, quality, seed);
    Kept& kept = kept_levels();
    {
        std::lock_guard hold(kept.lock);
        if (auto found = kept.curves.find(text); found != kept.curves.end()) return found->second;
    }
    std::optional<Levels> curve;
    // A disk entry is used only if `from_bytes` accepts it. Otherwise the curve is measured and
    // the entry is written again.
    if (std::optional<std::vector<std::uint8_t>> stored = kept::read(kept::DYNAMICS, text))
        curve = from_bytes(*stored);
    if (!curve) {
        curve = measure(copy, rate, quality, seed);
        kept::write(kept::DYNAMICS, text, to_bytes(*curve));
    }
    auto shared = std::make_shared<const Levels>(*curve);
    std::lock_guard hold(kept.lock);
    // When 64 curves are held, the whole map is emptied rather than one entry being removed.
    // `insert_or_assign` lets a curve measured twice at the same time replace the earlier copy.
    if (kept.curves.size() >= MEMORY_ENTRIES) kept.curves.clear();
    kept.curves.insert_or_assign(text, shared);
    return shared;
}

}  // namespace tarnvik_core::stream::dynamics
