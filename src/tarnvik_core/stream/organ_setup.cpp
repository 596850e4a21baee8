/*
 * Turns a parameter set into the tonewheel organ's working numbers. Each drawbar row becomes a
 * linear gain. The percussion switches set the percussion's level, its harmonic slot and a
 * per-sample decay factor, and the click amount becomes a one-pole smoothing coefficient. Every
 * row is read with `Params::get` and clamped or thresholded, so any set yields a Setup. The decay
 * and the click depend on `rate_hz`.
 */
#include "tarnvik_core/stream/organ_setup.hpp"

#include <cmath>
#include <string_view>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::organ {
namespace {

// Row names by manual and slot. The pedal row fills only two slots; `from` reads just slots 0 and
// 1 for manual 2, so the empty names are never looked up.
constexpr std::string_view drawbar_rows[3][9] = {
    {"upper_16", "upper_513", "upper_8", "upper_4", "upper_223", "upper_2", "upper_135", "upper_113", "upper_1"},
    {"lower_16", "lower_513", "lower_8", "lower_4", "lower_223", "lower_2", "lower_135", "lower_113", "lower_1"},
    {"pedal_16", "pedal_8"},
};

// A switch counts as on from 0.5 up; NaN compares false and stays off.
bool on(double value) noexcept { return value >= 0.5; }

}  // namespace

double Setup::drawbar_gain(double setting) noexcept {
    const double v = numbers::clamp_number(setting, 0.0, 8.0, 0.0);
    if (v < 0.5) return 0.0;  // the drawbar is in
    // Example: setting 5 gives 10^(-9/20) ≈ 0.355 (-9 dB), 8 gives 1.0, and 0.5 gives
    // 10^(-22.5/20) ≈ 0.075.
    return std::pow(10.0, -3.0 * (8.0 - v) / 20.0);
}

Setup Setup::from(const params::Params& params, double rate_hz) {
    Setup s;
    for (size_t manual = 0; manual < 3; ++manual)
        for (size_t slot = 0; slot < (manual == 2 ? 2 : 9); ++slot)
            s.drawbars[manual][slot] = drawbar_gain(params.get(drawbar_rows[manual][slot]));

    s.perc = on(params.get("perc"));
    const bool soft = on(params.get("perc_soft"));
    s.perc_level = soft ? 0.5 : 1.0;
    s.perc_harmonic = on(params.get("perc_third")) ? 4 : 3;
    // ln 1000: the percussion falls by 60 dB in 0.5 s (fast) or 2 s (slow).
    const double decay_s = on(params.get("perc_fast")) ? 0.5 : 2.0;
    // Example: at 48000 Hz, fast, exp(-6.907755 / 24000) ≈ 0.999712; 24000 such factors multiply
    // to 1/1000.
    s.perc_decay = std::exp(-6.907755 / (rate_hz * decay_s));
    if (s.perc) {
        // The percussion takes the 1' contact; at normal volume the other
        // upper drawbars drop by 3 dB beside it.
        s.drawbars[0][8] = 0.0;
        if (!soft)
            for (size_t slot = 0; slot < 8; ++slot) s.drawbars[0][slot] *= 0.7079457843841379;
    }

    // The click: a contact change smoothed over up to 2 ms; at full click a step.
    const double c = numbers::clamp_number(params.get("key_click"), 0.0, 1.0, 0.0);
    const double t_s = (1.0 - c) * (1.0 - c) * 0.002;
    // Example: no click (c = 0) gives t_s = 2 ms, so 96 samples at 48000 Hz and a coefficient of 1
    // - exp(-1/96) ≈ 0.0104. Under 0.05 samples the coefficient is set to exactly 1, which also
    // covers c = 1, where t_s is 0.
    s.click = t_s * rate_hz < 0.05 ? 1.0 : 1.0 - std::exp(-1.0 / (t_s * rate_hz));

    // Rounded, then clamped to 0..6 with 0 for NaN, before the cast, so the cast never sees a
    // negative or huge value.
    s.vibrato = static_cast<uint64_t>(numbers::clamp_number(std::round(params.get("vibrato")), 0.0, 6.0, 0.0));
    s.vibrato_upper = on(params.get("vibrato_upper"));
    s.vibrato_lower = on(params.get("vibrato_lower"));
    s.leakage = numbers::clamp_number(params.get("leakage"), 0.0, 1.0, 0.0);
    s.manuals = on(params.get("manuals"));
    s.velocity = numbers::clamp_number(params.get("organ_velocity"), 0.0, 1.0, 0.0);
    s.drive = numbers::clamp_number(params.get("drive"), 0.0, 1.0, 0.0);
    if (on(params.get("speaker"))) {
        const int32_t speed = numbers::round_saturate<int32_t>(params.get("speaker_speed"));
        // Any speed other than 1 or 2 means slow. With the speaker switch off, speed stays
        // `speaker_off` and balance and width stay 0.
        s.speed = speed == 1 ? 1 : speed == 2 ? 2 : 0;
        s.balance = params.get("speaker_balance");
        s.width = params.get("speaker_width");
    }
    s.walls = 2.0 * numbers::clamp_number(params.get("speaker_walls"), 0.0, 1.0, 0.0);
    return s;
}

}  // namespace tarnvik_core::stream::organ
