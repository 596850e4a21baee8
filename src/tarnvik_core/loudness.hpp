#pragma once
// Loudness and peak measurement of stereo sound.
//
//   left, right ─► K-weighting (shelf ─► high pass) ─► power per frame
//                   ─► 100 ms sums ─► 400 ms blocks ─► absolute gate (-70 LUFS)
//                   ─► relative gate (10 LU under) ─► integrated loudness
//   left, then right ─► sample peak + 4x interpolation between samples ─► true peak
//
// Loudness follows ITU-R BS.1770: the K-weighting constants are the standard's
// filter expressed as frequency, Q and gains, so the filter is designed for any
// rate. Both channels weigh 1. All filter arithmetic is 64-bit.
//
// The true peak uses a 16-tap Hann-windowed sinc at the three fractions 1/4,
// 1/2 and 3/4 between samples. To stay cheap it interpolates only around
// samples that can matter: a window whose two middle samples are both under
// 1/1.5 of the peak found so far is passed over. So the scan order (left
// channel first, windows in order) is part of the result.
//
// A sound too long to hold is measured in pieces: `Integrator` keeps one sum
// per 100 ms, and `TruePeakPasses` takes the sound two or three times over, in
// the scan order above; both give exactly the figures of the whole-sound functions.
//
// The functions keep no state; any thread may call them at any time. The other
// parts of this module are the limiter (limiter.hpp) and the levelling of
// rendered files (loudness_file.hpp).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tarnvik_core/biquads.hpp"

namespace tarnvik_core::loudness {

// The integrated loudness in LUFS of the frames both channels have, or minus
// infinity when there is nothing to measure (silence, or under 0.4 s of sound,
// or a rate under 5 Hz). Frames after the last whole 100 ms are not used.
double integrated(std::span<const float> left, std::span<const float> right, double rate_hz);

// The true peak in dB relative to full scale: 20 log10 of the largest magnitude
// among the samples and the values interpolated between them, each channel over
// its own length; minus infinity for silence. NaN samples are passed over; a
// channel under 16 samples counts by its sample peak alone.
double true_peak_db(std::span<const float> left, std::span<const float> right);

// Both figures of a sound.
struct Levels {
    double lufs;          // `integrated`
    double true_peak_db;  // `true_peak_db`
};

// `integrated` and `true_peak_db` of the same sound, bit for bit, measured
// together for less than the two cost apart.
Levels measure(std::span<const float> left, std::span<const float> right, double rate_hz);

// The standard's K-weighting of both channels, from a zero state.
class KFilter {
public:
    explicit KFilter(double rate_hz) noexcept;
    // The power (left² + right²) of one frame after the filter.
    double power(double left, double right) noexcept;
    // `sum` plus the powers of `frames` frames in turn, frame j being
    // (left[j * stride], right[j * stride]): bit for bit what adding `power`
    // frame by frame gives, with both channels filtered side by side.
    double sum_power(const float* left, const float* right, std::size_t stride, std::size_t frames,
                     double sum) noexcept;

private:
    friend class Integrator;
    // `sum_power` calling `beside(j)` after frame j.
    template <class Beside>
    double sum_power(const float* left, const float* right, std::size_t stride, std::size_t frames, double sum,
                     Beside beside) noexcept;
    // One second-order section's state, run in transposed direct form II.
    struct State {
        double s1 = 0.0, s2 = 0.0;
    };
    static double run(const biquads::Coefficients& f, State& s, double x) noexcept;

    biquads::Coefficients shelf_{}, high_pass_{};
    State left_[2]{}, right_[2]{};
};

// `integrated` of a sound handed over in pieces of any size, from one sum per
// 100 ms: the same figure, bit for bit, as for the whole sound at once.
class Integrator {
public:
    explicit Integrator(double rate_hz) noexcept;
    // Frames both spans have.
    void add(std::span<const float> left, std::span<const float> right);
    // Interleaved stereo frames (left, right, left, ...); a last lone sample is not used.
    void add_interleaved(std::span<const float> stereo);
    // `integrated` of every frame added so far.
    double lufs() const;

private:
    friend Levels measure(std::span<const float>, std::span<const float>, double);
    // Frame j is (left[j * stride], right[j * stride]); `beside(j)` is called after it.
    template <class Beside>
    void add_frames(const float* left, const float* right, std::size_t stride, std::size_t frames, Beside beside);

    KFilter filter_;
    std::size_t step_;              // frames per 100 ms; 0 below 5 Hz
    std::size_t in_step_ = 0;       // frames summed into `partial_`
    double partial_ = 0.0;
    std::vector<double> sums_;      // one per whole 100 ms
};

// `true_peak_db` of a sound handed over in pieces, pass after pass, instead of
// held whole. Each pass hands the whole sound over again, in order, as
// interleaved stereo; after the first (the sample peaks) and the second (both
// channels' interpolation), a third is needed only when the left channel's
// interpolated peak rose over its sample peak (the right channel's scan starts
// from the left channel's result). The figure is bit for bit `true_peak_db`'s.
class TruePeakPasses {
public:
    // One piece of the current pass.
    void add(std::span<const float> stereo);
    // Ends the current pass; true when another pass is needed.
    bool another();
    // The figure, once `another` said no more.
    double db() const;

    // One channel's interpolation from a given peak, fed in pieces.
    class Windows {
    public:
        explicit Windows(float peak) : peak_(peak) {}
        void add(std::span<const float> samples);
        float peak() const noexcept { return peak_; }

    private:
        std::vector<float> held_;  // the last 15 samples, then the piece
        float peak_;
    };

private:
    int pass_ = 0;
    float left_sample_ = 0.0f, right_sample_ = 0.0f;
    float left_start_ = 0.0f;
    std::optional<Windows> left_, right_;
    float peak_ = 0.0f;
    std::vector<float> left_piece_, right_piece_;
};

// The K-weighted power (left² + right², after the filter, from a zero state) of
// every frame both channels have.
std::vector<double> k_weighted_power(std::span<const double> left, std::span<const double> right,
                                     double rate_hz);

}  // namespace tarnvik_core::loudness
