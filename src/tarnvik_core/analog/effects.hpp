#pragma once
// The synthesizer's stereo effects: chorus, then echo, run in place on each block.
//
// Chorus: each side adds a copy delayed about 8 ms, swept by a triangle up to
// 4 ms either way, the two sides swept in opposite directions.
// Echo: repeats up to 2.5 s apart, each fed back through a 5 kHz low-pass, each
// side on its own or crossing sides (ping-pong); a tempo change glides the delay
// (time constant 2000 samples), so repeats bend in pitch rather than click.
// Both are built with the engine and never allocate afterwards; arithmetic is in
// 32-bit floats with constants computed in 64 bits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnvik_core::analog {

// The length in beats of the note value `sync` (1..9 after rounding; above 9 is 9):
// whole, half, quarter, eighth, sixteenth, dotted quarter, dotted eighth,
// quarter triplet, eighth triplet. 0 (free time) gives 0.
double note_beats(double sync) noexcept;

class Chorus {
public:
    Chorus(double rate_hz, double depth, double mix, double sample_rate);
    // In place; `right` is at least as long as `left`.
    void process(std::span<float> left, std::span<float> right) noexcept;

private:
    std::vector<float> left_line_, right_line_;
    size_t pos_ = 0;
    float phase_ = 0.0f;
    float step_;
    float base_;   // middle delay, samples
    float depth_;  // sweep reach either way, samples
    float mix_;
};

class Echo {
public:
    Echo(double time_s, double feedback, double mix, bool ping_pong, double sample_rate);
    void process(std::span<float> left, std::span<float> right) noexcept;

    // A tempo event (beats a minute, clamped to 20..400) for a delay of `beats`:
    // the delay glides to the new time.
    void set_tempo(double beats, double tempo_bpm) noexcept;

    // True once the repeats have stayed below 1e-6 with silent input for a whole
    // line's length.
    bool quiet() const noexcept { return quiet_ >= left_line_.size(); }
    float delay_samples() const noexcept { return current_; }

private:
    std::vector<float> left_line_, right_line_;
    size_t pos_ = 0;
    float damped_[2] = {0.0f, 0.0f};
    uint64_t quiet_ = 0;
    float current_, target_;
    float feedback_;
    float mix_;
    float damp_;
    bool ping_pong_;
    double rate_;
};

}  // namespace tarnvik_core::analog
