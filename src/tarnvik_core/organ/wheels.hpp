#pragma once
// organ/: the tonewheel organ's parts (wheels, mixes, vibrato, drive, rotating speaker); stream/organ plays them.
//
// The tonewheels: 91 sine generators on one motor-driven shaft, turning all
// the time whether keys are down or not.
//
// Wheel n sounds the pitch of MIDI key n + 23 (wheel 1 is C1, wheel 46 the A
// at exactly 440 Hz). Each pitch class has its own gear pair on the 20 turns a
// second of the shaft, and each octave doubles the teeth on the wheel
// (2 ... 128; the top seven wheels have 192 teeth on the gears five pitch
// classes up), so the tuning is the gear table's, a few cents off equal
// temperament as on the instrument. The lowest two octaves of wheels are not
// pure: their teeth give them a little third and fifth harmonic.
//
// Every per-wheel array has 96 slots (slot n - 1 for wheel n) so that vector
// loops take four slots at a time; slots 92..96 never sound.
#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnvik_core/kernel.hpp"

namespace tarnvik_core::organ {

namespace detail {
// Turns the first `count` angles on by `frames` steps; in generate_avx2.cpp.
void wheels_turn_avx2(double* phase, const double* step, size_t count, double frames) noexcept;
}

struct Wheels {
    static constexpr size_t count = 91;
    static constexpr size_t slots = 96;
    static constexpr size_t impure = 24;  // wheels 1..24 carry odd harmonics

    // Builds the wheels for a rate; the seed draws their start angles. Wheels
    // at or above 0.45 of the rate do not turn and stay silent.
    Wheels(double rate, uint64_t seed);

    // The frequency of wheel n (1..91) in Hz, from the gear table.
    static double frequency(int wheel) noexcept;

    // At the start of a block that generates: the rotation from the angles.
    void begin_block() noexcept;
    // At the end of every block of `frames`, generated or skipped: the angles move on.
    void end_block(size_t frames) noexcept;
    // The same with the AVX2 twin when `kernel` says so: floor is exact, so
    // the angles are the plain loop's bit for bit.
    void end_block(size_t frames, Kernel kernel) noexcept;

    alignas(64) std::array<double, slots> phase{};     // turns, [0, 1), at the block's start
    alignas(64) std::array<double, slots> step{};      // turns a sample
    alignas(64) std::array<double, slots> cos_step{};  // of 2 pi step
    alignas(64) std::array<double, slots> sin_step{};
    alignas(64) std::array<double, slots> cos_now{};   // the running rotation within a block
    alignas(64) std::array<double, slots> sin_now{};
    alignas(64) std::array<double, impure> third{};    // harmonic amounts of wheels 1..24
    alignas(64) std::array<double, impure> fifth{};
};

}  // namespace tarnvik_core::organ
