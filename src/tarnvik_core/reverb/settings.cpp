/*
 * Reads the six reverb parameters into a ReverbSpec, formats a spec as text, and synthesises the
 * first generator's one-channel impulse response. `ir` builds that response in three passes over
 * one buffer: sparse signed early taps, then a low-passed, decaying noise tail added on top, then
 * scaling to unit energy. All randomness comes in a fixed order from one SplitMix64 seeded from
 * `seed`, so equal inputs make equal draws.
 */
#include "tarnvik_core/reverb/settings.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/random.hpp"

namespace tarnvik_core::dsp {

using numbers::saturate;

std::optional<ReverbSpec> ReverbSpec::from_params(const params::Params& params) {
    const double amount = params.get("reverb_amount");
    // The comparison is negated because NaN fails every comparison; `amount <= 0.0` would let a
    // NaN amount through.
    if (!(amount > 0.0)) return std::nullopt;
    return ReverbSpec{
        .amount = amount,
        .decay_s = params.get("reverb_decay"),
        .size = params.get("reverb_size"),
        .predelay_s = params.get("reverb_predelay") / 1000.0,
        .brightness = params.get("reverb_brightness"),
        .character = numbers::round_saturate<std::size_t>(params.get("reverb_character")),
    };
}

std::string ReverbSpec::text() const {
    return fmt::format(
        "ReverbSpec {{ amount: {}, decay: {}, size: {}, predelay: {}, brightness: {}, character: {} }}",
        numbers::text_point(amount), numbers::text_point(decay_s), numbers::text_point(size),
        numbers::text_point(predelay_s), numbers::text_point(brightness), character);
}

// Early taps over e seconds after the predelay, then a noise tail whose low-pass
// cutoff glides from 12000·brightness + 4000 Hz down to 4000·brightness + 1200 Hz
// while it decays 60 dB over `decay_s`, faded in over (0.02·size + 0.01) s.
std::vector<double> ReverbSpec::ir(double rate_hz, std::uint64_t seed) const {
    const double rate = rate_hz;
    random::SplitMix64 rng{seed ^ 0x9e3779b97f4a7c15ULL};
    // The early window is 0.014 s at size 0 and 0.09 s at size 1.
    const double e = 0.076 * size + 0.014;
    const double t = predelay_s + 0.002;
    // For example, decay 2.3 s, predelay 0.022 s and size 0.85 give e = 0.0786 and 2.53 + 0.022 +
    // 0.0786 ≈ 2.63 s, some 126,000 samples at 48 kHz; very long decays stop at the 6 s cap.
    const std::size_t n = saturate<std::size_t>(std::min(1.1 * decay_s + predelay_s + e, 6.0) * rate) + 1;
    std::vector<double> buffer(n, 0.0);

    // There are 8 taps at size 0 and 24 at size 1.
    const std::size_t taps = saturate<std::size_t>(16.0 * size) + 8;
    for (std::size_t i = 0; i < taps; ++i) {
        const double u = rng.uniform();
        // Tap i takes a jittered slot (i + u) / taps in [0, 1); raising it to 1.2 pulls the slots
        // toward 0, so taps crowd the start of the window and spread out later.
        const double w = std::pow((u + static_cast<double>(i)) / static_cast<double>(taps), 1.2);
        const double tau = w * e + t;
        const std::size_t j = saturate<std::size_t>(tau * rate);
        // A tap past the end is dropped, and its sign is not drawn, so every later draw shifts by
        // one.
        if (j < n) {
            const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
            // The gain is 0.7 up to tau = 0.25·e + t, then falls as 1/sqrt(tau).
            buffer[j] += sign * 0.7 * std::min(1.0, std::sqrt((0.25 * e + t) / tau));
        }
    }

    // The tail starts 35% into the early window; if that start is past the buffer, there is no
    // tail at all.
    const std::size_t a = saturate<std::size_t>((predelay_s + 0.35 * e) * rate);
    if (a < n) {
        const double low = 4000.0 * brightness + 1200.0;
        const double glide = 12000.0 * brightness + 4000.0 - low;
        const double fade = (0.02 * size + 0.01) * rate;
        double y = 0.0;
        for (std::size_t m = 0; m + a < n; ++m) {
            const double md = static_cast<double>(m);
            // The cutoff starts at low + glide and falls toward `low` with a time constant of
            // 0.4·decay_s.
            const double fc = low + glide * std::exp(-md / (rate * 0.4 * decay_s));
            // This is a one-pole low-pass coefficient; for example, 4000 Hz at 48 kHz gives c =
            // exp(−0.524) ≈ 0.59.
            const double c = std::exp(-2.0 * std::numbers::pi * fc / rate);
            const double v = 2.0 * rng.uniform() - 1.0;
            // The envelope scales the noise before the filter and reaches e^−6.9078 ≈ 0.001 (−60
            // dB) at m = decay_s·rate; the 0.05 s floor keeps a zero decay from dividing by zero.
            y = c * y + (1.0 - c) * std::exp(-6.9078 * md / (std::max(decay_s, 0.05) * rate)) * v;
            buffer[a + m] += std::min(md / fade, 1.0) * 0.3 * y;
        }
    }

    double energy = 0.0;
    for (double v : buffer) energy += v * v;
    // An all-zero buffer is returned unscaled instead of being divided by zero.
    if (energy > 0.0) {
        const double norm = std::sqrt(energy);
        for (double& v : buffer) v /= norm;
    }
    return buffer;
}

}  // namespace tarnvik_core::dsp
