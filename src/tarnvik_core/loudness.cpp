#include "tarnvik_core/loudness.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Lane 0 the left channel, lane 1 the right.
using ChannelPair = double __attribute__((vector_size(16)));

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

template <class Beside>
double KFilter::sum_power(const float* left, const float* right, std::size_t stride, std::size_t frames, double sum,
                          Beside beside) noexcept {
    // The states stay in registers over the run. The two sections' recursions
    // (9 cycles a frame each: multiply, subtract, add, add) bound the speed, so
    // both channels share every operation; each lane does `run`'s arithmetic in
    // `run`'s order, and the power adds left² and right² as `power` does. The
    // high pass's numerator is 1, -2, 1 (`KWeighting::at`): 1 u is u, and -2 u
    // is -(u + u), exactly.
    const auto both = [](double v) { return ChannelPair{v, v}; };
    const ChannelPair sb0 = both(shelf_.b0), sb1 = both(shelf_.b1), sb2 = both(shelf_.b2);
    const ChannelPair sa1 = both(shelf_.a1), sa2 = both(shelf_.a2);
    const ChannelPair ha1 = both(high_pass_.a1), ha2 = both(high_pass_.a2);
    ChannelPair s1 = {left_[0].s1, right_[0].s1}, s2 = {left_[0].s2, right_[0].s2};
    ChannelPair t1 = {left_[1].s1, right_[1].s1}, t2 = {left_[1].s2, right_[1].s2};
    for (std::size_t j = 0; j < frames; ++j) {
        const ChannelPair x = {left[j * stride], right[j * stride]};
        const ChannelPair u = sb0 * x + s1;
        s1 = sb1 * x - sa1 * u + s2;
        s2 = sb2 * x - sa2 * u;
        const ChannelPair y = u + t1;
        t1 = -(u + u) - ha1 * y + t2;
        t2 = u - ha2 * y;
        const ChannelPair p = y * y;
        sum += p[0] + p[1];
        beside(j);
    }
    left_[0] = {s1[0], s2[0]};
    right_[0] = {s1[1], s2[1]};
    left_[1] = {t1[0], t2[0]};
    right_[1] = {t1[1], t2[1]};
    return sum;
}

double KFilter::sum_power(const float* left, const float* right, std::size_t stride, std::size_t frames,
                          double sum) noexcept {
    return sum_power(left, right, stride, frames, sum, [](std::size_t) {});
}

Integrator::Integrator(double rate_hz) noexcept
    : filter_(rate_hz), step_(numbers::round_saturate<std::size_t>(0.1 * rate_hz)) {}

// One sum per 100 ms, each summed in frame order.
template <class Beside>
void Integrator::add_frames(const float* left, const float* right, std::size_t stride, std::size_t frames,
                            Beside beside) {
    if (step_ == 0) {
        for (std::size_t j = 0; j < frames; ++j) beside(j);
        return;
    }
    for (std::size_t j = 0; j < frames;) {
        const std::size_t count = std::min(frames - j, step_ - in_step_);
        partial_ = filter_.sum_power(left + j * stride, right + j * stride, stride, count, partial_,
                                     [&beside, j](std::size_t k) __attribute__((always_inline)) { beside(j + k); });
        in_step_ += count;
        j += count;
        if (in_step_ == step_) {
            sums_.push_back(partial_);
            partial_ = 0.0;
            in_step_ = 0;
        }
    }
}

void Integrator::add(std::span<const float> left, std::span<const float> right) {
    add_frames(left.data(), right.data(), 1, std::min(left.size(), right.size()), [](std::size_t) {});
}

void Integrator::add_interleaved(std::span<const float> stereo) {
    if (stereo.size() < 2) return;
    add_frames(stereo.data(), stereo.data() + 1, 2, stereo.size() / 2, [](std::size_t) {});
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
    // Four chains of maxima, named so that they stay in registers: the largest
    // of numbers does not depend on their order.
    std::size_t i = 0;
    Lanes k0 = {peak, peak, peak, peak}, k1 = k0, k2 = k0, k3 = k0;
    for (; i + 4 * LANES <= x.size(); i += 4 * LANES) {
        k0 = keep_larger(k0, magnitude(load(&x[i])));
        k1 = keep_larger(k1, magnitude(load(&x[i + LANES])));
        k2 = keep_larger(k2, magnitude(load(&x[i + 2 * LANES])));
        k3 = keep_larger(k3, magnitude(load(&x[i + 3 * LANES])));
    }
    for (; i + LANES <= x.size(); i += LANES) k0 = keep_larger(k0, magnitude(load(&x[i])));
    peak = largest_lane(keep_larger(keep_larger(k0, k1), keep_larger(k2, k3)));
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

// Whether every lane of the mask is set.
inline bool every_lane(LaneBits mask) noexcept {
    using Halves = std::uint64_t __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(mask);
    return (h[0] & h[1]) == ~std::uint64_t{0};
}

// Windows judged together before any is looked at alone.
constexpr std::size_t GROUP = 32;

// Whether `peak` is over the bar of every one of the GROUP windows from x (its
// middle samples x[MIDDLE] to x[MIDDLE + GROUP]): then the whole group is
// passed over, as window by window it would be, the peak staying as it is.
// Multiplying by 1.5 keeps the order of magnitudes, so a peak over 1.5 times
// the group's largest middle sample is over each window's bar. Samples that
// are not numbers are left out: a window's bar is NaN only where both its
// middle samples are, and then each of its interpolated values is NaN too and
// never raises the peak, so passing it over changes nothing.
bool over_group(const float* x, float peak) noexcept {
    const float* w = x + MIDDLE;
    // GROUP + 1 samples: GROUP / LANES loads, and one more ending at the last,
    // in two chains of maxima named so that they stay in registers.
    static_assert(GROUP % (2 * LANES) == 0);
    Lanes a = magnitude(load(w)), b = magnitude(load(w + GROUP + 1 - LANES));
    for (std::size_t k = LANES; k + LANES < GROUP; k += 2 * LANES) {
        a = keep_larger(a, magnitude(load(w + k)));
        b = keep_larger(b, magnitude(load(w + k + LANES)));
    }
    a = keep_larger(a, magnitude(load(w + GROUP - LANES)));
    const Lanes p = {peak, peak, peak, peak};
    return every_lane(reinterpret_cast<LaneBits>(p > 1.5f * keep_larger(a, b)));
}

// BATCH windows from x, in order, from the running peak `peak`.
float scan_batch(const float* x, const std::array<TapSet, 3>& sets, float peak) noexcept {
    Batch b = bars(x);
    // The peak only grows, so when it is over even the batch's highest bar,
    // every window of the batch is passed over. A NaN bar never is.
    const Lanes p = {peak, peak, peak, peak};
    if (every_lane(reinterpret_cast<LaneBits>(p > b.bar[0]) & reinterpret_cast<LaneBits>(p > b.bar[1]))) return peak;

    interpolate_batch(x, sets, b);
    // In order: a window counts unless the peak found so far is over its bar.
    for (std::size_t g = 0; g < 2; ++g) {
        for (std::size_t i = 0; i < LANES; ++i) {
            if (peak > b.bar[g][i]) continue;
            peak = b.found[g][i] > peak ? b.found[g][i] : peak;
        }
    }
    return peak;
}

// The GROUP windows from x, from the running peak `peak`.
float scan_group(const float* x, const std::array<TapSet, 3>& sets, float peak) noexcept {
    static_assert(GROUP % BATCH == 0);
    for (std::size_t b = 0; b < GROUP; b += BATCH) peak = scan_batch(&x[b], sets, peak);
    return peak;
}

// Windows s to `windows` (fewer than a group), the first starting at x + s.
float scan_rest(const float* x, std::size_t s, std::size_t windows, const std::array<TapSet, 3>& sets, float peak) {
    for (; s + BATCH <= windows; s += BATCH) peak = scan_batch(&x[s], sets, peak);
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

// The interpolation of `windows` windows, the first starting at x, from the
// running peak `peak`: a window counts unless the peak found so far is over
// its bar.
float scan_windows(const float* x, std::size_t windows, float peak) {
    const auto& sets = taps();
    std::size_t s = 0;
    for (; s + GROUP <= windows; s += GROUP) {
        if (!over_group(x + s, peak)) peak = scan_group(x + s, sets, peak);
    }
    return scan_rest(x, s, windows, sets, peak);
}

// A whole channel is read once for its sample peak, which its windows' scan
// starts from, and keeps one byte per group of GROUP windows for the scan: a
// bound on the magnitudes of the group's middle samples (NaN left out, as in
// `over_group`), so that the scan reads again only the groups near a peak.
// The bound is the largest magnitude rounded up to three bits of mantissa
// (within 1/8 octave), between 2^-24 and 2^8; code 255 stands for anything
// larger, infinities included, and is never passed over.
constexpr std::uint32_t SMALLEST_CODE = (127u - 24u) << 3;  // 2^-24 as exponent and three bits

inline std::uint8_t code_of(float magnitude) noexcept {
    // The bits of a float that is not negative grow with it.
    const std::uint32_t rounded_up = (std::bit_cast<std::uint32_t>(magnitude) + 0xFFFFFu) >> 20;
    if (rounded_up <= SMALLEST_CODE) return 0;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(rounded_up - SMALLEST_CODE, 255));
}

// For each code, the bar of its bound: 1.5 times it.
const std::array<float, 256>& code_bars() {
    static const std::array<float, 256> bars = [] {
        std::array<float, 256> b{};
        for (std::uint32_t c = 0; c < 255; ++c) b[c] = 1.5f * std::bit_cast<float>((c + SMALLEST_CODE) << 20);
        b[255] = std::numeric_limits<float>::infinity();
        return b;
    }();
    return bars;
}

constexpr std::size_t groups_of(std::size_t samples) noexcept {
    return samples < TAPS ? 0 : (samples - TAPS + 1) / GROUP;
}

// Group g's middle samples are x[g × GROUP + MIDDLE] to
// x[g × GROUP + MIDDLE + GROUP]: its first, then a run of GROUP from
// g × GROUP + RUN_START, a multiple of LANES. The runs of a channel's groups
// follow one another from sample RUN_START on.
constexpr std::size_t RUN_START = MIDDLE + 1;
static_assert(RUN_START % LANES == 0 && RUN_START < GROUP);

// The code of a group from the lanes of its run's magnitudes and its first sample.
inline std::uint8_t code_with(Lanes run, float first) noexcept {
    const float rest = largest_lane(run), f = std::fabs(first);
    return code_of(f > rest ? f : rest);
}

// The code of group g of x; `kept` is raised lane by lane to its run's magnitudes.
[[gnu::always_inline]] inline std::uint8_t code_group(const float* x, std::size_t g, Lanes& kept) noexcept {
    static_assert(GROUP % (2 * LANES) == 0);
    const float* w = x + g * GROUP + RUN_START;
    // Two chains of maxima, named so that they stay in registers: the
    // largest of numbers does not depend on their order.
    Lanes a = {}, b = {};
    for (std::size_t k = 0; k < GROUP; k += 2 * LANES) {
        a = keep_larger(a, magnitude(load(w + k)));
        b = keep_larger(b, magnitude(load(w + k + LANES)));
    }
    const Lanes run = keep_larger(a, b);
    kept = keep_larger(kept, run);
    return code_with(run, x[g * GROUP + MIDDLE]);
}

// `code_group` taken LANES samples at a time, beside other work.
struct GroupCoder {
    Lanes run = {}, kept = {};

    [[gnu::always_inline]] void add(const float* w) noexcept { run = keep_larger(run, magnitude(load(w))); }
    // Ends the run added so far, keeping it in `kept`; its code with `first`.
    [[gnu::always_inline]] std::uint8_t end(float first) noexcept {
        kept = keep_larger(kept, run);
        const std::uint8_t code = code_with(run, first);
        run = Lanes{};
        return code;
    }
};

// A channel's codes from group `from` on, and its sample peak from `peak` and
// `kept`, the lanes of samples 0 (or RUN_START) to RUN_START + GROUP × `from`.
float code_channel(std::span<const float> x, std::size_t from, Lanes kept, float peak, std::uint8_t* codes) {
    const std::size_t count = groups_of(x.size());
    for (std::size_t g = from; g < count; ++g) codes[g] = code_group(x.data(), g, kept);
    const float largest = largest_lane(kept);
    peak = sample_peak(x.first(std::min(x.size(), RUN_START)), largest > peak ? largest : peak);
    return sample_peak(x.subspan(std::min(x.size(), RUN_START + GROUP * std::max(from, count))), peak);
}

// The windows' scan of a coded channel from its sample peak `peak`. The
// peak only grows, so a group whose bound it passes now is passed over
// however far the scan gets; the others (few, near the peaks) are found
// many codes at a time, and their samples, long out of the caches, asked for
// a block of groups ahead of their turn.
float scan_coded(std::span<const float> x, float peak, const std::uint8_t* codes) {
    if (x.size() < TAPS) return peak;
    const auto& sets = taps();
    const auto& bars = code_bars();
    const std::size_t count = groups_of(x.size());
    // The lowest code whose bar the peak does not pass.
    std::uint8_t lowest = 0;
    while (lowest < 255 && peak > bars[lowest]) ++lowest;
    // Group g's windows, unless the peak passes its bound or its bars.
    const auto judge = [&](std::size_t g) {
        const std::size_t s = g * GROUP;
        if (peak > bars[codes[g]] || over_group(x.data() + s, peak)) return;
        peak = scan_group(x.data() + s, sets, peak);
    };
    std::size_t g = 0;
#if defined(__SSE2__)
    // Bit i set where the code of group g + i is at least the lowest.
    const __m128i lowest_lanes = _mm_set1_epi8(static_cast<char>(lowest));
    const auto near = [&](std::size_t from) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + from));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(c, lowest_lanes), c)));
    };
    constexpr std::size_t BLOCK = 16;
    unsigned bits = count >= BLOCK ? near(0) : 0;
    for (; g + BLOCK <= count; g += BLOCK) {
        // The next block's groups are asked for while this block's are judged.
        const unsigned next = g + 2 * BLOCK <= count ? near(g + BLOCK) : 0;
        for (unsigned b = next; b != 0; b &= b - 1) {
            const float* ahead = &x[(g + BLOCK + static_cast<std::size_t>(std::countr_zero(b))) * GROUP];
            for (std::size_t k = 0; k < GROUP + TAPS; k += 16) __builtin_prefetch(ahead + k);
        }
        for (; bits != 0; bits &= bits - 1) judge(g + static_cast<std::size_t>(std::countr_zero(bits)));
        bits = next;
    }
#endif
    for (; g < count; ++g) {
        if (codes[g] >= lowest) judge(g);
    }
    return scan_rest(x.data(), count * GROUP, x.size() - TAPS + 1, sets, peak);
}

// Scans one channel, carrying the running peak from the channel before.
float channel_peak(std::span<const float> x, float peak) {
    const auto codes = std::make_unique_for_overwrite<std::uint8_t[]>(groups_of(x.size()));
    peak = code_channel(x, 0, Lanes{}, peak, codes.get());
    return scan_coded(x, peak, codes.get());
}

double peak_db(float peak) { return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : MINUS_INFINITY; }

}  // namespace

double true_peak_db(std::span<const float> left, std::span<const float> right) {
    float peak = channel_peak(left, 0.0f);
    peak = channel_peak(right, peak);
    return peak_db(peak);
}

// The filter's recursions hold the loudness to a few cycles a frame and leave
// the processor's other units idle, so the channels' sample peaks and codes
// are taken beside it, a group at a time; of the windows, only those that can
// matter are read again.
Levels measure(std::span<const float> left, std::span<const float> right, double rate_hz) {
    Integrator integrator(rate_hz);
    const std::size_t left_count = groups_of(left.size()), right_count = groups_of(right.size());
    // Both channels' codes in one block, each written before it is read.
    const auto codes = std::make_unique_for_overwrite<std::uint8_t[]>(left_count + right_count);
    std::uint8_t* const left_codes = codes.get();
    std::uint8_t* const right_codes = codes.get() + left_count;
    // A little of the coding every LANES frames, so that it mixes with the
    // filter's arithmetic instead of holding it up. A run ends every GROUP
    // frames from RUN_START on; the first holds the samples before the first
    // group's run and gives no code.
    GroupCoder left_coder, right_coder;
    const auto beside = [&](std::size_t j) __attribute__((always_inline)) {
        if ((j + 1) % LANES != 0) return;
        left_coder.add(&left[j + 1 - LANES]);
        right_coder.add(&right[j + 1 - LANES]);
        if ((j + 1) % GROUP != RUN_START) return;
        const std::size_t ended = (j + 1 - RUN_START) / GROUP;  // the group whose run ends is ended - 1
        const std::size_t first = ended > 0 ? (ended - 1) * GROUP + MIDDLE : 0;
        const std::uint8_t left_code = left_coder.end(left[first]), right_code = right_coder.end(right[first]);
        if (ended == 0) return;
        if (ended - 1 < left_count) left_codes[ended - 1] = left_code;
        if (ended - 1 < right_count) right_codes[ended - 1] = right_code;
    };
    const std::size_t frames = std::min(left.size(), right.size());
    integrator.add_frames(left.data(), right.data(), 1, frames, beside);
    const std::size_t passed = frames < RUN_START ? 0 : (frames - RUN_START) / GROUP;
    float peak = code_channel(left, std::min(passed, left_count), left_coder.kept, 0.0f, left_codes);
    peak = scan_coded(left, peak, left_codes);
    peak = code_channel(right, std::min(passed, right_count), right_coder.kept, peak, right_codes);
    peak = scan_coded(right, peak, right_codes);
    return {integrator.lufs(), peak_db(peak)};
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
