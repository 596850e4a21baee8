#include "tarnvik_core/organ/speaker.hpp"

// Sections: [section] building and settings · [section] rotors
//           · [section] paths and microphones · [section] run

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/organ/interpolate.hpp"
#include "tarnvik_core/organ/rest.hpp"
#include "tarnvik_core/random.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnvik_core::organ {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr size_t horn_paths = 6;

struct PathPlan {
    double angle;
    double lag_s;
    double wall;  // gain per unit of walls; 0 for a direct path (gain 1)
};
// Horn to left, horn to right, drum to left, drum to right; the direct path first.
constexpr PathPlan plans[RotarySpeaker::path_count] = {
    {0.0, 0.0, 0.0}, {2.1, 0.0011, 0.2},      {-2.5, 0.0019, 0.14},      // horn, left
    {pi, 0.0, 0.0},  {2.1 + pi, 0.0011, 0.2}, {-2.5 + pi, 0.0019, 0.14}, // horn, right
    {0.0, 0.0, 0.0}, {2.6, 0.0014, 0.25},                                // drum, left
    {pi, 0.0, 0.0},  {2.6 + pi, 0.0014, 0.25},                           // drum, right
};

double target_speed(const Rotor& rotor, uint8_t speed) noexcept {
    switch (speed) {
        case RotarySpeaker::fast: return rotor.fast;
        case RotarySpeaker::stopped: return 0.0;
        default: return rotor.slow;
    }
}

}  // namespace

// [section] building and settings

RotarySpeaker::RotarySpeaker(uint8_t speed, double balance, double width, double rate, uint64_t seed)
    : rate_(rate), speed_(speed) {
    // 12 ms of line: the longest read (swing, wall lag, taps) is under 4 ms.
    const size_t length = std::bit_ceil(numbers::saturate<size_t>(std::floor(0.012 * rate)) + 8);
    // The first `guard` samples are repeated past the end, so that the four
    // taps of up to eight reads in a row can be read with one load each
    // wherever they lie.
    horn_line_.assign(length + guard, 0.0);
    drum_line_.assign(length + guard, 0.0);
    mask_ = length - 1;

    random::SplitMix64 rng{seed ^ 0x806667b921a77c14ull};
    const double horn_angle = rng.uniform() * two_pi;
    const double drum_angle = rng.uniform() * two_pi;
    horn_ = Rotor{horn_angle, 0.0, 0.8, 6.7, 0.32, 0.45, std::cos(horn_angle), std::sin(horn_angle)};
    drum_ = Rotor{drum_angle, 0.0, 0.67, 5.7, 1.5, 1.9, std::cos(drum_angle), std::sin(drum_angle)};
    horn_.speed = target_speed(horn_, speed);  // no spin-up
    drum_.speed = target_speed(drum_, speed);

    const double butterworth_q = 1.0 / std::numbers::sqrt2;
    const auto w_rad = [rate](double hz) { return 2.0 * pi * hz / rate; };
    drum_split_.fill(biquads::Section{biquads::low_pass(w_rad(800.0), butterworth_q)});
    horn_split_.fill(biquads::Section{biquads::high_pass(w_rad(800.0), butterworth_q)});
    voicing_ = biquads::Section{biquads::peaking(w_rad(800.0), 0.7, 2.5)};
    horn_top_ = biquads::Section{biquads::low_pass(w_rad(std::min(0.45 * rate, 7000.0)), butterworth_q)};

    for (size_t i = 0; i < path_count; ++i)
        paths_[i] = Path{std::cos(plans[i].angle), std::sin(plans[i].angle), plans[i].lag_s, 1.0};
    wall_hp_coef_ = std::exp(-2.0 * pi * 400.0 / rate);
    bright_coef_ = 1.0 - std::exp(-2.0 * pi * std::min(0.45 * rate, 15000.0) / rate);
    dark_coef_ = 1.0 - std::exp(-2.0 * pi * 4000.0 / rate);
    set_balance(balance);
    set_width(width);
    set_walls(1.0);
    vectors_ = std::floor(min_delay_s * rate + 2.0) > 17.0;
}

void RotarySpeaker::set_balance(double balance) noexcept {
    const double b = numbers::clamp_number(balance, -1.0, 1.0, 0.0);
    horn_gain_ = std::min(1.0, 1.0 + b);
    drum_gain_ = std::min(1.0, 1.0 - b);
}

void RotarySpeaker::set_width(double width) noexcept { width_ = numbers::clamp_number(width, 0.0, 1.0, 0.0); }

void RotarySpeaker::set_walls(double walls) noexcept {
    const double w = numbers::clamp_number(walls, 0.0, 2.0, 0.0);
    for (size_t i = 0; i < path_count; ++i)
        if (plans[i].wall > 0.0) paths_[i].gain = plans[i].wall * w;
}

// [section] rotors

RotarySpeaker::Sweep RotarySpeaker::advance(Rotor& rotor, size_t n, bool sweep) noexcept {
    const double dt = static_cast<double>(n) / rate_;
    const double target = target_speed(rotor, speed_);
    const double tau = target > rotor.speed ? rotor.rise_tau : rotor.fall_tau;
    const double s0 = rotor.speed;
    // At its target speed the gap is a zero, and a zero times the (positive)
    // decay is that zero again: the exponential is skipped, the sum the same.
    const double gap = s0 - target;
    const double s1 = gap == 0.0 ? target + gap : target + gap * std::exp(-dt / tau);
    const double angle0 = rotor.phase;
    const double angle1 = std::fmod(angle0 + pi * (s0 + s1) * dt, two_pi);  // at the mean speed
    const double delta = (std::fmod(angle1 - angle0 + 3.0 * pi, two_pi) - pi) / static_cast<double>(n);
    rotor.speed = s1;
    rotor.phase = angle1;
    if (!sweep) return Sweep{0.0, 0.0};
    return Sweep{std::cos(delta), std::sin(delta)};
}

// [section] paths and microphones

namespace {

// The drum's and the horn's split filters (two sections each), run together
// on one input: each gives its sections' bits in their order.
#if defined(__SSE2__)
// Side by side in SSE2 registers (every x86-64 processor has them), the
// drum's in lane 0: Section::run's operations in its order, lane by lane, with
// half the instructions and fewer states to keep when registers run out.
class Splits {
public:
    Splits(const std::array<biquads::Section, 2>& drum, const std::array<biquads::Section, 2>& horn) noexcept
        : first_(drum[0], horn[0]), second_(drum[1], horn[1]) {}

    // The drum's output and the horn's, before its top section.
    [[gnu::always_inline]] std::pair<double, double> run(double e) noexcept {
        const __m128d y = second_.run(first_.run(_mm_set1_pd(e)));
        return {_mm_cvtsd_f64(y), _mm_cvtsd_f64(_mm_unpackhi_pd(y, y))};
    }

    void keep(std::array<biquads::Section, 2>& drum, std::array<biquads::Section, 2>& horn) const noexcept {
        first_.keep(drum[0], horn[0]);
        second_.keep(drum[1], horn[1]);
    }

private:
    struct Pair {
        __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

        Pair(const biquads::Section& drum, const biquads::Section& horn) noexcept
            : b0(_mm_setr_pd(drum.c.b0, horn.c.b0)), b1(_mm_setr_pd(drum.c.b1, horn.c.b1)),
              b2(_mm_setr_pd(drum.c.b2, horn.c.b2)), a1(_mm_setr_pd(drum.c.a1, horn.c.a1)),
              a2(_mm_setr_pd(drum.c.a2, horn.c.a2)), x1(_mm_setr_pd(drum.x1, horn.x1)),
              x2(_mm_setr_pd(drum.x2, horn.x2)), y1(_mm_setr_pd(drum.y1, horn.y1)), y2(_mm_setr_pd(drum.y2, horn.y2)) {}

        [[gnu::always_inline]] __m128d run(__m128d x) noexcept {
            const __m128d y = _mm_sub_pd(
                _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1)), _mm_mul_pd(b2, x2)),
                           _mm_mul_pd(a1, y1)),
                _mm_mul_pd(a2, y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        void keep(biquads::Section& drum, biquads::Section& horn) const noexcept {
            const auto lanes = [](__m128d v, double& low, double& high) {
                low = _mm_cvtsd_f64(v);
                high = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
            };
            lanes(x1, drum.x1, horn.x1);
            lanes(x2, drum.x2, horn.x2);
            lanes(y1, drum.y1, horn.y1);
            lanes(y2, drum.y2, horn.y2);
        }
    };

    Pair first_, second_;
};
#else
class Splits {
public:
    Splits(const std::array<biquads::Section, 2>& drum, const std::array<biquads::Section, 2>& horn) noexcept
        : drum_(drum), horn_(horn) {}

    std::pair<double, double> run(double e) noexcept {
        return {drum_[1].run(drum_[0].run(e)), horn_[1].run(horn_[0].run(e))};
    }

    void keep(std::array<biquads::Section, 2>& drum, std::array<biquads::Section, 2>& horn) const noexcept {
        drum = drum_;
        horn = horn_;
    }

private:
    std::array<biquads::Section, 2> drum_, horn_;
};
#endif

}  // namespace

void RotarySpeaker::crossover(const double* in, size_t n) noexcept {
    // The filters' states live in locals for the run: kept in the members,
    // every line store could be one of them, and each sample would send all
    // six sections' states to memory and back, in the way of their feedback.
    biquads::Section voicing = voicing_, horn_top = horn_top_;
    Splits splits(drum_split_, horn_split_);
    double* const horn_line = horn_line_.data();
    double* const drum_line = drum_line_.data();
    size_t zeros = zeros_written_;
    for (size_t j = 0; j < n; ++j) {
        const size_t at = (pos_ + j) & mask_;
        const auto [drum, horn_low] = splits.run(voicing.run(in[j]));
        const double horn = horn_top.run(horn_low);
        horn_line[at] = horn;
        drum_line[at] = drum;
        if (at < guard) {
            horn_line[at + mask_ + 1] = horn;
            drum_line[at + mask_ + 1] = drum;
        }
        zeros = below_hearing(horn) && below_hearing(drum) ? zeros + 1 : 0;
    }
    voicing_ = voicing;
    horn_top_ = horn_top;
    splits.keep(drum_split_, horn_split_);
    zeros_written_ = zeros;
}

bool RotarySpeaker::at_rest() const noexcept {
    if (resting_) return true;
    if (zeros_written_ <= mask_) return false;
    const auto still = [](const biquads::Section& b) {
        return below_hearing(b.x1) && below_hearing(b.x2) && below_hearing(b.y1) && below_hearing(b.y2);
    };
    if (!still(voicing_) || !still(horn_top_)) return false;
    for (const biquads::Section& b : drum_split_)
        if (!still(b)) return false;
    for (const biquads::Section& b : horn_split_)
        if (!still(b)) return false;
    for (double s : horn_smooth_)
        if (!below_hearing(s)) return false;
    for (size_t mic = 0; mic < 2; ++mic)
        if (!below_hearing(wall_last_in_[mic]) || !below_hearing(wall_out_[mic])) return false;
    return true;
}

void RotarySpeaker::come_to_rest() noexcept {
    if (resting_) return;
    resting_ = true;
    std::fill(horn_line_.begin(), horn_line_.end(), 0.0);
    std::fill(drum_line_.begin(), drum_line_.end(), 0.0);
    for (biquads::Section* b : {&voicing_, &horn_top_, &drum_split_[0], &drum_split_[1], &horn_split_[0], &horn_split_[1]})
        b->rest();
    horn_smooth_.fill(0.0);
    wall_last_in_.fill(0.0);
    wall_out_.fill(0.0);
}

void RotarySpeaker::listen(const double* v, const double* f, size_t stride, double& left, double& right) noexcept {
    double heard[path_count];
    // Horn paths: a horn facing along the path is bright, one facing away dull.
    for (size_t p = 0; p < horn_paths; ++p) {
        const double fp = f[p * stride];
        double& state = horn_smooth_[p];
        state += (v[p * stride] - state) * (dark_coef_ + (bright_coef_ - dark_coef_) * fp);
        heard[p] = (0.4 + 0.6 * fp) * paths_[p].gain * state;
    }
    // Drum paths: direct, and off a wall that takes away the lowest octaves.
    for (size_t mic = 0; mic < 2; ++mic) {
        const size_t direct = 6 + 2 * mic, wall = direct + 1;
        heard[direct] = (0.5 + 0.5 * f[direct * stride]) * paths_[direct].gain * v[direct * stride];
        const double vw = v[wall * stride];
        double& hp = wall_out_[mic];
        hp = wall_hp_coef_ * (hp + vw - wall_last_in_[mic]);
        wall_last_in_[mic] = vw;
        heard[wall] = (0.5 + 0.5 * f[wall * stride]) * paths_[wall].gain * hp;
    }
    const double left_mic = 1.4 * horn_gain_ * (heard[0] + heard[1] + heard[2]) + 1.3 * drum_gain_ * (heard[6] + heard[7]);
    const double right_mic = 1.4 * horn_gain_ * (heard[3] + heard[4] + heard[5]) + 1.3 * drum_gain_ * (heard[8] + heard[9]);
    left = (0.5 + width_ / 2.0) * left_mic + (0.5 - width_ / 2.0) * right_mic;
    right = (0.5 + width_ / 2.0) * right_mic + (0.5 - width_ / 2.0) * left_mic;
}

namespace {

// The reads of every path over a sub-block: the plain twin of the AVX2 reads.
void speaker_steps(const SpeakerLanes& s) noexcept {
    const std::span<const double> horn_line(s.horn_line, s.mask + 1);
    const std::span<const double> drum_line(s.drum_line, s.mask + 1);
    for (size_t p = 0; p < RotarySpeaker::path_count; ++p) {
        const bool is_horn = p < horn_paths;
        const double* cos = is_horn ? s.horn_cos : s.drum_cos;
        const double* sin = is_horn ? s.horn_sin : s.drum_sin;
        const double swing = is_horn ? RotarySpeaker::horn_swing_s : RotarySpeaker::drum_swing_s;
        for (size_t j = 0; j < s.n; ++j) {
            const double c = cos[j] * s.paths[p].cos + sin[j] * s.paths[p].sin;
            const double delay = ((1.0 - c) * swing + RotarySpeaker::min_delay_s + s.paths[p].lag) * s.rate + 2.0;
            s.facing[p * RotarySpeaker::sub_block + j] = (1.0 + c) * 0.5;
            s.read[p * RotarySpeaker::sub_block + j] =
                read_delayed(is_horn ? horn_line : drum_line, s.mask, (s.pos + j) & s.mask, delay);
        }
    }
}

}  // namespace

// [section] run

void RotarySpeaker::sample_by_sample(std::span<const double> in, std::span<double> left, std::span<double> right,
                                     size_t start, size_t n, Sweep h, Sweep d) noexcept {
    double hc = horn_.cos, hs = horn_.sin, dc = drum_.cos, ds = drum_.sin;
    double v[path_count];
    double f[path_count];
    for (size_t j = 0; j < n; ++j) {
        crossover(in.data() + start + j, 1);
        for (size_t p = 0; p < path_count; ++p) {
            const bool is_horn = p < horn_paths;
            const double c = is_horn ? hc * paths_[p].cos + hs * paths_[p].sin : dc * paths_[p].cos + ds * paths_[p].sin;
            const double swing = is_horn ? horn_swing_s : drum_swing_s;
            const double delay = ((1.0 - c) * swing + min_delay_s + paths_[p].lag) * rate_ + 2.0;
            f[p] = (1.0 + c) * 0.5;
            v[p] = read_delayed(is_horn ? horn_line_ : drum_line_, mask_, pos_, delay);
        }
        listen(v, f, 1, left[start + j], right[start + j]);
        pos_ = (pos_ + 1) & mask_;
        const double hc1 = hc * h.cos_step - hs * h.sin_step;
        hs = hs * h.cos_step + hc * h.sin_step;
        hc = hc1;
        const double dc1 = dc * d.cos_step - ds * d.sin_step;
        ds = ds * d.cos_step + dc * d.sin_step;
        dc = dc1;
    }
}

void RotarySpeaker::by_vectors(std::span<const double> in, std::span<double> left, std::span<double> right,
                               size_t start, size_t n, Sweep h, Sweep d, Kernel kernel) noexcept {
    double hc = horn_.cos, hs = horn_.sin, dc = drum_.cos, ds = drum_.sin;
    for (size_t j = 0; j < n; ++j) {
        horn_cos_[j] = hc;
        horn_sin_[j] = hs;
        drum_cos_[j] = dc;
        drum_sin_[j] = ds;
        const double hc1 = hc * h.cos_step - hs * h.sin_step;
        hs = hs * h.cos_step + hc * h.sin_step;
        hc = hc1;
        const double dc1 = dc * d.cos_step - ds * d.sin_step;
        ds = ds * d.cos_step + dc * d.sin_step;
        dc = dc1;
    }
    // Every read lies at least 18 samples back, before this sub-block: write
    // all of it first, then read the ten paths as vectors.
    const size_t first = pos_;
    crossover(in.data() + start, n);
    pos_ = (pos_ + n) & mask_;
    const SpeakerLanes lanes{horn_line_.data(), drum_line_.data(), mask_,           first,
                             n,                 rate_,             horn_cos_.data(), horn_sin_.data(),
                             drum_cos_.data(),  drum_sin_.data(),  paths_.data(),    read_.data(),
                             facing_.data()};
    if (kernel == Kernel::avx2) {
        if (has_avx512()) detail::speaker_steps_avx512(lanes);
        else steps_avx2(lanes);
        detail::speaker_listen_avx2(ListenLanes{
            .read = read_.data(),
            .facing = facing_.data(),
            .n = n,
            .paths = paths_.data(),
            .horn_smooth = horn_smooth_.data(),
            .wall_last_in = wall_last_in_.data(),
            .wall_out = wall_out_.data(),
            .dark_coef = dark_coef_,
            .bright_coef = bright_coef_,
            .wall_hp_coef = wall_hp_coef_,
            .horn_gain = horn_gain_,
            .drum_gain = drum_gain_,
            .width = width_,
            .left = left.data() + start,
            .right = right.data() + start,
        });
        return;
    }
    speaker_steps(lanes);
    for (size_t j = 0; j < n; ++j)
        listen(read_.data() + j, facing_.data() + j, sub_block, left[start + j], right[start + j]);
}

void RotarySpeaker::run(std::span<const double> in, std::span<double> left, std::span<double> right,
                        Kernel kernel) noexcept {
    const bool silent = std::all_of(in.begin(), in.end(), [](double x) { return below_hearing(x); });
    const bool resting = silent && at_rest();
    if (resting) come_to_rest();
    else resting_ = false;
    for (size_t start = 0; start < in.size(); start += sub_block) {
        const size_t n = std::min(sub_block, in.size() - start);
        if (resting) {
            // Nothing inside and nothing coming in: every path would read
            // nothing, so only the rotors and the write position move. The
            // angles' cosines and sines wait until a path reads them again.
            advance(horn_, n, false);
            advance(drum_, n, false);
            std::fill_n(left.begin() + start, n, 0.0);
            std::fill_n(right.begin() + start, n, 0.0);
            pos_ = (pos_ + n) & mask_;
            angles_behind_ = true;
            continue;
        }
        if (angles_behind_) {
            set_angles();
            angles_behind_ = false;
        }
        const Sweep h = advance(horn_, n, true);
        const Sweep d = advance(drum_, n, true);
        if (vectors_) {
            by_vectors(in, left, right, start, n, h, d, kernel);
        } else {
            sample_by_sample(in, left, right, start, n, h, d);
        }
        // The next sub-block starts from the exact angle, so rounding never
        // builds up across sub-blocks.
        set_angles();
    }
}

void RotarySpeaker::set_angles() noexcept {
    horn_.cos = std::cos(horn_.phase);
    horn_.sin = std::sin(horn_.phase);
    drum_.cos = std::cos(drum_.phase);
    drum_.sin = std::sin(drum_.phase);
}

}  // namespace tarnvik_core::organ
