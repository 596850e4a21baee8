// The synthesizer's patch: parameter rows turned into the voices' units.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/subtractive.hpp"

namespace tarnvik_core::stream::subtractive {
namespace {

// Limits to [lo, hi]; a value that is not a number stays one (the voices then
// carry it like any other value, as the parameter setter never stores one).
double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Narrows to float at each parameter's last step.
float f32(double x) { return static_cast<float>(x); }

Wave wave_of(double x) {
    // Codes 4 and 5 also fall through to Saw; `from` reads them separately as the drawbar and FM
    // modes.
    switch (numbers::round_saturate<long long>(x)) {
        case 1: return Wave::Pulse;
        case 2: return Wave::Triangle;
        case 3: return Wave::Sine;
        case 6: return Wave::Table;
        default: return Wave::Saw;
    }
}

// A rounded count: negative values and NaN give 0.
std::size_t count_of(double x) { return numbers::round_saturate<std::size_t>(x); }

// Semitones from a row that first becomes a 32-bit float, then is rounded.
float rounded_f32(double x) { return std::round(static_cast<float>(x)); }

}  // namespace

// An unknown name stops with a fatal error rather than returning a default row.
std::size_t row(std::string_view name) {
    std::optional<std::size_t> i = params::Params::index(name);
    if (!i) fatal(fmt::format("unknown param {}", name));
    return *i;
}

Patch Patch::from(std::span<const double> values) {
    auto at = [&](std::string_view name) {
        std::size_t i = row(name);
        // A row past the end of `values` stops with the same message as an unknown name.
        if (i >= values.size()) fatal(fmt::format("unknown param {}", name));
        return values[i];
    };
    Patch p;
    const double wave1 = at("osc1_wave");
    const long long mode = numbers::round_saturate<long long>(wave1);
    p.osc1_wave = wave_of(wave1);
    p.drawbar_mode = mode == 4;
    p.fm_mode = mode == 5;
    p.pw = {f32(clamp(at("osc1_pw"), 0.05, 0.95)), f32(clamp(at("osc2_pw"), 0.05, 0.95))};
    // The octave is rounded, then made semitones: 1.4 gives 12.
    p.osc1_shift = rounded_f32(at("osc1_octave")) * 12.0f;
    p.osc1_level = f32(at("osc1_level"));
    p.wt_table = std::min<std::size_t>(count_of(at("wt_table")), 5);
    p.wt_position = f32(clamp(at("wt_position"), 0.0, 1.0));
    p.wt_env = f32(at("wt_env"));
    p.wt_lfo = f32(at("wt_lfo"));
    p.osc2_wave = wave_of(at("osc2_wave"));
    p.osc2_semi = rounded_f32(at("osc2_semi"));
    // Cents to semitones: 7 gives 0.07.
    p.osc2_detune = f32(at("osc2_detune") / 100.0);
    p.osc2_level = f32(at("osc2_level"));
    p.sync = at("osc_sync") >= 0.5;
    p.osc2_env = f32(at("osc2_env"));
    p.ring_level = f32(clamp(at("ring_level"), 0.0, 1.0));
    p.sub_level = f32(at("sub_level"));
    p.noise_level = f32(at("noise_level"));
    // Held to 1..MAX_UNISON; 0 and NaN both give one copy.
    p.unison = std::min<std::size_t>(std::max<std::size_t>(count_of(at("unison_count")), 1), MAX_UNISON);
    p.unison_detune = f32(at("unison_detune") / 100.0);
    p.unison_width = f32(clamp(at("unison_width"), 0.0, 1.0));
    const double cutoff = clamp(at("filter_cutoff"), 20.0, 20000.0);
    // The cutoff is kept as octaves, so the control step can add envelope, key and LFO amounts to
    // it; 1000 Hz gives about 9.97.
    p.log2_cutoff = f32(std::log2(cutoff));
    p.resonance = f32(clamp(at("filter_resonance"), 0.0, 1.2));
    p.drive = f32(clamp(at("filter_drive"), 0.0, 1.0));
    p.filter_env = f32(at("filter_env"));
    p.filter_keytrack = f32(at("filter_keytrack"));
    p.filter_velocity = f32(at("filter_velocity"));
    // Wide open, no envelope opening it further, no LFO and no resonance: the
    // ladder would pass the sound unchanged, so it is skipped.
    p.filter_off = cutoff >= 19000.0 && at("filter_env") <= 0.0 && at("lfo_filter") == 0.0 &&
                   at("filter_resonance") == 0.0;
    // These times stay in seconds; the note code turns them into per-sample steps and clamps the
    // sustain.
    p.fenv_attack_s = at("fenv_attack");
    p.fenv_decay_s = at("fenv_decay");
    p.fenv_sustain = at("fenv_sustain");
    p.fenv_release_s = at("fenv_release");
    p.amp_attack_s = at("amp_attack");
    p.amp_decay_s = at("amp_decay");
    p.amp_sustain = at("amp_sustain");
    p.amp_release_s = at("amp_release");
    p.velocity_amp = f32(clamp(at("velocity_amp"), 0.0, 1.0));
    const long long lfo_wave = numbers::round_saturate<long long>(at("lfo_wave"));
    // Any code outside 0..4 gives the sine.
    p.lfo_wave = lfo_wave >= 0 && lfo_wave <= 4 ? static_cast<std::uint8_t>(lfo_wave) : 0;
    p.lfo_rate_hz = f32(at("lfo_rate"));
    // 0 leaves the LFO free; 1..9 pick a note length from NOTE_BEATS.
    p.lfo_sync = std::min<std::size_t>(count_of(at("lfo_sync")), 9);
    p.lfo_delay_s = f32(at("lfo_delay"));
    p.lfo_pitch = f32(at("lfo_pitch") / 100.0);
    p.lfo_filter = f32(at("lfo_filter"));
    p.lfo_amp = f32(clamp(at("lfo_amp"), 0.0, 1.0));
    p.lfo_pw = f32(at("lfo_pw"));
    p.wheel_vibrato = f32(at("wheel_vibrato") / 100.0);
    const long long voice_mode = numbers::round_saturate<long long>(at("voice_mode"));
    // 1 is mono, 2 is legato, and any other value is poly.
    p.voice_mode = voice_mode == 1 ? VoiceMode::Mono : (voice_mode == 2 ? VoiceMode::Legato : VoiceMode::Poly);
    p.polyphony = std::min<std::size_t>(std::max<std::size_t>(count_of(at("polyphony")), 1), 64);
    p.glide_s = f32(at("glide"));
    p.bend_range = f32(at("bend_range"));
    p.drift = f32(clamp(at("drift"), 0.0, 1.0));
    static constexpr std::string_view BARS[9] = {"organ_16", "organ_513", "organ_8",   "organ_4", "organ_223",
                                                 "organ_2",  "organ_135", "organ_113", "organ_1"};
    for (std::size_t m = 0; m < 9; ++m) {
        // 3 dB a step below the full-out 8.
        const double v = clamp(at(BARS[m]), 0.0, 8.0);
        // Each step below 8 takes off 3 dB: 8 gives 1.0, 7 gives about 0.708 and 1 gives about
        // 0.089. Values under 0.01 are silent.
        p.drawbars[m] = v < 0.01 ? 0.0f : f32(std::pow(10.0, 3.0 * (v - 8.0) / 20.0));
    }
    p.organ_click = f32(at("organ_click"));
    p.organ_perc = f32(at("organ_perc"));
    p.perc_harmonic = at("organ_perc_harmonic") >= 2.5 ? 3.0f : 2.0f;
    // At least 20 ms.
    p.perc_decay_s = f32(numbers::max_number(at("organ_perc_decay"), 0.02));
    p.fm_algorithm = std::min<std::size_t>(count_of(at("fm_algorithm")), 7);
    // The feedback is scaled into 0 to 0.35.
    p.fm_feedback = f32(0.35 * clamp(at("fm_feedback"), 0.0, 1.0));
    p.fm_velocity = f32(clamp(at("fm_velocity"), 0.0, 1.0));
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string op = fmt::format("op{}_", i + 1);
        p.op_ratio[i] = f32(at(op + "ratio"));
        const double level = at(op + "level");
        // Level squared: 0.5 gives 0.25.
        p.op_level2[i] = f32(level * level);
        // At least 5 ms, since the control step divides by this time.
        p.op_decay_s[i] = f32(numbers::max_number(at(op + "decay"), 0.005));
        p.op_sustain[i] = f32(at(op + "sustain"));
    }
    return p;
}

}  // namespace tarnvik_core::stream::subtractive
