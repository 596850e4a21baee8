#include "tarnvik_core/analog/osc.hpp"

#include "tarnvik_core/analog/tables.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik_core::analog {
namespace {

constexpr float LAST_FRACTION = 0.999999f;  // a correction always starts at the current sample

float before_now(float samples) noexcept { return samples < LAST_FRACTION ? samples : LAST_FRACTION; }

float naive(Wave wave, float phase, float width, const float* sine) noexcept {
    switch (wave) {
        case Wave::Saw: return 2.0f * phase - 1.0f;
        case Wave::Pulse: return width > phase ? 1.0f : -1.0f;
        default: return sine_at(sine, phase);
    }
}

// Corrects the edges a saw or pulse crosses while its phase runs from `from`
// to `to` (unwrapped, below 2); `extra` is added to each edge's age. Returns the
// wrapped phase.
float run_edges(Wave wave, float from, float to, float increment, float width, float* ring, int index, Gains gains,
                float extra) noexcept {
    auto at = [&](float since_edge) { return before_now(since_edge / increment + extra); };
    auto scaled = [&](float s) { return Gains{gains.left * s, gains.right * s}; };
    if (wave == Wave::Saw) {
        if (to >= 1.0f) {
            add_blep2(ring, index, at(to - 1.0f), scaled(-2.0f));
            to -= 1.0f;
        }
        return to;
    }
    if (wave == Wave::Pulse) {
        if (from < width && width <= to) add_blep2(ring, index, at(to - width), scaled(-2.0f));
        if (to >= 1.0f) {
            to -= 1.0f;
            add_blep2(ring, index, at(to), scaled(2.0f));
            if (width <= to) add_blep2(ring, index, at(to - width), scaled(-2.0f));
        }
        return to;
    }
    return to >= 1.0f ? to - 1.0f : to;
}

}  // namespace

namespace {

// Adds gain x residual into one side of a ring from slot `start` on, in the two
// stretches before and after the ring wraps (the taps are fewer than the slots,
// so each slot takes one tap).
void add_residual(float* side, int start, const float* residual, float gain) noexcept {
    const int before_wrap = BLEP_TAPS < RING - start ? BLEP_TAPS : RING - start;
    for (int k = 0; k < before_wrap; ++k) side[start + k] += residual[k] * gain;
    for (int k = before_wrap; k < BLEP_TAPS; ++k) side[start + k - RING] += residual[k] * gain;
}

}  // namespace

void add_blep2(float* ring, int index, float ago, Gains gains) noexcept {
    static_assert(BLEP_TAPS <= RING);
    const float* table = blep_table().data();
    // The residual's taps first, then each side's slots: the same values and
    // sums as tap by tap, in loops without a branch or a wrap per tap.
    float residual[BLEP_TAPS];
    for (int k = 0; k < BLEP_TAPS; ++k) {
        float q = (ago + static_cast<float>(k)) * static_cast<float>(BLEP_OVERSAMPLING);
        int i = q > 0.0f ? static_cast<int>(q) : 0;
        if (i > BLEP_SIZE - 1) i = BLEP_SIZE - 1;
        float w = q - static_cast<float>(i);
        if (w > 1.0f) w = 1.0f;
        residual[k] = table[i] + w * (table[i + 1] - table[i]);
    }
    const int start = index & (RING - 1);
    if (gains.left != 0.0f) add_residual(ring, start, residual, gains.left);
    if (gains.right != 0.0f) add_residual(ring + RING, start, residual, gains.right);
}

void Osc::start(float p) noexcept {
    phase = p;
    tri = p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
}

void Osc::saw_wrap(float overshoot, float increment, float* ring, int index, Gains gains) noexcept {
    add_blep2(ring, index, before_now(overshoot / increment), Gains{gains.left * -2.0f, gains.right * -2.0f});
}

float Osc::pulse_jumps(float a, float b, float increment, float width, float* ring, int index, Gains gains) noexcept {
    if (a < width && width <= b)
        add_blep2(ring, index, before_now((b - width) / increment), Gains{gains.left * -2.0f, gains.right * -2.0f});
    if (b >= 1.0f) {
        b -= 1.0f;
        add_blep2(ring, index, before_now(b / increment), Gains{gains.left * 2.0f, gains.right * 2.0f});
        if (width <= b)
            add_blep2(ring, index, before_now((b - width) / increment), Gains{gains.left * -2.0f, gains.right * -2.0f});
    }
    return b;
}

float Osc::tri_step(float increment, float* ring, int index) noexcept {
    float b = phase + increment;
    if (phase < 0.5f && 0.5f <= b) add_blep2(ring, index, before_now((b - 0.5f) / increment), Gains{-2.0f, 0.0f});
    if (b >= 1.0f) {
        b -= 1.0f;
        add_blep2(ring, index, before_now(b / increment), Gains{2.0f, 0.0f});
        if (b >= 0.5f) add_blep2(ring, index, before_now((b - 0.5f) / increment), Gains{-2.0f, 0.0f});
    }
    phase = b;
    float square = (b < 0.5f ? 1.0f : -1.0f) + ring[index];
    ring[index] = 0.0f;
    tri = 4.0f * increment * square + (1.0f - 0.02f * increment) * tri;
    return tri;
}

float Osc::step_synced(Wave wave, float increment, float width, float* ring, int index, Gains gains,
                       float h) noexcept {
    if (wave == Wave::Triangle || wave == Wave::Wavetable)
        fatal("internal error: entered unreachable code: the triangle runs through tri_step, the wavetable through its table");
    const float* sine = sine_table().data();
    if (h < 0.0f) h = 0.0f;
    if (h > LAST_FRACTION) h = LAST_FRACTION;
    // Before the restart the phase runs for 1 - h of the sample.
    float m = phase + (1.0f - h) * increment;
    m = run_edges(wave, phase, m, increment, width, ring, index, gains, h);
    // The restart itself, h samples ago.
    float before = naive(wave, m, width, sine);
    float after = wave == Wave::Saw ? -1.0f : (wave == Wave::Pulse ? (width > 0.0f ? 1.0f : -1.0f) : 0.0f);
    float jump = after - before;
    if (jump != 0.0f) add_blep2(ring, index, h, Gains{gains.left * jump, gains.right * jump});
    // After it the phase runs from 0 for h of the sample.
    float n = run_edges(wave, 0.0f, h * increment, increment, width, ring, index, gains, 0.0f);
    phase = n;
    return naive(wave, n, width, sine);
}

float Osc::advance(Wave wave, float increment, float width, float* ring, int index, Gains gains) noexcept {
    float b = phase + increment;
    switch (wave) {
        case Wave::Saw:
            if (b >= 1.0f) {
                saw_wrap(b - 1.0f, increment, ring, index, gains);
                b -= 1.0f;
            }
            phase = b;
            return 2.0f * b - 1.0f;
        case Wave::Pulse:
            if ((phase < width && width <= b) || b >= 1.0f) b = pulse_jumps(phase, b, increment, width, ring, index, gains);
            phase = b;
            return width > b ? 1.0f : -1.0f;
        default:
            if (b >= 1.0f) b -= 1.0f;
            phase = b;
            return sine_at(sine_table().data(), b);
    }
}

}  // namespace tarnvik_core::analog
