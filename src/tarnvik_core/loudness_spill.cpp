#include "tarnvik_core/loudness_spill.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/loudness_passes.hpp"
#include "tarnvik_core/numbers.hpp"

// Sections: [section] reading · [section] ending · [section] levelling · [section] handing out

namespace tarnvik_core::loudness {
namespace {

using passes::Pass;

// [section] reading

// Frames read from a store at once: few calls, little memory.
constexpr std::size_t READ_FRAMES = 16384;
// Blocks handed out, as a render's.
constexpr std::size_t OUT_FRAMES = 1024;

// Reads the whole store in order, handing each window of interleaved frames to
// `take`. False when the store failed.
template <class Take>
bool each_window(Spill& store, std::vector<float>& window, Take take) {
    const std::uint64_t frames = store.frames();
    for (std::uint64_t at = 0; at < frames; at += READ_FRAMES) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(READ_FRAMES, frames - at));
        window.resize(2 * n);
        if (!store.read(at, window)) return false;
        take(std::span<const float>(window));
    }
    return true;
}

// The figures of a sound: its integrated loudness (measured on the first
// read) and its true peak (two or three reads).
struct Measured {
    double lufs = 0.0;
    double true_peak = 0.0;
};

// Measures what is in `store`; with `first_read`, the first read also goes
// there (a pass that wants the sound once more, as it is).
template <class FirstRead>
std::optional<Measured> measure(Spill& store, double rate_hz, std::vector<float>& window, FirstRead first_read) {
    Integrator loudness(rate_hz);
    TruePeakPasses peaks;
    const bool read = each_window(store, window, [&](std::span<const float> stereo) {
        loudness.add_interleaved(stereo);
        peaks.add(stereo);
        first_read(stereo);
    });
    if (!read) return std::nullopt;
    while (peaks.another()) {
        if (!each_window(store, window, [&](std::span<const float> stereo) { peaks.add(stereo); })) return std::nullopt;
    }
    return Measured{loudness.lufs(), peaks.db()};
}

// [section] levelling

// One limiter pass over the sound, as loudness_file.cpp's `run_pass` does it
// on a sound in memory: the sound and L frames of silence after it go through
// a fresh limiter in chunks of 256 frames, and what leaves it after the first
// L frames (its delay) is the pass's sound, written to `scratch`.
std::optional<Pass> spilled_pass(Spill& sound, Spill& scratch, double rate_hz, double gain_db, double ceiling_db,
                                 std::vector<float>& window) {
    Limiter limiter = Limiter::with_ceiling(rate_hz, passes::linear(ceiling_db));
    const std::uint64_t lookahead = limiter.lookahead_frames();
    const std::uint64_t length = sound.frames();
    const std::uint64_t frames = length + lookahead;
    if (!scratch.clear()) return std::nullopt;

    Pass pass;
    pass.gain_db = gain_db;
    const float gain = passes::linear(gain_db);
    std::vector<float> left(passes::CHUNK_FRAMES), right(passes::CHUNK_FRAMES);
    std::vector<float> kept;  // the pass's frames of the window, interleaved
    kept.reserve(2 * READ_FRAMES);
    std::vector<float> lefts, rights;
    Integrator loudness(rate_hz);
    TruePeakPasses peaks;
    // Windows hold whole chunks, so chunk boundaries fall where the in-memory pass has them.
    static_assert(READ_FRAMES % passes::CHUNK_FRAMES == 0);
    for (std::uint64_t at = 0; at < frames; at += READ_FRAMES) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(READ_FRAMES, frames - at));
        const auto present = static_cast<std::size_t>(at < length ? std::min<std::uint64_t>(n, length - at) : 0);
        window.assign(2 * n, 0.0f);
        if (present > 0 && !sound.read(at, std::span<float>(window).first(2 * present))) return std::nullopt;
        kept.clear();
        for (std::size_t c = 0; c < n; c += passes::CHUNK_FRAMES) {
            const std::size_t m = std::min(passes::CHUNK_FRAMES, n - c);
            for (std::size_t f = 0; f < m; ++f) {
                left[f] = window[2 * (c + f)];
                right[f] = window[2 * (c + f) + 1];
            }
            const float smallest = limiter.process(std::span(left).first(m), std::span(right).first(m), gain, gain);
            pass.smallest_gain = std::min(pass.smallest_gain, smallest);
            if (smallest < passes::WORKING_BELOW) ++pass.limited_chunks;
            ++pass.chunks;
            for (std::size_t f = 0; f < m; ++f) {
                const std::uint64_t frame = at + c + f;
                if (frame < lookahead || frame >= lookahead + length) continue;
                kept.push_back(left[f]);
                kept.push_back(right[f]);
            }
        }
        if (kept.empty()) continue;
        const std::span<const float> out(kept);
        loudness.add_interleaved(out);
        peaks.add(out);
        lefts.resize(out.size() / 2);
        rights.resize(out.size() / 2);
        for (std::size_t f = 0; f < lefts.size(); ++f) {
            lefts[f] = out[2 * f];
            rights[f] = out[2 * f + 1];
        }
        if (!scratch.append(lefts, rights)) return std::nullopt;
    }
    pass.lufs = loudness.lufs();
    while (peaks.another()) {
        if (!each_window(scratch, window, [&](std::span<const float> stereo) { peaks.add(stereo); })) return std::nullopt;
    }
    pass.true_peak = peaks.db();
    return pass;
}

void spill_scale(std::span<float> x, float factor) {
    for (float& v : x) v *= factor;
}

}  // namespace

// [section] ending

std::optional<bool> fade_out_spilled(Spill& sound, double rate_hz, double fade_s) {
    const std::uint64_t n = sound.frames();
    if (n == 0) return false;

    const std::uint64_t tail = std::min<std::uint64_t>(numbers::saturate<std::size_t>(std::floor(0.1 * rate_hz)), n);
    std::vector<float> end(2 * static_cast<std::size_t>(tail));
    if (!sound.read(n - tail, end)) return std::nullopt;
    auto sounds = [](float v) { return !(std::fabs(v) < 0.0001f); };  // NaN sounds
    if (std::none_of(end.begin(), end.end(), sounds)) return false;

    const std::uint64_t m = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(n, numbers::saturate<std::size_t>(std::floor(rate_hz * fade_s))));
    std::vector<float> faded(2 * static_cast<std::size_t>(m));
    if (!sound.read(n - m, faded)) return std::nullopt;
    for (std::uint64_t k = 1; k <= m; ++k) {
        const auto factor = static_cast<float>(
            0.5 * (1.0 + std::cos(static_cast<double>(k) * std::numbers::pi / static_cast<double>(m))));
        faded[2 * (k - 1)] *= factor;
        faded[2 * (k - 1) + 1] *= factor;
    }
    if (!sound.write(n - m, faded)) return std::nullopt;
    return true;
}

// [section] levelling

std::optional<SpilledLevel> level_spilled(const FileLevel& level, Spill& sound, Spill& scratch, double rate_hz) {
    std::vector<float> window;
    const std::optional<Measured> before = measure(sound, rate_hz, window, [](std::span<const float>) {});
    if (!before) return std::nullopt;
    SpilledLevel out;
    switch (level.kind) {
        case FileLevel::Kind::Lufs: {
            if (!std::isfinite(before->lufs)) {
                out.says = "silence";
                return out;
            }
            const std::optional<passes::Steered> steered = passes::steer(
                before->lufs, before->true_peak, level.lufs, passes::FILE_CEILING_DB, passes::DEFAULT_MOST_LIMITING_DB,
                [&](double gain_db, double limiter_ceiling_db) {
                    return spilled_pass(sound, scratch, rate_hz, gain_db, limiter_ceiling_db, window);
                });
            if (!steered) return std::nullopt;
            out.says = passes::outcome(before->lufs, *steered, passes::FILE_CEILING_DB, out.factor).says();
            out.in_scratch = true;
            return out;
        }
        case FileLevel::Kind::Peak: {
            if (!std::isfinite(before->true_peak)) {
                out.says = "silence";
                return out;
            }
            const double gain_db = passes::FILE_CEILING_DB - before->true_peak;
            const float factor = passes::linear(gain_db);
            Integrator after(rate_hz);
            const bool read = each_window(sound, window, [&](std::span<const float> stereo) {
                std::vector<float>& scaled = window;  // the window itself, scaled where it lies
                spill_scale(std::span<float>(scaled), factor);
                after.add_interleaved(stereo);
            });
            if (!read) return std::nullopt;
            out.factor = factor;
            out.says = passes::peak_line(after.lufs(), gain_db);
            return out;
        }
        case FileLevel::Kind::Engine:
            out.says = passes::engine_line(before->lufs, before->true_peak);
            return out;
    }
    out.says = "silence";
    return out;
}

// [section] handing out

bool hand_out(const SpilledLevel& level, Spill& sound, Spill& scratch, const LevelledBlocks& out) {
    Spill& from = level.in_scratch ? scratch : sound;
    const std::uint64_t frames = from.frames();
    std::vector<float> stereo(2 * OUT_FRAMES), left(OUT_FRAMES), right(OUT_FRAMES);
    for (std::uint64_t at = 0; at < frames; at += OUT_FRAMES) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(OUT_FRAMES, frames - at));
        if (!from.read(at, std::span<float>(stereo).first(2 * n))) return false;
        for (std::size_t f = 0; f < n; ++f) {
            left[f] = stereo[2 * f];
            right[f] = stereo[2 * f + 1];
        }
        if (level.factor) {
            spill_scale(std::span(left).first(n), *level.factor);
            spill_scale(std::span(right).first(n), *level.factor);
        }
        if (!out(std::span<const float>(left).first(n), std::span<const float>(right).first(n))) return true;
    }
    return true;
}

}  // namespace tarnvik_core::loudness
