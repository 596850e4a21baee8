#pragma once
// analog/: the synthesizer's parts (oscillators, ladder filter, effects, their tables); stream/subtractive plays them.
//
// The synthesizer's analog-style oscillator without aliasing.
//
//   phase 0..1 ─► naive saw / pulse / sine ─┐
//   each jump ─► band-limited step residual ─► 64-slot correction ring ─► + ─► sample
//
// Every jump of a waveform (the saw's wrap, the pulse's edges, a hard-sync
// restart) adds a band-limited step residual (see tables.hpp) into a ring of
// corrections at the jump's exact sub-sample time, so the sum of the naive wave
// and the ring is band-limited. The triangle is the band-limited square
// integrated, with a small leak that pulls any offset back to zero mean. All
// arithmetic is in 32-bit floats. The caller owns the rings and moves their
// shared index on by one each sample after every oscillator on them has run.
#include <cstdint>

namespace tarnvik_core::analog {

inline constexpr int RING = 64;  // slots of one correction ring

// Wave kinds of a step.
enum class Wave : uint8_t { Saw = 0, Pulse = 1, Triangle = 2, Sine = 3, Wavetable = 4 };

// A pair of weights by which a correction is added into a left ring
// (slots 0..63) and a right ring (slots 64..127); a side weighted exactly 0 is
// not touched. One mono ring is (1, 0).
struct Gains {
    float left;
    float right;
};

// Adds a step residual of the given gains for a jump `ago` samples
// (in [0, 1)) before the current sample, over the next 32 slots.
void add_blep2(float* ring, int index, float ago, Gains gains) noexcept;

struct Osc {
    float phase = 0.0f;  // [0, 1)
    float tri = 0.0f;    // the triangle's integrator

    // Starts at phase p with the triangle's integrator matching it.
    void start(float p) noexcept;

    // The saw wrapped by `overshoot` (new phase - 1) this sample: a step of -2.
    static void saw_wrap(float overshoot, float increment, float* ring, int index, Gains gains) noexcept;

    // The pulse moved from `a` to the unwrapped `b`, crossing its width or its
    // wrap (callers call it only then); corrects each edge in order and returns
    // the wrapped phase.
    static float pulse_jumps(float a, float b, float increment, float width, float* ring, int index,
                             Gains gains) noexcept;

    // One triangle sample; `ring` is the triangle's own mono ring of 64.
    float tri_step(float increment, float* ring, int index) noexcept;

    // One sample of a saw, pulse or sine that a master restarted `h` samples
    // ago (clamped to 0..0.999999); returns the naive value at the new phase.
    float step_synced(Wave wave, float increment, float width, float* ring, int index, Gains gains,
                      float h) noexcept;

    // One sample of an oscillator that is not synced (saw, pulse or sine):
    // returns the naive value; the caller adds its ring slot afterwards.
    float advance(Wave wave, float increment, float width, float* ring, int index, Gains gains) noexcept;
};

}  // namespace tarnvik_core::analog
