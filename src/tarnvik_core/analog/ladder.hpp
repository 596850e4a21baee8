#pragma once
// The synthesizer's filter: a four-pole transistor-ladder low-pass.
//
//   x ─► S(x - k fb) ─► stage ─► stage ─► stage ─► stage ─┬─► out
//            ▲                                            │
//            └──── mean of the last two stage-4 outputs ◄─┘
//
// Each stage is a one-pole low-pass through a saturating rational curve
// S(v) = c (c^2 + 27) / (9 c^2 + 27), c = v clamped to -3..3 (odd, slope 1 at 0,
// exactly +-1 with slope 0 at +-3): cheaper than a hyperbolic tangent and just as
// smooth. The ladder runs two steps per sample, so its resonance stays in tune
// up to high frequencies; the ladder table (tables.hpp) gives the coefficients
// that place the resonance at a wanted frequency. All voices' lanes are filtered
// in one call; with AVX2, 8, 16 or 32 lanes run side by side and give exactly the
// samples of the one-lane loop.
#include <cstddef>
#include <optional>
#include <span>

#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core::analog {

// One lane's state, zero when a voice starts.
struct LadderState {
    float stage[4] = {0, 0, 0, 0};  // s0..s3
    float last = 0.0f;              // stage 4's output one filter step ago
    float fb = 0.0f;                // feedback: mean of stage 4's last two outputs
    float shaped[3] = {0, 0, 0};    // S(s0), S(s1), S(s2)
};

// One lane of a call: `x` is filtered in place; `g` (stage coefficient) and
// `res` (resonance times the table's feedback scale) are per sample and must be
// at least as long as `x`.
struct LadderLane {
    LadderState* state;
    std::span<float> x;
    std::span<const float> g;
    std::span<const float> res;
};

// Filters every present lane in place, with the AVX2 kernels when `kernel`
// says so and there are two lanes or more. A lane whose `g` or `res` is shorter
// than its `x` ends the program.
void ladders(std::span<std::optional<LadderLane>> lanes, Kernel kernel) noexcept;

// The one-lane loop that defines the filter's values: `LadderStep::run` for
// every sample.
void ladder_plain(LadderLane& lane) noexcept;

// The vector kernels: `vectors` is 1 (up to 8 lanes), 2 (up to 16) or 4 (up to 32):
// the more vectors a call takes, the more of the filter's dependent chains overlap.
// Defined in ladder_avx2.cpp; call only when `best_kernel()` is AVX2.
void ladders_avx2(std::span<std::optional<LadderLane>> group, int vectors) noexcept;

// The saturating curve.
inline float ladder_curve(float v) noexcept {
    // max, then min, in the order of the vector kernel's instructions, so that a
    // NaN input gives the same value on both paths.
    float c = v > -3.0f ? v : -3.0f;
    c = c < 3.0f ? c : 3.0f;
    float c2 = c * c;
    return c * (c2 + 27.0f) / (9.0f * c2 + 27.0f);
}

// One lane's state in locals, stepped one sample at a time: the body of the
// one-lane loop, also run inside a lone voice's own sample loop, where the
// filter's long chain of dependent steps overlaps the voice's other work.
struct LadderStep {
    float s0, s1, s2, s3, last, fb, S0, S1, S2;

    explicit LadderStep(const LadderState& st) noexcept
        : s0(st.stage[0]), s1(st.stage[1]), s2(st.stage[2]), s3(st.stage[3]), last(st.last), fb(st.fb),
          S0(st.shaped[0]), S1(st.shaped[1]), S2(st.shaped[2]) {}

    void store(LadderState& st) const noexcept {
        st.stage[0] = s0; st.stage[1] = s1; st.stage[2] = s2; st.stage[3] = s3;
        st.last = last; st.fb = fb;
        st.shaped[0] = S0; st.shaped[1] = S1; st.shaped[2] = S2;
    }

    // The filtered sample of input `v`, stage coefficient `a` and resonance input `res`.
    [[gnu::always_inline]] inline float run(float v, float a, float res) noexcept {
        const float k = 4.0f * res;
        // First step, fed back the mean of the two previous stage-4 outputs.
        float u = ladder_curve(v - k * fb);
        float t0 = s0 + a * (u - S0);
        float T0 = ladder_curve(t0);
        float t1 = s1 + a * (T0 - S1);
        float T1 = ladder_curve(t1);
        float t2 = s2 + a * (T1 - S2);
        float T2 = ladder_curve(t2);
        float t3 = s3 + a * (T2 - ladder_curve(s3));
        float f1 = (t3 + last) / 2.0f;
        // Second step with the same input.
        u = ladder_curve(v - k * f1);
        s0 = t0 + a * (u - T0);
        S0 = ladder_curve(s0);
        s1 = t1 + a * (S0 - T1);
        S1 = ladder_curve(s1);
        s2 = t2 + a * (S1 - T2);
        S2 = ladder_curve(s2);
        s3 = t3 + a * (S2 - ladder_curve(t3));
        float f2 = (t3 + s3) / 2.0f;
        last = s3;
        fb = f2;
        return (f2 + f1) / 2.0f;
    }
};

}  // namespace tarnvik_core::analog
