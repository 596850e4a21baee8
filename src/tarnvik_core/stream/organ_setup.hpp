#pragma once
// The tonewheel organ's reading of a parameter set: its 37 rows turned into
// the numbers the engine works with (linear drawbar gains, a per-sample
// percussion decay, the contact smoothing that makes the key click, flags).
// Three values depend on the sample rate, so a Setup is valid only for the
// rate it was made for. The engine copies what it needs and keeps no Setup.
#include <array>
#include <cstdint>

namespace tarnvik_core::params {
struct Params;
}

namespace tarnvik_core::stream::organ {

struct Setup {
    static constexpr uint8_t speaker_off = 255;

    // Linear gain per manual (0 upper, 1 lower, 2 pedal) and drawbar slot
    // (16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'); the pedal uses
    // slots 0 (16') and 1 (8'). 8 on a drawbar is 1.0, each step down 3 dB.
    std::array<std::array<double, 9>, 3> drawbars{};
    uint64_t vibrato = 0;        // 0 off, 1..3 vibrato V1..V3, 4..6 chorus C1..C3
    double click = 1.0;          // per-sample contact smoothing, (0, 1]; 1 a step
    double leakage = 0.0;        // 0..1
    double velocity = 0.0;       // 0..1: how far velocity lowers a key's level
    uint64_t perc_harmonic = 3;  // drawbar slot of the percussion's pitch: 3 (4') or 4 (2 2/3')
    double perc_level = 1.0;     // 1 normal, 0.5 soft
    double perc_decay = 1.0;     // per-sample factor of the percussion envelope
    double drive = 0.0;          // 0..1
    double walls = 0.0;          // 0..2
    uint8_t speed = speaker_off; // 0 slow, 1 fast, 2 stopped; 255 no rotating speaker
    double balance = 0.0;        // meaningful only with a speaker
    double width = 0.0;
    bool vibrato_upper = false;
    bool vibrato_lower = false;
    bool manuals = false;        // manuals by MIDI channel
    bool perc = false;

    // Reads the organ's rows of `params` for `rate_hz`. Pure; out-of-range
    // values are clamped.
    static Setup from(const params::Params& params, double rate_hz);

    // The gain of one drawbar setting: 0 below 0.5, then 3 dB a step up to 1.0 at 8.
    static double drawbar_gain(double setting) noexcept;
};

}  // namespace tarnvik_core::stream::organ
