// One voice's samples for a stretch of a segment: the unison copies of two
// band-limited oscillators with ring modulation and hard sync, the sub
// oscillator and noise; or in their place the drawbar organ or the four FM
// operators. Then the amplitude envelope and the voice's output factor; the
// result goes to the voice's filter input, or straight into the mix when the
// ladder is off. A DC block sits between the sources and the ladder.
//
// Band-limiting: every jump of a wave adds a step residual into a correction
// ring at its sub-sample time (analog/osc.hpp). Without ring modulation all
// oscillators of the voice share its one stereo ring, weighted by level and
// pan; with it each oscillator keeps its own, since the product needs each
// oscillator's corrected value.
//
// Sections: [section] shared · [section] analog · [section] drawbar · [section] FM · [section] stretch
#include <bit>
#include <cmath>
#include <cstdint>

#include "tarnvik_core/analog/tables.hpp"
#include "tarnvik_core/stream/subtractive.hpp"
#include "tarnvik_core/stream/subtractive_shared.hpp"
#include "tarnvik_core/wavetable.hpp"

namespace tarnvik_core::stream::subtractive {
namespace {

// [section] shared

// One sample of the amplitude envelope.
inline float step_amp(Env& e) noexcept {
    float x = e.level;
    switch (e.stage) {
        case Stage::Attack:
            x += (1.3f - x) * e.attack;
            if (x >= 1.0f) {
                x = 1.0f;
                e.stage = Stage::Decay;
            }
            break;
        case Stage::Decay: x += (e.sustain - x) * e.decay; break;
        case Stage::Release:
            x -= e.release * x;
            if (x < 0.00001f) {
                x = 0.0f;
                e.stage = Stage::Done;
            }
            break;
        case Stage::Done: break;
    }
    e.level = x;
    return x;
}

// The drive gain in front of the ladder, and the output factor that keeps
// the level steady as the drive rises.
inline float drive_gain(float drive) noexcept { return 0.35f * std::pow(10.0f, 1.3f * drive); }

analog::Wave osc_wave(Wave w) noexcept { return static_cast<analog::Wave>(w); }

// One free-running sample of a saw, pulse or sine: the naive value, with the
// step residuals of its jumps added into the ring (the same arithmetic as
// `Osc::advance`, with only the jumps out of line).
inline float step_free(Wave wave, analog::Osc& o, float inc, float width, float* ring, int idx, analog::Gains gains,
                       const float* sine) noexcept {
    float b = o.phase + inc;
    switch (wave) {
        case Wave::Saw:
            if (b >= 1.0f) {
                analog::Osc::saw_wrap(b - 1.0f, inc, ring, idx, gains);
                b -= 1.0f;
            }
            o.phase = b;
            return 2.0f * b - 1.0f;
        case Wave::Pulse:
            if ((o.phase < width && width <= b) || b >= 1.0f)
                b = analog::Osc::pulse_jumps(o.phase, b, inc, width, ring, idx, gains);
            o.phase = b;
            return width > b ? 1.0f : -1.0f;
        default:
            if (b >= 1.0f) b -= 1.0f;
            o.phase = b;
            return analog::sine_at(sine, b);
    }
}

// Modulators of operators 1..4 (bit j: operator j + 1), then the carriers (bit i - 1: operator i).
constexpr std::uint8_t FM_ROUTES[8][5] = {
    {2, 4, 8, 0, 1}, {2, 12, 0, 0, 1}, {10, 4, 0, 0, 1}, {6, 0, 8, 0, 1},
    {2, 0, 8, 0, 5}, {8, 8, 8, 0, 7},  {0, 0, 8, 0, 7},  {0, 0, 0, 0, 15},
};

// 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'.
constexpr float DRAWBAR_RATIOS[9] = {0.5f, 1.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

// Where one voice's samples go. The state that moves every sample (the DC
// blocks, the amplitude envelope, the LFO's level, the ladder's coefficient)
// stays here for the stretch, off the voice in memory, and goes back with
// `finish`: the outputs are floats that could alias the voice's, which would
// hold every sample up for a store and a load.
//
// A lone mono voice (`lone`) runs its ladder lane here, sample by sample, and
// the sum's DC block after it (or after the stretch, `sum_later`), writing the
// outputs: the same steps as the ladder's one-lane loop and the sum's block,
// on the same values (the mix is zero before the voice adds to it), but their
// chains of dependent steps now overlap the voice's own work.
struct Out {
    FilterIn& in;
    float* mix_left;   // the mix at the segment's first frame
    float* mix_right;
    bool filter_off;
    bool stereo;
    float q;        // output factor before envelope, velocity and tremolo
    float d;        // drive gain into the ladder
    float res;      // the ladder's resonance input: the voice's scale times the resonance
    float dc_pole;  // of the DC blocks
    DcBlock dc_left, dc_right;
    float tremolo, tremolo_step;
    Env amp;
    bool amp_resting;  // a decay come to rest: a step gives the same float, so none is taken
    float vel_gain;
    float g, g_step;
    bool lone;
    analog::LadderStep ladder;
    float* out_left;  // the outputs at the segment's first frame (a lone voice)
    float* out_right;
    DcBlock sum_dc;
    bool sum_later = false;  // the sum's block runs after the stretch (sum_after), not per sample
    float sum_pole;

    Out(const Patch& p, Voice& v, FilterIn& in, float* mix_left, float* mix_right, bool stereo, bool lone,
        float expression, float dc_pole, float drive, const LoneOut& lone_out) noexcept
        : in(in),
          mix_left(mix_left),
          mix_right(mix_right),
          filter_off(p.filter_off),
          stereo(stereo),
          q(0.0f),
          d(drive),
          res(v.res_scale * p.resonance),
          dc_pole(dc_pole),
          dc_left(v.dc[0]),
          dc_right(v.dc[1]),
          tremolo(v.tremolo),
          tremolo_step(v.tremolo_step),
          amp(v.amp),
          amp_resting(amp.stage == Stage::Decay &&
                      std::bit_cast<std::uint32_t>(amp.level + (amp.sustain - amp.level) * amp.decay) ==
                          std::bit_cast<std::uint32_t>(amp.level)),
          vel_gain(v.vel_gain),
          g(v.g),
          g_step(v.g_step),
          lone(lone),
          ladder(v.lanes[0]),
          out_left(lone_out.left),
          out_right(lone_out.right),
          sum_dc(*lone_out.dc),
          sum_pole(lone_out.pole) {
        q = 0.09f * 1.2909944f * expression / std::sqrt(d);
    }

    // Sample j of the stretch (an index into the filter input); inlined into
    // every sample loop, which would otherwise pay a call per sample.
    [[gnu::always_inline]] inline void put(std::size_t j, float left, float right) noexcept {
        left = dc_left.run(left, dc_pole);
        if (stereo) right = dc_right.run(right, dc_pole);
        const float x = amp_resting ? amp.level : step_amp(amp);
        tremolo += tremolo_step;
        const float a = x * vel_gain * tremolo * q;
        if (filter_off) {
            // A mono engine's sum is its left side alone.
            mix_left[j] += left * a;
            if (stereo) mix_right[j] += right * a;
            if (lone && !sum_later) out_left[j] = out_right[j] = sum_dc.run(mix_left[j], sum_pole);
            return;
        }
        g += g_step;
        if (lone) {
            mix_left[j] += ladder.run(left * d, g, res) * a;
            out_left[j] = out_right[j] = sum_dc.run(mix_left[j], sum_pole);
            return;
        }
        in.g[j] = g;
        in.res[j] = res;
        in.x[0][j] = left * d;
        if (stereo) in.x[1][j] = right * d;
        in.gain[j] = a;
    }

    void finish(Voice& v) const noexcept {
        v.dc = {dc_left, dc_right};
        v.tremolo = tremolo;
        v.amp = amp;
        if (!filter_off) v.g = g;
        if (lone && !filter_off) ladder.store(v.lanes[0]);
    }

    // The sum's block over the stretch's samples, when it runs after them.
    void sum_after(std::size_t from, std::size_t count) noexcept {
        if (!lone || !sum_later) return;
        for (std::size_t j = from; j < from + count; ++j)
            out_left[j] = out_right[j] = sum_dc.run(mix_left[j], sum_pole);
    }

    // The sum's block, given back to the engine after each stretch.
    void finish_sum(DcBlock& home) const noexcept {
        if (lone) home = sum_dc;
    }
};

}  // namespace

// [section] analog

void SubtractiveEngine::render_analog(Voice& v, FilterIn& in, std::size_t at, std::size_t from,
                                      std::size_t count) noexcept {
    const Patch& p = patch_;
    Out out(p, v, in, mix_[0].data() + at, mix_[1].data() + at, stereo_, lone_, expression_, dc_pole_,
            drive_gain_.of(p.drive, drive_gain), lone_out(at));
    const bool merged = p.ring_level == 0.0f;
    const bool run1 = !merged || p.osc1_level != 0.0f || p.sync;
    const bool run2 = !merged || p.osc2_level != 0.0f;
    const Wave w1 = p.osc1_wave, w2 = p.osc2_wave;
    const float l1 = p.osc1_level, l2 = p.osc2_level, ring = p.ring_level;
    const float inv_root = 1.0f / std::sqrt(static_cast<float>(v.copy_count));
    const float sub = p.sub_level, noise = p.noise_level;
    const bool table = w1 == Wave::Table;

    for (std::size_t j = from; j < from + count; ++j) {
        const int idx = static_cast<int>(v.fix_pos);
        if (table) v.wt_pos += v.wt_step;
        float left = 0.0f, right = 0.0f;
        for (std::size_t ci = 0; ci < v.copy_count; ++ci) {
            UnisonCopy& c = v.copies[ci];
            const float inc1 = v.incs[ci][0], inc2 = v.incs[ci][1];
            float o1 = 0.0f, o2 = 0.0f;
            bool wrapped = false;
            if (run1) {
                float* r = merged ? v.fix.data() : c.fix1.data();
                const analog::Gains gains = merged ? analog::Gains{l1 * c.pan_l, l1 * c.pan_r} : analog::Gains{1.0f, 0.0f};
                const float before = c.osc1.phase;
                if (w1 == Wave::Triangle) {
                    o1 = c.osc1.tri_step(inc1, c.tri1.data(), idx);
                } else if (w1 == Wave::Table) {
                    float ph = c.osc1.phase + inc1;
                    if (ph >= 1.0f) ph -= 1.0f;
                    c.osc1.phase = ph;
                    o1 = wavetable::read(table_, static_cast<int>(v.mip), v.wt_pos, ph);
                } else {
                    o1 = step_free(w1, c.osc1, inc1, v.pw[0], r, idx, gains, sine_);
                }
                wrapped = c.osc1.phase < before;
                if (!merged) {
                    o1 += c.fix1[idx];
                    c.fix1[idx] = 0.0f;
                }
            }
            if (run2) {
                float* r = merged ? v.fix.data() : c.fix2.data();
                const analog::Gains gains = merged ? analog::Gains{l2 * c.pan_l, l2 * c.pan_r} : analog::Gains{1.0f, 0.0f};
                if (w2 == Wave::Triangle) {
                    o2 = c.osc2.tri_step(inc2, c.tri2.data(), idx);  // a triangle ignores sync
                } else if (p.sync && wrapped) {
                    o2 = c.osc2.step_synced(osc_wave(w2), inc2, v.pw[1], r, idx, gains, c.osc1.phase / inc1);
                } else if (w2 == Wave::Table) {
                    float ph = c.osc2.phase + inc2;
                    if (ph >= 1.0f) ph -= 1.0f;
                    c.osc2.phase = ph;
                    o2 = wavetable::read(table_, static_cast<int>(v.mip), v.wt_pos, ph);
                } else {
                    o2 = step_free(w2, c.osc2, inc2, v.pw[1], r, idx, gains, sine_);
                }
                if (!merged) {
                    o2 += c.fix2[idx];
                    c.fix2[idx] = 0.0f;
                }
            }
            const float y = l1 * o1 + l2 * o2 + ring * o1 * o2;
            left += c.pan_l * y;
            right += c.pan_r * y;
        }
        if (sub > 0.0f) {
            const float g = stereo_ ? 0.7071f * sub : sub;
            const float a = v.sub_phase;
            float b = a + v.sub_inc;
            if ((a < 0.5f && 0.5f <= b) || b >= 1.0f)
                b = analog::Osc::pulse_jumps(a, b, v.sub_inc, 0.5f, v.fix.data(), idx,
                                             analog::Gains{g, stereo_ ? g : 0.0f});
            v.sub_phase = b;
            const float value = b < 0.5f ? g : -g;
            left += value;
            if (stereo_) right += value;
        }
        if (noise > 0.0f) {
            const float n = signed_unit(draw(v.noise_rng)) * noise;
            if (stereo_) {
                left += 0.7071f * n;
                right += 0.7071f * n;
            } else {
                left += n;
            }
        }
        left += v.fix[idx];
        right += v.fix[RING + idx];
        v.fix[idx] = 0.0f;
        v.fix[RING + idx] = 0.0f;
        v.fix_pos = static_cast<std::uint32_t>((idx + 1) & (RING - 1));
        out.put(j, left * inv_root, right * inv_root);
    }
    out.finish(v);
    out.finish_sum(mix_dc_[0]);
}

// [section] drawbar

void SubtractiveEngine::render_drawbar(Voice& v, FilterIn& in, std::size_t at, std::size_t from,
                                       std::size_t count) noexcept {
    const Patch& p = patch_;
    Out out(p, v, in, mix_[0].data() + at, mix_[1].data() + at, false, lone_, expression_, dc_pole_,
            drive_gain_.of(p.drive, drive_gain), lone_out(at));
    // Unfiltered, a lone drawbar voice takes the sum through its block in a
    // short loop after the stretch, which the next stretch's work overlaps;
    // inside the drawbars' loop its steps held that loop up (measured).
    out.sum_later = p.filter_off;
    const float perc_fall = 1.0f - 6.9f / (rate_f_ * p.perc_decay_s);
    const float click_fall = 1.0f - 6.9f / (rate_f_ * 0.004f);
    // The sounding drawbars, in their order, with their state in locals for
    // the stretch: the increments hold still between control steps.
    int bars = 0;
    int bar_of[9];
    float bar_inc[9], bar_level[9], bar_phase[9];
    for (int m = 0; m < 9; ++m) {
        const float inc = DRAWBAR_RATIOS[m] * v.base_inc;
        if (p.drawbars[m] == 0.0f || !(inc < 0.45f)) continue;
        bar_of[bars] = m;
        bar_inc[bars] = inc;
        bar_level[bars] = p.drawbars[m];
        bar_phase[bars] = v.bar_phase[m];
        ++bars;
    }
    const float perc_inc = v.base_inc * p.perc_harmonic;
    float perc_phase = v.perc_phase, perc_level = v.perc_level, click_level = v.click_level;
    std::uint64_t rng = v.noise_rng;
    const float* sine = sine_;
    for (std::size_t j = from; j < from + count; ++j) {
        float sum = 0.0f;
        for (int b = 0; b < bars; ++b) {
            float ph = bar_phase[b] + bar_inc[b];
            if (ph >= 1.0f) ph -= 1.0f;
            bar_phase[b] = ph;
            sum += bar_level[b] * analog::sine_at(sine, ph);
        }
        if (perc_level > 0.0001f) {
            perc_phase = frac(perc_phase + perc_inc);
            sum += perc_level * analog::sine_at(sine, perc_phase);
            perc_level *= perc_fall;
        }
        if (click_level > 0.0001f) {
            sum += signed_unit(draw(rng)) * click_level;
            click_level *= click_fall;
        }
        out.put(j, 0.12f * sum, 0.0f);
    }
    for (int b = 0; b < bars; ++b) v.bar_phase[bar_of[b]] = bar_phase[b];
    v.perc_phase = perc_phase;
    v.perc_level = perc_level;
    v.click_level = click_level;
    out.sum_after(from, count);
    v.noise_rng = rng;
    v.fix_pos = static_cast<std::uint32_t>((v.fix_pos + count) & (RING - 1));
    out.finish(v);
    out.finish_sum(mix_dc_[0]);
}

// [section] FM

void SubtractiveEngine::render_fm(Voice& v, FilterIn& in, std::size_t at, std::size_t from,
                                  std::size_t count) noexcept {
    const Patch& p = patch_;
    Out out(p, v, in, mix_[0].data() + at, mix_[1].data() + at, false, lone_, expression_, dc_pole_,
            drive_gain_.of(p.drive, drive_gain), lone_out(at));
    out.sum_later = p.filter_off;
    const std::uint8_t* route = FM_ROUTES[p.fm_algorithm];
    const unsigned carriers = route[4];
    const float feedback = p.fm_feedback;
    // The operators' state in locals for the stretch, written back after it.
    float phase[4], inc[4], amp[4], step[4];
    for (int i = 0; i < 4; ++i) {
        phase[i] = v.op_phase[i];
        inc[i] = v.op_inc[i];
        amp[i] = v.op_amp[i];
        step[i] = v.op_step[i];
    }
    float fb0 = v.fm_fb[0], fb1 = v.fm_fb[1];
    const float* sine = sine_;
    // The operators' samples first, then their way out (DC block, envelope,
    // mix): apart, the operators' loop keeps its state in registers and the
    // DC blocks' dependent steps run in a short loop of their own, which the
    // next stretch's work overlaps. A stretch is at most one control step.
    float raw[CONTROL_EVERY];
    // The operator loops unrolled, so that the operators' state and outputs stay
    // in registers and their routes are constants.
    for (std::size_t j = from; j < from + count; ++j) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) amp[i] += step[i];
        float outs[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float sum = 0.0f;
#pragma GCC unroll 4
        for (int i = 3; i >= 0; --i) {
            float ph = phase[i] + inc[i];
            if (ph >= 1.0f) ph -= 1.0f;
            phase[i] = ph;
            if (amp[i] == 0.0f) continue;
            float mu = 0.0f;
#pragma GCC unroll 3
            for (int m = 1; m < 4; ++m)
                if (route[i] & (1u << m)) mu += outs[m];
            if (i == 3) mu += (fb0 + fb1) * 0.5f * feedback;
            float at_phase = ph + mu;
            at_phase -= floor_of(at_phase);
            const float y = analog::sine_at(sine, at_phase);
            outs[i] = amp[i] * y;
            if (i == 3) {
                fb1 = fb0;
                fb0 = y;
            }
            if (carriers & (1u << i)) sum += outs[i];
        }
        raw[j - from] = sum;
    }
    for (std::size_t j = from; j < from + count; ++j) out.put(j, raw[j - from], 0.0f);
    out.sum_after(from, count);
    v.fix_pos = static_cast<std::uint32_t>((v.fix_pos + count) & (RING - 1));
    out.finish(v);
    out.finish_sum(mix_dc_[0]);
    for (int i = 0; i < 4; ++i) {
        v.op_phase[i] = phase[i];
        v.op_amp[i] = amp[i];
    }
    v.fm_fb = {fb0, fb1};
}

// [section] stretch

void SubtractiveEngine::render_voice(Voice& v, FilterIn& in, std::size_t at, std::size_t frames) noexcept {
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t chunk = std::min<std::size_t>(frames - done, v.countdown);
        if (patch_.fm_mode) render_fm(v, in, at, done, chunk);
        else if (patch_.drawbar_mode) render_drawbar(v, in, at, done, chunk);
        else render_analog(v, in, at, done, chunk);
        done += chunk;
        v.countdown -= static_cast<std::uint32_t>(chunk);
        if (v.amp.stage == Stage::Done) break;  // the voice has ended
        if (v.countdown == 0) {
            control(v, false);
            v.countdown = CONTROL_EVERY;
        }
    }
    in.len = done;
}

}  // namespace tarnvik_core::stream::subtractive
