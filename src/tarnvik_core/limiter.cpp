#include "tarnvik_core/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/flush_denormals.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::loudness {
namespace {

constexpr double LIVE_FALL_S = 0.25;  // automatic gain: time constant while it sinks
constexpr double LIVE_RISE_DB_PER_S = 5.0;
constexpr double RELEASE_S = 0.2;
constexpr double LOOKAHEAD_S = 0.005;
constexpr float AUTO_LINEAR_BELOW_DB = -2.0f;  // under this the target, too, climbs linearly in dB
constexpr float SNAP_TO_ONE = 0.001f;          // live form: a target this close to 1 becomes 1

inline float to_db(float gain) noexcept { return 20.0f * std::log10(std::max(gain, 1e-6f)); }
inline float from_db(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// The last result of a conversion, reused while the same value is asked
// again: during a hold the target stays put, and the automatic gain often
// rests on it, so most frames need no logarithm or power at all.
template <float (*convert)(float)>
class Remembered {
public:
    float operator()(float x) noexcept {
        if (!(x == in_)) {
            in_ = x;
            out_ = convert(x);
        }
        return out_;
    }

private:
    float in_ = std::numeric_limits<float>::quiet_NaN();
    float out_ = 0.0f;
};

}  // namespace

Limiter::Limiter(double rate_hz, float ceiling, double auto_time_s, double auto_db_per_s)
    : ceiling_(ceiling),
      release_(static_cast<float>(1.0 - std::exp(-1.0 / (RELEASE_S * rate_hz)))),
      auto_coef_(auto_time_s > 0.0 ? static_cast<float>(1.0 - std::exp(-1.0 / (auto_time_s * rate_hz)))
                                   : 0.0f),
      auto_step_(static_cast<float>(auto_db_per_s / rate_hz)) {
    const std::size_t frames =
        std::max<std::size_t>(1, numbers::saturate<std::size_t>(LOOKAHEAD_S * rate_hz));
    delay_.assign(frames, {0.0f, 0.0f});
    gains_.assign(frames, 1.0f);
    gain_sum_ = static_cast<double>(frames);
}

Limiter Limiter::with_ceiling(double rate_hz, float ceiling) { return Limiter(rate_hz, ceiling, 0.0, 0.0); }

Limiter Limiter::live(double rate_hz) {
    return Limiter(rate_hz, LIVE_CEILING, LIVE_FALL_S, LIVE_RISE_DB_PER_S);
}

float Limiter::process(std::span<float> left, std::span<float> right, float gain_from, float gain_to) noexcept {
    const std::size_t n = left.size();
    if (right.size() < n) fatal("limiter: the right channel is shorter than the left");
    if (n == 0) return 1.0f;

    const tarnvik_core::FlushDenormals flush;
    const bool automatic = auto_coef_ != 0.0f;
    const std::size_t frames = delay_.size();
    const double frames_d = static_cast<double>(frames);
    const float step = (gain_to - gain_from) / static_cast<float>(n);
    float smallest = 1.0f;
    Remembered<to_db> db_of;
    Remembered<from_db> target_gain_of, auto_gain_of;

    // The state in locals for the loop: the samples written through `left` and
    // `right` could otherwise alias the fields and force them through memory.
    const float ceiling = ceiling_, release = release_, auto_coef = auto_coef_, auto_step = auto_step_;
    float target = target_, auto_db = auto_db_;
    double gain_sum = gain_sum_;
    std::size_t pos = pos_, hold = hold_;
    float* const gains = gains_.data();
    std::array<float, 2>* const delay = delay_.data();

    // The caller's gain first, so that the peaks are limited at the final level.
    auto input = [&](std::size_t j, float& l, float& r) {
        const float g_in = gain_from + static_cast<float>(j) * step;
        l = left[j] * g_in;
        r = right[j] * g_in;
        if (!std::isfinite(l)) l = 0.0f;
        if (!std::isfinite(r)) r = 0.0f;
        return std::max(std::fabs(l), std::fabs(r));
    };

    std::size_t j = 0;
    // At rest (target 1, nothing held, every gain of the last L frames exactly
    // 1 and their sum exactly L), each frame under the ceiling leaves the
    // state as it is and the frame L before leaves unchanged: a plain delay,
    // the same samples as the full steps below give, at a fraction of the cost.
    const bool at_rest = target == 1.0f && hold == 0 && auto_db >= 0.0f && gain_sum == frames_d &&
                         std::all_of(gains, gains + frames, [](float v) { return v == 1.0f; });
    for (; at_rest && j < n; ++j) {
        float l, r;
        if (input(j, l, r) > ceiling) break;  // this frame takes the full steps
        const auto [dl, dr] = delay[pos];
        delay[pos] = {l, r};
        if (++pos == frames) pos = 0;
        left[j] = dl;
        right[j] = dr;
    }

    for (; j < n; ++j) {
        float l, r;
        const float peak = input(j, l, r);

        if (peak > ceiling) {
            target = std::min(target, ceiling / peak);
            hold = frames;
        } else if (hold > 0) {
            --hold;
        } else if (automatic && auto_db < AUTO_LINEAR_BELOW_DB) {
            // Rise with the automatic gain, linearly in dB.
            target = target_gain_of(std::min(db_of(target) + auto_step, 0.0f));
        } else if (target < 1.0f) {
            const float t = target + (1.0f - target) * release;
            target = automatic && 1.0f - t < SNAP_TO_ONE ? 1.0f : t;
        }

        float g = target;
        if (automatic && target >= 1.0f && auto_db >= 0.0f) {
            g = 1.0f;
        } else if (automatic) {
            const float d = db_of(target);
            if (auto_db > d) {
                auto_db = auto_db + (d - auto_db) * auto_coef;
            } else {
                auto_db = std::min(auto_db + auto_step, d);
            }
            g = std::min(target, auto_gain_of(auto_db));
        }

        // The applied gain is the mean of the last L frame gains.
        gain_sum += static_cast<double>(g - gains[pos]);
        gains[pos] = g;
        const float out = std::min(static_cast<float>(gain_sum / frames_d), 1.0f);

        const auto [dl, dr] = delay[pos];
        delay[pos] = {l, r};
        if (++pos == frames) {
            pos = 0;
            // A fresh sum clears the rounding the running sum has gathered.
            double sum = 0.0;
            for (std::size_t i = 0; i < frames; ++i) sum += static_cast<double>(gains[i]);
            gain_sum = sum;
        }

        // The mean of gains each at most ceiling / peak holds the frame at the
        // ceiling, but rounding (of the quotient, of the running sum) can leave
        // it one float step over; the bound keeps the promise exact.
        left[j] = std::min(std::max(dl * out, -ceiling), ceiling);
        right[j] = std::min(std::max(dr * out, -ceiling), ceiling);
        smallest = std::min(smallest, out);
    }

    target_ = target;
    auto_db_ = auto_db;
    gain_sum_ = gain_sum;
    pos_ = pos;
    hold_ = hold;
    return smallest;
}

}  // namespace tarnvik_core::loudness
