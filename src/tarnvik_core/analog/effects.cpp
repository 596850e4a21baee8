/*
 * Runs the synthesizer's chorus and echo in place, sample by sample, over fixed delay lines sized
 * once in each constructor from the sample rate. Each effect writes the incoming sample at `pos_`,
 * reads back a delayed sample through `tap`, mixes it into the output and advances `pos_` around
 * the line. Echo alone keeps a slowly gliding delay, a one-pole damping state per side and a count
 * of silent samples for `quiet()`.
 */
#include "tarnvik_core/analog/effects.hpp"

#include <algorithm>
#include <cmath>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::analog {
namespace {

// Linear interpolation at the fractional index d of a line of length n.
inline float tap(const std::vector<float>& line, float d) noexcept {
    // `line` must not be empty: the modulo below divides by its size.
    const size_t n = line.size();
    const size_t j = numbers::saturate<size_t>(d);  // below 0 and NaN: 0
    // Reading `j + 1` modulo `n` lets the interpolation wrap from the line's last slot to its
    // first.
    float t = d - static_cast<float>(j);
    float a = line[j % n];
    return a + (line[(j + 1) % n] - a) * t;
}

double clamp01(double v) { return numbers::clamp_number(v, 0.0, 1.0, 0.0); }

}  // namespace

double note_beats(double sync) noexcept {
    static constexpr double BEATS[9] = {4.0, 2.0, 1.0, 0.5, 0.25, 1.5, 0.75, 2.0 / 3.0, 1.0 / 3.0};
    // Rounds to the nearest note index: 6.4 gives 6, the dotted quarter, 1.5 beats; 0 and below
    // give free time.
    int n = numbers::round_saturate<int>(sync);
    if (n < 1) return 0.0;
    return BEATS[std::min(n, 9) - 1];
}

// At 48 kHz the lines hold 1444 samples, and the delay swings between 384 − 192 and 384 + 192
// samples, always inside the line.
Chorus::Chorus(double rate_hz, double depth, double mix, double sample_rate)
    : left_line_(numbers::saturate<size_t>(std::floor(0.03 * sample_rate)) + 4),
      right_line_(left_line_.size()),
      step_(static_cast<float>(rate_hz / sample_rate)),
      base_(static_cast<float>(0.008 * sample_rate)),
      depth_(static_cast<float>(clamp01(depth) * 0.004 * sample_rate)),
      mix_(static_cast<float>(clamp01(mix))) {}

void Chorus::process(std::span<float> left, std::span<float> right) noexcept {
    const float n = static_cast<float>(left_line_.size());
    for (size_t i = 0; i < left.size(); ++i) {
        // The new sample is stored before reading, so a delay of zero would read it straight back.
        left_line_[pos_] = left[i];
        right_line_[pos_] = right[i];
        phase_ += step_;
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        // A triangle from −depth at phase 0 to +depth at phase 0.5 and back.
        float u = (1.0f - 4.0f * std::abs(phase_ - 0.5f)) * depth_;
        // Adding the line's length keeps the read index positive whatever the delay; `tap` wraps
        // it back.
        float here = static_cast<float>(pos_) + n;
        float wet_left = tap(left_line_, here - (base_ + u));
        float wet_right = tap(right_line_, here - (base_ - u));
        // At mix 1 the dry signal is halved, not removed.
        left[i] = wet_left * mix_ + left[i] * (1.0f - 0.5f * mix_);
        right[i] = wet_right * mix_ + right[i] * (1.0f - 0.5f * mix_);
        pos_ = (pos_ + 1) % left_line_.size();
    }
}

Echo::Echo(double time_s, double feedback, double mix, bool ping_pong, double sample_rate)
    : left_line_(numbers::saturate<size_t>(std::floor(2.5 * sample_rate)) + 4),
      right_line_(left_line_.size()),
      current_(static_cast<float>(numbers::clamp_number(time_s, 0.001, 2.5, 0.001) * sample_rate)),
      target_(current_),
      feedback_(static_cast<float>(numbers::clamp_number(feedback, 0.0, 0.95, 0.0))),
      mix_(static_cast<float>(clamp01(mix))),
      damp_(static_cast<float>(1.0 - std::exp(-31415.926535897932 / sample_rate))),
      ping_pong_(ping_pong),
      rate_(sample_rate) {}

void Echo::set_tempo(double beats, double tempo_bpm) noexcept {
    double tempo = numbers::clamp_number(tempo_bpm, 20.0, 400.0, 120.0);
    // One beat at 120 bpm is 0.5 s, 24000 samples at 48 kHz; the line holds at least 2.5 s plus 4
    // samples, so the delay always fits.
    target_ = static_cast<float>(numbers::clamp_number(beats * 60.0 / tempo, 0.001, 2.5, 0.001) * rate_);
}

void Echo::process(std::span<float> left, std::span<float> right) noexcept {
    const float n = static_cast<float>(left_line_.size());
    for (size_t i = 0; i < left.size(); ++i) {
        current_ += (target_ - current_) * 0.0005f;
        float d = static_cast<float>(pos_) + n - current_;
        float read_left = tap(left_line_, d);
        float read_right = tap(right_line_, d);
        // One-pole low-pass on what is read, so each repeat loses more treble.
        damped_[0] += (read_left - damped_[0]) * damp_;
        damped_[1] += (read_right - damped_[1]) * damp_;
        float l = left[i], r = right[i];
        if (ping_pong_) {
            // Ping-pong feeds the mono input only into the left line and crosses each side's
            // repeat into the other, so repeats alternate sides.
            left_line_[pos_] = feedback_ * damped_[1] + (l + r) * 0.5f;
            right_line_[pos_] = feedback_ * damped_[0];
        } else {
            left_line_[pos_] = feedback_ * damped_[0] + l;
            right_line_[pos_] = feedback_ * damped_[1] + r;
        }
        left[i] = l + mix_ * read_left;
        right[i] = r + mix_ * read_right;
        bool silent = std::abs(read_left) < 1e-6f && std::abs(read_right) < 1e-6f && l == 0.0f && r == 0.0f;
        // Any sound, in or out, restarts the count.
        quiet_ = silent ? quiet_ + 1 : 0;
        pos_ = (pos_ + 1) % left_line_.size();
    }
}

}  // namespace tarnvik_core::analog
