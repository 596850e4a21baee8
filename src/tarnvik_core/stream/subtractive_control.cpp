// The synthesizer's control step, every 16 samples of each voice: glide,
// bends and vibrato, the LFO, the filter envelope, the oscillators'
// increments, the FM operators' levels, the wavetable band and the ladder's
// coefficient. Everything that must move within the 16 samples (coefficient,
// operator amplitudes, wavetable position, the LFO's level) gets a per-sample
// step of one sixteenth of its change, so the sample loops only add.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tarnvik_core/analog/tables.hpp"
#include "tarnvik_core/stream/subtractive.hpp"
#include "tarnvik_core/stream/subtractive_shared.hpp"
#include "tarnvik_core/wavetable.hpp"

namespace tarnvik_core::stream::subtractive {
namespace {

// The library's exponentials of a float, for the control step's memos.
inline float exp_of(float x) noexcept { return std::exp(x); }
inline float exp2_of(float x) noexcept { return std::exp2(x); }

// Cycles per sample of a pitch in key units, the power of two kept in `memo`.
inline float increment(float key, float rate, Memo<float>& memo) noexcept {
    return 440.0f * memo.of((key - 69.0f) / 12.0f, exp2_of) / rate;
}

// Operators that feed another operator in each algorithm: operator 2 below
// algorithm 5, operator 3 below 4, operator 4 except in algorithm 7.
bool is_modulator(std::size_t op, std::size_t algorithm) noexcept {
    switch (op) {
        case 1: return algorithm < 5;
        case 2: return algorithm < 4;
        case 3: return algorithm != 7;
        default: return false;
    }
}

// 16 steps of the filter envelope. A decay that has come to rest (one step
// gives the same float) stays where it is, without the 16 dependent steps.
float step_filter_envelope(Env& e) noexcept {
    float x = e.level;
    if (e.stage == Stage::Decay && std::bit_cast<std::uint32_t>(x + (e.sustain - x) * e.decay) ==
                                       std::bit_cast<std::uint32_t>(x))
        return x;
    for (int i = 0; i < CONTROL_EVERY; ++i) {
        if (e.stage == Stage::Attack) {
            x += (1.3f - x) * e.attack;
            if (x >= 1.0f) {
                x = 1.0f;
                e.stage = Stage::Decay;
            }
        } else if (e.stage == Stage::Decay) {
            x += (e.sustain - x) * e.decay;
        } else if (e.stage == Stage::Release) {
            x -= e.release * x;
            if (x < 0.00001f) {
                x = 0.0f;
                e.stage = Stage::Done;
                break;
            }
        } else {
            break;
        }
    }
    e.level = x;
    return x;
}

}  // namespace

void SubtractiveEngine::control(Voice& v, bool first) noexcept {
    const Patch& p = patch_;
    const float S = static_cast<float>(CONTROL_EVERY) / rate_f_;

    // Glide, per-note bend and the 5.5 Hz vibrato.
    const float glide_s = v.slide ? v.slide_time : p.glide_s;
    if (!first && glide_s > 0.0f) v.pitch += (v.target - v.pitch) * (1.0f - v.glide_exp.of(-4.0f * S / glide_s, exp_of));
    else v.pitch = v.target;
    v.bend_now += (v.bend_target - v.bend_now) * (1.0f - v.bend_exp.of(-4.0f * S / std::max(v.bend_tau, 0.01f), exp_of));
    v.vib_phase = frac(v.vib_phase + 5.5f * S);
    const float vib = analog::sine_at(sine_, v.vib_phase);
    const float v_art = v.vib_depth > 0.0f ? vib * v.vib_depth * std::min(v.age / 0.33f, 1.0f) : 0.0f;

    // The LFO, synced to the tempo or free.
    float lfo_hz = p.lfo_rate_hz;
    if (p.lfo_sync > 0) {
        const double tempo = std::clamp(static_cast<double>(tempo_), 20.0, 400.0);
        lfo_hz = static_cast<float>(1.0 / (NOTE_BEATS[std::min<std::size_t>(p.lfo_sync, 9)] * 60.0 / tempo));
    }
    v.lfo_phase += lfo_hz * S;
    if (v.lfo_phase >= 1.0f) {
        v.lfo_phase -= 1.0f;
        if (p.lfo_wave == 4) v.lfo_held = signed_unit(draw(v.lfo_rng));
    }
    float l = 0.0f;
    switch (p.lfo_wave) {
        case 0: l = analog::sine_at(sine_, v.lfo_phase); break;
        case 1: l = 1.0f - 4.0f * std::abs(v.lfo_phase - 0.5f); break;
        case 2: l = v.lfo_phase < 0.5f ? 1.0f : -1.0f; break;
        case 3: l = 1.0f - 2.0f * v.lfo_phase; break;
        default: l = v.lfo_held; break;
    }
    const float f = p.lfo_delay_s > 0.0f ? std::min(v.age / p.lfo_delay_s, 1.0f) : 1.0f;
    v.age += S;

    const float x = first ? v.fenv.level : step_filter_envelope(v.fenv);
    v.fenv_now = x;

    // Pitch in key units, then every copy's increments.
    const float z = v.pitch + bend_ * p.bend_range + vib * p.wheel_vibrato * wheel_ + p.lfo_pitch * l * f +
                    (v_art + v.bend_now) / 100.0f;
    for (std::size_t i = 0; i < v.copy_count; ++i) {
        UnisonCopy& c = v.copies[i];
        if (p.drift > 0.0f) c.wander += ((signed_unit(draw(v.noise_rng)) * 0.06f * p.drift) - c.wander) * 0.002f;
        const float p1 = z + p.osc1_shift + c.detune + c.wander;
        const float p2 = z + p.osc2_semi + p.osc2_detune + p.osc2_env * x + c.detune + c.wander;
        v.incs[i] = {std::min(increment(p1, rate_f_, c.exp2_1), 0.45f),
                     std::min(increment(p2, rate_f_, c.exp2_2), 0.45f)};
    }
    if (p.sub_level > 0.0f) v.sub_inc = std::min(increment(z + p.osc1_shift - 12.0f, rate_f_, v.sub_exp2), 0.45f);
    if (p.fm_mode || p.drawbar_mode) v.base_inc = increment(z, rate_f_, v.base_exp2);

    if (p.fm_mode) {
        // Higher notes decay faster and get gentler modulation.
        const float o = (v.pitch - 60.0f) / 12.0f;
        const float k = std::clamp(v.fm_depth_exp2.of(-0.5f * o, exp2_of), 0.25f, 4.0f);
        const float m = v.fm_level_exp2.of(-0.25f * std::max(o, 0.0f), exp2_of) * 2.0f *
                        (1.0f - (1.0f - static_cast<float>(v.velocity) / 127.0f) * p.fm_velocity);
        for (std::size_t i = 0; i < 4; ++i) {
            v.op_inc[i] = p.op_ratio[i] * v.base_inc;
            if (!first)
                v.op_env[i] += (p.op_sustain[i] - v.op_env[i]) *
                               (1.0f - v.op_decay_exp[i].of(-6.9f * S / (p.op_decay_s[i] * k), exp_of));
            float a = v.op_env[i] * p.op_level2[i];
            if (is_modulator(i, p.fm_algorithm)) a *= m;
            if (v.op_inc[i] >= 0.45f) a = 0.0f;
            if (first) {
                v.op_amp[i] = a;
                v.op_step[i] = 0.0f;
            } else {
                v.op_step[i] = (a - v.op_amp[i]) * 0.0625f;
            }
        }
    }

    // The level follows the LFO sample by sample, so a square LFO gates
    // without a click.
    const float tremolo = 1.0f - (0.5f - 0.5f * l) * f * p.lfo_amp;
    if (first) {
        v.tremolo = tremolo;
        v.tremolo_step = 0.0f;
    } else {
        v.tremolo_step = (tremolo - v.tremolo) * 0.0625f;
    }

    if (p.osc1_wave == Wave::Table) {
        const float w = std::clamp(p.wt_lfo * 0.5f * l * f + p.wt_env * x + p.wt_position, 0.0f, 1.0f);
        if (first) {
            v.wt_pos = w;
            v.wt_step = 0.0f;
        } else {
            v.wt_step = (w - v.wt_pos) * 0.0625f;
        }
        v.mip = static_cast<std::uint32_t>(wavetable::level_for(v.incs[0][0], rate_f_));
    }

    v.pw[0] = std::clamp(p.pw[0] + p.lfo_pw * l, 0.05f, 0.95f);
    v.pw[1] = std::clamp(p.pw[1] + p.lfo_pw * l, 0.05f, 0.95f);

    // The ladder is skipped altogether when the filter is off.
    if (p.filter_off) return;
    const float c = p.log2_cutoff + p.filter_env * x + p.filter_keytrack * (v.pitch - 60.0f) / 12.0f +
                    p.filter_velocity * (static_cast<float>(v.velocity) / 127.0f - 1.0f) + p.lfo_filter * l * f +
                    brightness_ + v.cutoff_drift;
    const analog::LadderCoefficients ladder =
        v.ladder.of(c, [&](float x) { return analog::ladder_lookup(*ladder_, std::exp2(x), rate_f_); });
    v.res_scale = ladder.scale;
    if (first) {
        v.g = ladder.g;
        v.g_step = 0.0f;
    } else {
        v.g_step = (ladder.g - v.g) * 0.0625f;
    }
}

}  // namespace tarnvik_core::stream::subtractive
