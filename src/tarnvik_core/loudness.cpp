#include "tarnvik_core/loudness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "tarnvik_core/biquads.hpp"
#include "tarnvik_core/numbers.hpp"

// Sections: [section] K-weighting · [section] integrated loudness · [section] true peak

namespace tarnvik_core::loudness {
namespace {

constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

// [section] K-weighting

// The standard's pre-filter (a high shelf of about +4 dB above 1.7 kHz, the
// head's effect) and its RLB high pass at 38 Hz, given as pi times the corner
// frequency so that K = tan(c / rate) designs them for any rate.
struct KWeighting {
    biquads::Coefficients shelf;
    biquads::Coefficients high_pass;

    static KWeighting at(double rate_hz) noexcept {
        KWeighting k{};
        {
            constexpr double c = 5284.078578647628;  // pi x 1681.974450955533 Hz
            constexpr double q = 0.7071752369554196;
            constexpr double vh = 1.5848647011308556;
            constexpr double vb = 1.2587209302325617;
            const double kk = std::tan(c / rate_hz);
            const double a0 = 1.0 + kk / q + kk * kk;
            k.shelf = {(vh + vb * kk / q + kk * kk) / a0, 2.0 * (kk * kk - vh) / a0,
                       (vh - vb * kk / q + kk * kk) / a0, 2.0 * (kk * kk - 1.0) / a0,
                       (1.0 - kk / q + kk * kk) / a0};
        }
        {
            constexpr double c = 119.8061151453059;  // pi x 38.13547087602444 Hz
            constexpr double q = 0.5003270373238773;
            const double kk = std::tan(c / rate_hz);
            const double a0 = 1.0 + kk / q + kk * kk;
            k.high_pass = {1.0, -2.0, 1.0, 2.0 * (kk * kk - 1.0) / a0, (1.0 - kk / q + kk * kk) / a0};
        }
        return k;
    }
};

// [section] integrated loudness

double block_lufs(double mean_power) { return -0.691 + 10.0 * std::log10(mean_power); }

// The mean of the block powers whose loudness is strictly above `gate_lufs`; 0 when none is.
double gated_mean(const std::vector<double>& block_powers, double gate_lufs) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const double z : block_powers) {
        if (block_lufs(z) > gate_lufs) {
            sum += z;
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

KFilter::KFilter(double rate_hz) noexcept {
    const KWeighting k = KWeighting::at(rate_hz);
    shelf_ = k.shelf;
    high_pass_ = k.high_pass;
}

inline double KFilter::run(const biquads::Coefficients& f, State& s, double x) noexcept {
    const double y = f.b0 * x + s.s1;
    s.s1 = f.b1 * x - f.a1 * y + s.s2;
    s.s2 = f.b2 * x - f.a2 * y;
    return y;
}

double KFilter::power(double left, double right) noexcept {
    const double yl = run(high_pass_, left_[1], run(shelf_, left_[0], left));
    const double yr = run(high_pass_, right_[1], run(shelf_, right_[0], right));
    return yl * yl + yr * yr;
}

Integrator::Integrator(double rate_hz) noexcept
    : filter_(rate_hz), step_(numbers::round_saturate<std::size_t>(0.1 * rate_hz)) {}

// One sum per 100 ms, each summed in frame order.
inline void Integrator::add_frame(double left, double right) {
    partial_ += filter_.power(left, right);
    if (++in_step_ == step_) {
        sums_.push_back(partial_);
        partial_ = 0.0;
        in_step_ = 0;
    }
}

void Integrator::add(std::span<const float> left, std::span<const float> right) {
    if (step_ == 0) return;
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t j = 0; j < n; ++j) add_frame(left[j], right[j]);
}

void Integrator::add_interleaved(std::span<const float> stereo) {
    if (step_ == 0) return;
    for (std::size_t j = 0; j + 1 < stereo.size(); j += 2) add_frame(stereo[j], stereo[j + 1]);
}

double Integrator::lufs() const {
    const std::size_t count = sums_.size();
    if (step_ == 0 || count < 4) return MINUS_INFINITY;

    // 400 ms blocks in steps of 100 ms.
    std::vector<double> blocks(count - 3);
    const double frames_per_block = 4.0 * static_cast<double>(step_);
    for (std::size_t k = 0; k + 3 < count; ++k) {
        blocks[k] = (sums_[k] + sums_[k + 1] + sums_[k + 2] + sums_[k + 3]) / frames_per_block;
    }

    const double above_absolute = gated_mean(blocks, -70.0);
    const double relative_gate = numbers::max_number(block_lufs(above_absolute) - 10.0, -70.0);
    const double lufs = block_lufs(gated_mean(blocks, relative_gate));
    return std::isfinite(lufs) ? lufs : MINUS_INFINITY;
}

double integrated(std::span<const float> left, std::span<const float> right, double rate_hz) {
    Integrator integrator(rate_hz);
    integrator.add(left, right);
    return integrator.lufs();
}

std::vector<double> k_weighted_power(std::span<const double> left, std::span<const double> right,
                                     double rate_hz) {
    const std::size_t n = std::min(left.size(), right.size());
    std::vector<double> powers(n);
    KFilter filter(rate_hz);
    for (std::size_t j = 0; j < n; ++j) powers[j] = filter.power(left[j], right[j]);
    return powers;
}

// [section] true peak

namespace {

constexpr std::size_t TAPS = 16;
constexpr std::size_t MIDDLE = 7;  // the window's samples MIDDLE and MIDDLE + 1 enclose the interpolated points
constexpr std::size_t BATCH = 8;   // windows interpolated together, one per lane

using TapSet = std::array<float, TAPS>;

// Tap k of the set for fraction u is h(k - 7 - u), a sinc under a Hann window
// eight samples wide on either side. Not normalised: each set sums to slightly
// over 1, which is part of the measure.
std::array<TapSet, 3> make_taps() {
    std::array<TapSet, 3> sets{};
    for (std::size_t set = 0; set < 3; ++set) {
        const double u = 0.25 * static_cast<double>(set + 1);
        for (std::size_t k = 0; k < TAPS; ++k) {
            const double x = static_cast<double>(k) - 7.0 - u;
            const double px = std::numbers::pi * x;
            const double h = std::sin(px) / px * 0.5 * (1.0 + std::cos(px / 8.0));
            sets[set][k] = static_cast<float>(h);
        }
    }
    return sets;
}

const std::array<TapSet, 3>& taps() {
    static const std::array<TapSet, 3> sets = make_taps();
    return sets;
}

// The three interpolated values of the window starting at x, each summed in tap order.
void interpolate_one(const float* x, const std::array<TapSet, 3>& sets, float (&y)[3]) noexcept {
    for (std::size_t set = 0; set < 3; ++set) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < TAPS; ++k) sum += x[k] * sets[set][k];
        y[set] = sum;
    }
}

// Lanes of floats in one vector register; each lane computes exactly what the
// scalar code would, so the results do not depend on the width.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t LANES = sizeof(Lanes) / sizeof(float);
static_assert(BATCH == 2 * LANES);

inline Lanes load(const float* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Lanes magnitude(Lanes v) noexcept {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & 0x7fffffffu);
}

// Lane by lane, the larger of `kept` and `v`; a NaN in `v` is passed over
// (`kept` is never NaN).
inline Lanes keep_larger(Lanes kept, Lanes v) noexcept { return v > kept ? v : kept; }

// Lane by lane, the larger of a and b; NaN only where both are.
inline Lanes larger_number(Lanes a, Lanes b) noexcept { return ((a > b) | (b != b)) ? a : b; }

inline float largest_lane(Lanes v) noexcept {
    float m = v[0];
    for (std::size_t i = 1; i < LANES; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

// The largest magnitude of a run of samples, NaN passed over, at least `peak`.
float sample_peak(std::span<const float> x, float peak) noexcept {
    std::size_t i = 0;
    Lanes kept = {peak, peak, peak, peak};
    for (; i + LANES <= x.size(); i += LANES) kept = keep_larger(kept, magnitude(load(&x[i])));
    peak = largest_lane(kept);
    for (; i < x.size(); ++i) {
        const float v = std::fabs(x[i]);
        peak = v > peak ? v : peak;
    }
    return peak;
}

// For BATCH consecutive windows, lane i holding the window starting at x + i:
// the bar each window's peak so far must not pass for it to count (1.5 times
// the larger of its middle samples), and the largest magnitude among its three
// interpolated values (0 when all are NaN). Each lane sums in tap order, so
// every value equals what `interpolate_one` gives.
struct Batch {
    Lanes bar[2];
    Lanes found[2];
};

Batch bars(const float* x) noexcept {
    Batch b{};
    for (std::size_t g = 0; g < 2; ++g) {
        const float* w = x + g * LANES + MIDDLE;
        b.bar[g] = 1.5f * larger_number(magnitude(load(w)), magnitude(load(w + 1)));
    }
    return b;
}

void interpolate_batch(const float* x, const std::array<TapSet, 3>& sets, Batch& b) noexcept {
    // Six independent sums (three sets, two groups of lanes), named so that
    // they stay in registers.
    Lanes a0 = {}, a1 = {}, b0 = {}, b1 = {}, c0 = {}, c1 = {};
    for (std::size_t k = 0; k < TAPS; ++k) {
        const Lanes lo = load(x + k), hi = load(x + k + LANES);
        const float ta = sets[0][k], tb = sets[1][k], tc = sets[2][k];
        a0 += lo * ta;
        a1 += hi * ta;
        b0 += lo * tb;
        b1 += hi * tb;
        c0 += lo * tc;
        c1 += hi * tc;
    }
    const Lanes zero = {};
    b.found[0] = keep_larger(keep_larger(keep_larger(zero, magnitude(a0)), magnitude(b0)), magnitude(c0));
    b.found[1] = keep_larger(keep_larger(keep_larger(zero, magnitude(a1)), magnitude(b1)), magnitude(c1));
}

// The interpolation of `windows` windows, the first starting at x, from the
// running peak `peak`: a window counts unless the peak found so far is over its bar.
float scan_windows(const float* x, std::size_t windows, float peak) {
    const auto& sets = taps();
    std::size_t s = 0;
    for (; s + BATCH <= windows; s += BATCH) {
        Batch b = bars(&x[s]);
        // The peak only grows, so when it is over even the batch's highest bar,
        // every window of the batch is passed over. A NaN bar never is.
        const Lanes over = Lanes{peak, peak, peak, peak} > b.bar[0] && Lanes{peak, peak, peak, peak} > b.bar[1];
        if (over[0] && over[1] && over[2] && over[3]) continue;

        interpolate_batch(&x[s], sets, b);
        // In order: a window counts unless the peak found so far is over its bar.
        for (std::size_t g = 0; g < 2; ++g) {
            for (std::size_t i = 0; i < LANES; ++i) {
                if (peak > b.bar[g][i]) continue;
                peak = b.found[g][i] > peak ? b.found[g][i] : peak;
            }
        }
    }
    for (; s < windows; ++s) {
        const float* w = &x[s];
        const float middle = numbers::max_number(std::fabs(w[MIDDLE]), std::fabs(w[MIDDLE + 1]));
        if (peak > 1.5f * middle) continue;
        float y[3];
        interpolate_one(w, sets, y);
        for (const float v : y) peak = numbers::max_number(peak, std::fabs(v));
    }
    return peak;
}

// Scans one channel, carrying the running peak from the channel before.
float channel_peak(std::span<const float> x, float peak) {
    peak = sample_peak(x, peak);
    if (x.size() < TAPS) return peak;
    return scan_windows(x.data(), x.size() - TAPS + 1, peak);
}

double peak_db(float peak) { return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : MINUS_INFINITY; }

}  // namespace

double true_peak_db(std::span<const float> left, std::span<const float> right) {
    float peak = channel_peak(left, 0.0f);
    peak = channel_peak(right, peak);
    return peak_db(peak);
}

// Each window is judged as in `channel_peak`, whichever piece it starts in:
// only the grouping into batches differs, which changes no value.
void TruePeakPasses::Windows::add(std::span<const float> samples) {
    held_.insert(held_.end(), samples.begin(), samples.end());
    if (held_.size() < TAPS) return;
    const std::size_t windows = held_.size() - TAPS + 1;
    peak_ = scan_windows(held_.data(), windows, peak_);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(windows));
}

void TruePeakPasses::add(std::span<const float> stereo) {
    const std::size_t frames = stereo.size() / 2;
    left_piece_.resize(frames);
    right_piece_.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        left_piece_[f] = stereo[2 * f];
        right_piece_[f] = stereo[2 * f + 1];
    }
    switch (pass_) {
        case 0:
            left_sample_ = sample_peak(left_piece_, left_sample_);
            right_sample_ = sample_peak(right_piece_, right_sample_);
            break;
        case 1:
            left_->add(left_piece_);
            right_->add(right_piece_);
            break;
        default:
            right_->add(right_piece_);
            break;
    }
}

bool TruePeakPasses::another() {
    switch (pass_++) {
        case 0:
            // The right channel's scan starts from the left's result: first
            // tried as the left's sample peak, which holds unless the left's
            // interpolation rises over it.
            left_start_ = left_sample_;
            left_.emplace(left_start_);
            right_.emplace(sample_peak(std::span<const float>(&right_sample_, 1), left_start_));
            return true;
        case 1:
            if (left_->peak() == left_start_) {
                peak_ = right_->peak();
                return false;
            }
            right_.emplace(sample_peak(std::span<const float>(&right_sample_, 1), left_->peak()));
            return true;
        default:
            peak_ = right_->peak();
            return false;
    }
}

double TruePeakPasses::db() const { return peak_db(peak_); }

}  // namespace tarnvik_core::loudness
