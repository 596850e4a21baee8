#include "tarnvik_core/loudness_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include <fmt/format.h>

#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/numbers.hpp"

// Sections: [section] report texts · [section] levelling · [section] choices · [section] ending

namespace tarnvik_core::loudness {
namespace {

// [section] report texts

// A number with a fixed count of decimals, optionally with its sign always
// shown; infinities print as "inf", "-inf" or "+inf" and not-a-number as "NaN".
std::string fixed(double value, int decimals, bool sign = false) {
    if (std::isnan(value)) return "NaN";
    return sign ? fmt::format("{:+.{}f}", value, decimals) : fmt::format("{:.{}f}", value, decimals);
}

std::string limiter_part(double limiter_db, double limiter_share) {
    if (limiter_db < 0.05) return "no limiting";
    return "limiter up to " + fixed(limiter_db, 1) + " dB, at work " + fixed(100.0 * limiter_share, 0) +
           "% of the time";
}

// [section] levelling

constexpr std::size_t CHUNK_FRAMES = 256;
constexpr float WORKING_BELOW = 0.99f;  // a chunk whose smallest gain is under this counts as limited
constexpr int MOST_PASSES = 8;
constexpr double CLOSE_ENOUGH_LU = 0.05;
constexpr double CEILING_MARGIN_DB = 0.02;  // extra lowering of the limiter's ceiling after an overshoot
constexpr double DEFAULT_MOST_LIMITING_DB = 12.0;
constexpr double FILE_CEILING_DB = -1.0;

float linear(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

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

struct Pass {
    double gain_db = 0.0;
    double lufs = 0.0;
    double true_peak = 0.0;
    float smallest_gain = 1.0f;
    std::size_t limited_chunks = 0;
    std::size_t chunks = 0;
};

// The given samples at `gain_db` through a fresh plain limiter at `ceiling_db`,
// into `out`: L frames of silence push the last frames out of the look-ahead,
// and the first L frames (the delay) are left out of the result.
Pass run_pass(std::span<const float> left, std::span<const float> right, double rate_hz, double gain_db,
              double ceiling_db, Buffers& out) {
    Limiter limiter = Limiter::with_ceiling(rate_hz, linear(ceiling_db));
    const std::size_t lookahead = limiter.lookahead_frames();
    const std::size_t frames = std::max(left.size(), right.size()) + lookahead;
    out.lookahead = lookahead;
    out.left_frames = left.size();
    out.right_frames = right.size();
    out.left.resize(frames);
    out.right.resize(frames);
    std::fill(std::copy(left.begin(), left.end(), out.left.begin()), out.left.end(), 0.0f);
    std::fill(std::copy(right.begin(), right.end(), out.right.begin()), out.right.end(), 0.0f);

    Pass pass;
    pass.gain_db = gain_db;
    const float gain = linear(gain_db);
    for (std::size_t i = 0; i < frames; i += CHUNK_FRAMES) {
        const std::size_t n = std::min(CHUNK_FRAMES, frames - i);
        const float smallest =
            limiter.process(std::span(out.left).subspan(i, n), std::span(out.right).subspan(i, n), gain, gain);
        pass.smallest_gain = std::min(pass.smallest_gain, smallest);
        if (smallest < WORKING_BELOW) ++pass.limited_chunks;
        ++pass.chunks;
    }
    pass.lufs = integrated(out.result_left(), out.result_right(), rate_hz);
    pass.true_peak = true_peak_db(out.result_left(), out.result_right());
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
    const double from_lufs = integrated(left, right, rate_hz);
    if (!std::isfinite(from_lufs)) return std::nullopt;

    // The gain that would put the highest true peak at the ceiling, plus the
    // limiting allowed, is as far as the gain may go.
    const double cap = most_limiting_db + (ceiling_db - true_peak_db(left, right));
    const bool capless = std::isnan(cap);
    double gain_db = capless ? target_lufs - from_lufs : std::min(target_lufs - from_lufs, cap);
    double limiter_ceiling_db = ceiling_db;
    bool capped = false;

    Buffers buffers;
    Pass pass;
    double previous_lufs = 0.0, previous_gain_db = 0.0;
    for (int n = 0; n < MOST_PASSES; ++n) {
        pass = run_pass(left, right, rate_hz, gain_db, limiter_ceiling_db, buffers);

        // How much loudness one dB of gain buys: less than 1 where the limiter
        // takes part of it back.
        double slope = 1.0;
        if (n > 0 && std::fabs(gain_db - previous_gain_db) > 0.001) {
            slope = numbers::clamp_number((pass.lufs - previous_lufs) / (gain_db - previous_gain_db), 0.25, 1.0, 1.0);
        }
        const double error = target_lufs - pass.lufs;
        const double over = pass.true_peak - ceiling_db;
        if (std::fabs(error) < CLOSE_ENOUGH_LU && over <= 0.0) break;

        previous_lufs = pass.lufs;
        previous_gain_db = gain_db;
        if (error > 0.0 && gain_db + error > cap) {
            // Out of reach within the limiting allowed.
            capped = true;
            if (over <= 0.0) break;
        } else {
            gain_db += error / slope;
            if (!capless) gain_db = std::min(gain_db, cap);
        }
        // Each overshoot lowers the limiter's ceiling further for the next pass.
        if (over > 0.0) limiter_ceiling_db -= over + CEILING_MARGIN_DB;
    }

    Levelled result{from_lufs, pass.lufs, pass.true_peak, pass.gain_db, 0.0, 0.0, capped};
    if (pass.true_peak > ceiling_db) {
        // A last overshoot (the limiter holds samples, not the peaks between
        // them) is trimmed by a plain scale.
        const float trim = linear(ceiling_db - pass.true_peak);
        scale(buffers.result_left(), trim);
        scale(buffers.result_right(), trim);
        result.lufs = pass.lufs - (pass.true_peak - ceiling_db);
        result.true_peak = ceiling_db;
    }
    result.limiter_db = -20.0 * std::log10(std::max(static_cast<double>(pass.smallest_gain), 1e-6));
    result.limiter_share = static_cast<double>(pass.limited_chunks) / static_cast<double>(pass.chunks);
    const auto kept_left = buffers.result_left(), kept_right = buffers.result_right();
    left.assign(kept_left.begin(), kept_left.end());
    right.assign(kept_right.begin(), kept_right.end());
    return result;
}

std::optional<Levelled> level_to(std::vector<float>& left, std::vector<float>& right, double rate_hz,
                                 double target_lufs, double ceiling_db) {
    return level_to_at_most(left, right, rate_hz, target_lufs, ceiling_db, DEFAULT_MOST_LIMITING_DB);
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
            for (const auto& choice : FILE_LEVELS) {
                if (choice.level.kind == Kind::Lufs && choice.level.lufs == lufs) return choice.name;
            }
            return "custom";
        case Kind::Peak:
            return "peak -1 dB";
        case Kind::Engine:
            return "engine level";
    }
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
            const double peak = true_peak_db(left, right);
            if (!std::isfinite(peak)) return "silence";
            const double gain_db = FILE_CEILING_DB - peak;
            scale(left, linear(gain_db));
            scale(right, linear(gain_db));
            return fixed(integrated(left, right, rate_hz), 1) + " LUFS, true peak " + fixed(FILE_CEILING_DB, 1, true) +
                   " dB (" + fixed(gain_db, 1, true) + " dB, no limiting)";
        }
        case Kind::Engine: {
            const double peak = true_peak_db(left, right);
            return fixed(integrated(left, right, rate_hz), 1) + " LUFS, true peak " + fixed(peak, 1, true) +
                   " dB, at its own level" + (peak > 0.0 ? " CLIPPED: lower the levels (gain, or the layers')" : "");
        }
    }
    return "silence";
}

// [section] ending

std::string_view name(FileEnding ending) { return ending == FileEnding::RingOut ? "ring out" : "fade out"; }

bool fade_out_if_sounding(std::span<float> left, std::span<float> right, double rate_hz, double fade_s) {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return false;

    const std::size_t tail = std::min(numbers::saturate<std::size_t>(std::floor(0.1 * rate_hz)), n);
    auto sounds = [](float v) { return !(std::fabs(v) < 0.0001f); };  // NaN sounds
    bool sounding = false;
    for (std::size_t i = n - tail; i < n && !sounding; ++i) sounding = sounds(left[i]) || sounds(right[i]);
    if (!sounding) return false;

    const std::size_t m = std::max<std::size_t>(1, std::min(n, numbers::saturate<std::size_t>(std::floor(rate_hz * fade_s))));
    for (std::size_t k = 1; k <= m; ++k) {
        const auto factor = static_cast<float>(
            0.5 * (1.0 + std::cos(static_cast<double>(k) * std::numbers::pi / static_cast<double>(m))));
        left[n - m + k - 1] *= factor;
        right[n - m + k - 1] *= factor;
    }
    return true;
}

}  // namespace tarnvik_core::loudness
