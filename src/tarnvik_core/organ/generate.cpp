/*
 * Produces the organ's bus samples frame by frame and advances the wheel and mix state in place,
 * so the next call carries on from the same phases. The plain loop turns each wheel's sine and
 * cosine by one rotation step, bends the lowest `impure` slots with third and fifth harmonics, and
 * takes each bus as a dot product with its mix. `generate` either runs the plain loop or packs the
 * arrays into GenerateLanes for the wide forms. A standing run with AVX-512 is split into frame
 * pairs plus at most one leftover frame.
 */
#include "tarnvik_core/organ/generate.hpp"

namespace tarnvik_core::organ {
namespace {

double dot(const Mixes::Mix& mix, const double* value) noexcept {
    double sum = 0.0;
    // Slots are added in index order; this fixes the plain form's bits.
    for (size_t s = 0; s < Wheels::slots; ++s) sum += mix[s] * value[s];
    return sum;
}

bool generate_plain(Wheels& w, Mixes& mixes, size_t frames, BusOut out) noexcept {
    const bool vibrato = mixes.vibrato_used();
    const bool percussion = mixes.perc;
    bool silent = true;
    double value[Wheels::slots];
    for (size_t f = 0; f < frames; ++f) {
        if (mixes.moving) mixes.smooth();
        for (size_t s = 0; s < Wheels::slots; ++s) {
            const double x = w.sin_now[s];
            const double c = w.cos_now[s];
            // Rotating (cos, sin) by the wheel's step angle advances the phase by one sample; both
            // lines use the old pair.
            w.cos_now[s] = c * w.cos_step[s] - x * w.sin_step[s];
            w.sin_now[s] = x * w.cos_step[s] + c * w.sin_step[s];
            // The frame uses the sine from before this step.
            value[s] = x;
        }
        // sin 3t = 3 sin t - 4 sin^3 t;  sin 5t = 5 sin t - 20 sin^3 t + 16 sin^5 t
        for (size_t s = 0; s < Wheels::impure; ++s) {
            const double x = value[s];
            const double x3 = x * x * x;
            const double x5 = x3 * x * x;
            // With x = sin t, 3x - 4x^3 is sin 3t and 5x - 20x^3 + 16x^5 is sin 5t, added in with
            // the slot's weights.
            value[s] = x + w.third[s] * (3.0 * x - 4.0 * x3) + w.fifth[s] * (5.0 * x - 20.0 * x3 + 16.0 * x5);
        }
        const double b0 = vibrato ? dot(mixes.current[vibrato_bus], value) : 0.0;
        const double b1 = dot(mixes.current[dry_bus], value);
        const double b2 = percussion ? dot(mixes.current[percussion_bus], value) : 0.0;
        out.vibrato[f] = b0;
        out.dry[f] = b1;
        if (out.percussion) out.percussion[f] = b2;
        // -0.0 == 0.0, so a negative zero still counts as silent.
        silent = silent && b0 == 0.0 && b1 == 0.0 && b2 == 0.0;
    }
    return silent;
}

// Whether a bus's mix has anything in it now or on its way: a bus with
// neither stays all zeros while the run smooths it.
bool generate_bus_holds(const Mixes& mixes, size_t bus) noexcept {
    for (size_t s = 0; s < Wheels::slots; ++s) {
        if (mixes.current[bus][s] != 0.0 || mixes.target[bus][s] != 0.0) return true;
    }
    return false;
}

}  // namespace

bool generate(Wheels& wheels, Mixes& mixes, size_t frames, BusOut out, Kernel kernel) noexcept {
    if (kernel == Kernel::plain) return generate_plain(wheels, mixes, frames, out);
    const GenerateLanes lanes{
        .cos_now = wheels.cos_now.data(),
        .sin_now = wheels.sin_now.data(),
        .cos_step = wheels.cos_step.data(),
        .sin_step = wheels.sin_step.data(),
        .third = wheels.third.data(),
        .fifth = wheels.fifth.data(),
        .target = {mixes.target[0].data(), mixes.target[1].data(), mixes.target[2].data()},
        .current = {mixes.current[0].data(), mixes.current[1].data(), mixes.current[2].data()},
        .click = mixes.click,
        .moving = mixes.moving,
        .vibrato = mixes.vibrato_used() && generate_bus_holds(mixes, vibrato_bus),
        .dry = generate_bus_holds(mixes, dry_bus),
        .percussion = mixes.perc && generate_bus_holds(mixes, percussion_bus),
        .frames = frames,
        .out = out,
    };
    // Runs that are smoothing, runs shorter than two frames, and processors without AVX-512 take
    // the AVX2 form for every frame.
    if (lanes.moving || frames < 2 || !has_avx512()) return detail::generate_avx2(lanes);
    // Example: 7 frames give 6 in pairs; frame 6 follows in the AVX2 form, with every output
    // pointer moved on by 6 and a null percussion kept null.
    const size_t paired = frames / 2 * 2;
    GenerateLanes pairs = lanes;
    pairs.frames = paired;
    bool silent = detail::generate_pairs_avx512(pairs);
    if (paired < frames) {
        GenerateLanes last = lanes;
        last.frames = frames - paired;
        last.out = BusOut{out.vibrato + paired, out.dry + paired, out.percussion ? out.percussion + paired : nullptr};
        // The call comes first so that `&&` cannot skip it when `silent` is already false, which
        // would leave the last frame unwritten.
        silent = detail::generate_avx2(last) && silent;
    }
    return silent;
}

}  // namespace tarnvik_core::organ
