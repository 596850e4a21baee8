/*
 * Levels a stereo sound held in memory and fades its ending. level_to_at_most measures the sound,
 * then lets passes::steer call run_pass with a gain and limiter ceiling; each pass refills one
 * shared Buffers and returns the limiter's figures and the measured result. passes::outcome then
 * turns the last pass into a Levelled and an optional trim, which is applied before the last
 * pass's samples replace the caller's vectors. FileLevel::apply picks this path, a plain peak
 * scale or a measurement only, and each returns one report line built by the text helpers here.
 */
#include "tarnvik_core/loudness_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include <fmt/format.h>

#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/loudness_passes.hpp"
#include "tarnvik_core/numbers.hpp"

// Sections: [section] report texts · [section] levelling · [section] choices · [section] ending

namespace tarnvik_core::loudness {
namespace {

// [section] report texts

// A number with a fixed count of decimals, optionally with its sign always
// shown; infinities print as "inf", "-inf" or "+inf" and not-a-number as "NaN".
std::string fixed(double value, int decimals, bool sign = false) {
    // Checked first because fmt would print a NaN as "nan".
    if (std::isnan(value)) return "NaN";
    return sign ? fmt::format("{:+.{}f}", value, decimals) : fmt::format("{:.{}f}", value, decimals);
}

std::string limiter_part(double limiter_db, double limiter_share) {
    // Anything under 0.05 dB would print as 0.0 at one decimal, so it is reported as no limiting
    // at all.
    if (limiter_db < 0.05) return "no limiting";
    return "limiter up to " + fixed(limiter_db, 1) + " dB, at work " + fixed(100.0 * limiter_share, 0) +
           "% of the time";
}

// [section] levelling

using passes::CHUNK_FRAMES;
using passes::DEFAULT_MOST_LIMITING_DB;
using passes::FILE_CEILING_DB;
using passes::linear;
using passes::Pass;
using passes::WORKING_BELOW;

// One pass's samples: both channels with L frames of room in front (the
// limiter's delay) and after (the silence that pushes the last frames out).
// Kept from pass to pass, so that a levelling allocates them once.
struct Buffers {
    std::vector<float> left, right;
    std::size_t lookahead = 0;
    std::size_t left_frames = 0, right_frames = 0;

    // The samples of the pass, lined up with the input and of its lengths.
    std::span<float> result_left() { return std::span(left).subspan(lookahead, left_frames); }
    std::span<float> result_right() { return std::span(right).subspan(lookahead, right_frames); }
};

// The given samples at `gain_db` through a fresh plain limiter at `ceiling_db`,
// into `out`: L frames of silence push the last frames out of the look-ahead,
// and the first L frames (the delay) are left out of the result.
Pass run_pass(std::span<const float> left, std::span<const float> right, double rate_hz, double gain_db,
              double ceiling_db, Buffers& out) {
    Limiter limiter = Limiter::with_ceiling(rate_hz, linear(ceiling_db));
    const std::size_t lookahead = limiter.lookahead_frames();
    // The longer channel sets the length: with 1000 and 900 frames and a 64-frame look-ahead both
    // buffers get 1064 frames.
    const std::size_t frames = std::max(left.size(), right.size()) + lookahead;
    out.lookahead = lookahead;
    out.left_frames = left.size();
    out.right_frames = right.size();
    out.left.resize(frames);
    out.right.resize(frames);
    // The copy's end is where the zeros start, so the shorter channel gets its padding up to the
    // common length. Every pass refills the reused buffers completely, so nothing is left over
    // from an earlier pass.
    std::fill(std::copy(left.begin(), left.end(), out.left.begin()), out.left.end(), 0.0f);
    std::fill(std::copy(right.begin(), right.end(), out.right.begin()), out.right.end(), 0.0f);

    Pass pass;
    pass.gain_db = gain_db;
    const float gain = linear(gain_db);
    // The last chunk may be shorter than CHUNK_FRAMES; every chunk, short or not, counts once in
    // `chunks`, which gives the share reported as limiter_share.
    for (std::size_t i = 0; i < frames; i += CHUNK_FRAMES) {
        const std::size_t n = std::min(CHUNK_FRAMES, frames - i);
        const float smallest =
            limiter.process(std::span(out.left).subspan(i, n), std::span(out.right).subspan(i, n), gain, gain);
        pass.smallest_gain = std::min(pass.smallest_gain, smallest);
        if (smallest < WORKING_BELOW) ++pass.limited_chunks;
        ++pass.chunks;
    }
    // Only the delayed window that lines up with the input is measured, so the look-ahead's
    // leading frames do not count.
    const Levels levels = measure(out.result_left(), out.result_right(), rate_hz);
    pass.lufs = levels.lufs;
    pass.true_peak = levels.true_peak_db;
    return pass;
}

void scale(std::span<float> x, float factor) {
    for (float& v : x) v *= factor;
}

}  // namespace

std::string Levelled::says() const {
    return fixed(lufs, 1) + " LUFS, true peak " + fixed(true_peak, 1, true) + " dB (" + fixed(gain_db, 1, true) +
           " dB from " + fixed(from_lufs, 1) + " LUFS; " + limiter_part(limiter_db, limiter_share) + ")" +
           (capped ? " (as loud as it goes with its peaks held to the limiter's most)" : "");
}

std::optional<Levelled> level_to_at_most(std::vector<float>& left, std::vector<float>& right, double rate_hz,
                                         double target_lufs, double ceiling_db, double most_limiting_db) {
    const Levels before = measure(left, right, rate_hz);
    const double from_lufs = before.lufs;
    // Returns before any buffer is filled, so silent or too-short input stays exactly as it was.
    if (!std::isfinite(from_lufs)) return std::nullopt;

    Buffers buffers;
    // Each pass overwrites `buffers`, so after steering they hold the last pass, the same pass
    // that outcome describes.
    const std::optional<passes::Steered> steered =
        passes::steer(from_lufs, before.true_peak_db, target_lufs, ceiling_db, most_limiting_db,
                      [&](double gain_db, double limiter_ceiling_db) -> std::optional<Pass> {
                          return run_pass(left, right, rate_hz, gain_db, limiter_ceiling_db, buffers);
                      });
    std::optional<float> trim;
    // The closure always returns a pass, so steer always has a result here.
    const Levelled result = passes::outcome(from_lufs, *steered, ceiling_db, trim);
    // A trim is set when the last pass's true peak is still over the ceiling: a peak of -0.7 dB
    // against -1 dB scales by 10^(-0.3/20), about 0.966.
    if (trim) {
        scale(buffers.result_left(), *trim);
        scale(buffers.result_right(), *trim);
    }
    const auto kept_left = buffers.result_left(), kept_right = buffers.result_right();
    // Each vector takes its own channel's length from the result span, so unequal lengths survive
    // levelling.
    left.assign(kept_left.begin(), kept_left.end());
    right.assign(kept_right.begin(), kept_right.end());
    return result;
}

std::optional<Levelled> level_to(std::vector<float>& left, std::vector<float>& right, double rate_hz,
                                 double target_lufs, double ceiling_db) {
    return level_to_at_most(left, right, rate_hz, target_lufs, ceiling_db, DEFAULT_MOST_LIMITING_DB);
}

std::string passes::peak_line(double lufs_after, double gain_db) {
    return fixed(lufs_after, 1) + " LUFS, true peak " + fixed(FILE_CEILING_DB, 1, true) + " dB (" +
           fixed(gain_db, 1, true) + " dB, no limiting)";
}

std::string passes::engine_line(double lufs, double true_peak) {
    return fixed(lufs, 1) + " LUFS, true peak " + fixed(true_peak, 1, true) + " dB, at its own level" +
           (true_peak > 0.0 ? " CLIPPED: lower the levels (gain, or the layers')" : "");
}

// [section] choices

const std::array<FileLevelChoice, 5> FILE_LEVELS = {{
    {FileLevel::at_lufs(-14.0), "-14 LUFS",
     "the first choice: the loudness Spotify, YouTube, Amazon and Tidal play at; the limiter holds the peaks"},
    {FileLevel::at_lufs(-16.0), "-16 LUFS", "a little under it (Apple's level): the limiter has less to do"},
    {FileLevel::at_lufs(-18.0), "-18 LUFS",
     "quieter still, with room for the loud passages, so the limiter seldom has anything to do"},
    {FileLevel::peak(), "peak -1 dB",
     "as loud as it goes with nothing limited: every strike as played, but quieter than other music"},
    {FileLevel::engine(), "engine level", "nothing done: as the engine gives it (quiet, with much room over it)"},
}};

std::string_view FileLevel::name() const {
    switch (kind) {
        case Kind::Lufs:
            // The match is on exact equality: -16.0 finds its name, while -15.5 falls through to
            // "custom".
            for (const auto& choice : FILE_LEVELS) {
                if (choice.level.kind == Kind::Lufs && choice.level.lufs == lufs) return choice.name;
            }
            return "custom";
        case Kind::Peak:
            return "peak -1 dB";
        case Kind::Engine:
            return "engine level";
    }
    // Reached only by a kind value outside the three enumerators.
    return "custom";
}

std::string FileLevel::apply(std::vector<float>& left, std::vector<float>& right, double rate_hz) const {
    switch (kind) {
        case Kind::Lufs: {
            const auto levelled =
                level_to_at_most(left, right, rate_hz, lufs, FILE_CEILING_DB, DEFAULT_MOST_LIMITING_DB);
            return levelled ? levelled->says() : "silence";
        }
        case Kind::Peak: {
            // Gain puts the highest true peak at FILE_CEILING_DB: a peak of -7.3 dB gives +6.3 dB.
            // A non-finite peak means nothing to measure, and the samples are left as they are.
            const double peak = true_peak_db(left, right);
            if (!std::isfinite(peak)) return "silence";
            const double gain_db = FILE_CEILING_DB - peak;
            scale(left, linear(gain_db));
            scale(right, linear(gain_db));
            // Loudness is measured after scaling, so the line reports the level the file now has.
            return passes::peak_line(integrated(left, right, rate_hz), gain_db);
        }
        case Kind::Engine: {
            const Levels levels = measure(left, right, rate_hz);
            return passes::engine_line(levels.lufs, levels.true_peak_db);
        }
    }
    return "silence";
}

// [section] ending

std::string_view name(FileEnding ending) { return ending == FileEnding::RingOut ? "ring out" : "fade out"; }

bool fade_out_if_sounding(std::span<float> left, std::span<float> right, double rate_hz, double fade_s) {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return false;

    // The checked tail is 100 ms, capped at the sound's length: 4800 frames at 48000 Hz, or all
    // 3000 frames of a 3000-frame sound.
    const std::size_t tail = std::min(numbers::saturate<std::size_t>(std::floor(0.1 * rate_hz)), n);
    auto sounds = [](float v) { return !(std::fabs(v) < 0.0001f); };  // NaN sounds
    bool sounding = false;
    for (std::size_t i = n - tail; i < n && !sounding; ++i) sounding = sounds(left[i]) || sounds(right[i]);
    if (!sounding) return false;

    // At least one frame and at most the whole sound: 4 s at 48000 Hz fades the last 192000
    // frames.
    const std::size_t m = std::max<std::size_t>(1, std::min(n, numbers::saturate<std::size_t>(std::floor(rate_hz * fade_s))));
    for (std::size_t k = 1; k <= m; ++k) {
        // Factor for k from 1 to m: k = m gives cos(pi) = -1, so exactly 0. With m = 4, k = 2
        // gives 0.5 and k = 1 gives about 0.854.
        const auto factor = static_cast<float>(
            0.5 * (1.0 + std::cos(static_cast<double>(k) * std::numbers::pi / static_cast<double>(m))));
        // k = 1 lands on frame n - m and k = m on the last frame n - 1, so the fade ends on the
        // final frame.
        left[n - m + k - 1] *= factor;
        right[n - m + k - 1] *= factor;
    }
    return true;
}

}  // namespace tarnvik_core::loudness
