/*
 * Runs the overdrive on a block in chunks of at most 1024 samples. `run` skips the filters over
 * long stretches of silence and otherwise hands each chunk to `stretch` (plain) or `stretch_avx2`
 * (wide forms), which fill `decimated_`. `finish` then applies the post gain and the high-pass and
 * moves the last 31 samples of the input and of each phase to the front as the next chunk's
 * history. The taps are built once, and the constructor splits them into four up-sampling phases.
 * `set_amount` changes only the gains, bias and offset. Every path shares the buffers, the
 * histories and `last_in_`/`last_out_`, so each chunk must go through `finish` before the next is
 * stretched.
 */
#include "tarnvik_core/organ/drive.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numbers>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::organ {
namespace {

// The modified Bessel function I0 by its power series.
double bessel_i0(double z) noexcept {
    // The series of ((z/2)^k / k!)^2: with j = 2k, each term is the previous one times (z/j)^2, so
    // j = 2, 4, ..., 78 adds at most 39 terms after the leading 1.
    double sum = 1.0;
    double term = 1.0;
    for (int j = 2; j <= 78; j += 2) {
        const double q = z / j;
        term = term * (q * q);
        sum += term;
        // Every term is a square and so positive; the loop stops once a term adds less than 1e-12
        // of the sum.
        if (term < sum * 1e-12) break;
    }
    return sum;
}

std::array<double, Drive::taps> make_filter() noexcept {
    std::array<double, Drive::taps> h{};
    const double i0_beta = bessel_i0(8.0);
    double sum = 0.0;
    for (size_t i = 0; i < Drive::taps; ++i) {
        // c runs from -63.5 to 63.5 in steps of 1 and is never 0, so the sinc needs no special
        // middle case. x runs from -1 at tap 0 to 1 at tap 127.
        const double c = static_cast<double>(i) - 63.5;
        const double x = 2.0 * static_cast<double>(i) / 127.0 - 1.0;
        const double window = bessel_i0(8.0 * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0_beta;
        // sin(0.225 pi c) / (pi c) has its cut-off at 0.1125 cycles a sample of the quadruple
        // rate, which is 0.9 of the base Nyquist frequency of 0.125.
        h[i] = std::sin(0.225 * std::numbers::pi * c) / (std::numbers::pi * c) * window;
        sum += h[i];
    }
    // Once divided by their sum, the taps add up to 1 (to rounding), so a constant passes at
    // unchanged level.
    for (double& tap : h) tap /= sum;
    return h;
}

}  // namespace

const std::array<double, Drive::taps>& Drive::filter() noexcept {
    // Built on the first call; a function-local static is initialised once, even with several
    // threads.
    static const std::array<double, taps> h = make_filter();
    return h;
}

double Drive::curve(double a) noexcept {
    // Written as comparisons so that NaN passes through, as in the vector twin.
    a = -3.0 > a ? -3.0 : a;
    a = 3.0 < a ? 3.0 : a;
    const double a2 = a * a;
    // curve(0) = 0; curve(3) = 3 x 36 / 108 = 1; curve(-5) clamps to -3 and gives -1. A NaN fails
    // both comparisons and comes out as NaN.
    return a * (a2 + 27.0) / (9.0 * a2 + 27.0);
}

// dc_coef_ is the 10 Hz high-pass's pole, exp(-2 pi 10 / rate): about 0.99869 at 48000 Hz.
Drive::Drive(double amount, double rate)
    : input_(width, 0.0), decimated_(chunk + spare, 0.0), dc_coef_(std::exp(-2.0 * std::numbers::pi * 10.0 / rate)) {
    for (auto& phase : phases_) phase.assign(width, 0.0);
    const auto& h = filter();
    for (size_t k = 0; k < 4; ++k)
        for (size_t j = 0; j < 32; ++j) up_[k][j] = 4.0 * h[4 * j + k];
    down_ = h;
    set_amount(amount);
}

void Drive::set_amount(double amount) noexcept {
    // A NaN amount counts as 0. At d = 0: pre 6, post 1/6, bias 0. At d = 1: pre about 189.7, post
    // about 0.0167, bias 0.15.
    const double d = numbers::clamp_number(amount, 0.0, 1.0, 0.0);
    pre_ = 6.0 * std::pow(10.0, 1.5 * d);
    post_ = std::pow(10.0, 0.5 * d) / pre_;
    bias_ = 0.15 * d;
    // With offset = curve(bias), a zero sum leaves the shaper as exactly 0; the silence shortcut
    // in `run` relies on this.
    offset_ = curve(bias_);
}

void Drive::run(std::span<double> block, Kernel kernel) noexcept {
    for (size_t start = 0; start < block.size(); start += chunk) {
        // Parts are 1024 samples except the last: a 2500-sample block gives 1024, 1024 and 452.
        const std::span<double> part = block.subspan(start, std::min(chunk, block.size() - start));
        // Searches from the end for the last sample that is not ±0 (NaN counts as sound); its
        // distance from the end is the count of trailing zeros.
        const auto last_sound = std::find_if(part.rbegin(), part.rend(), [](double x) { return x != 0.0; });
        if (last_sound == part.rend()) {
            // After 63 zeros in a row, both filters' sums are 0 (32 inputs for the up-sampler,
            // then 31 more shaped samples for the decimator), and 64 covers that. The bit tests
            // accept +0 only, not -0. A new Drive starts with a huge count, so it starts on this
            // path.
            if (quiet_ >= 64 && std::bit_cast<uint64_t>(last_out_) == 0 && std::bit_cast<uint64_t>(last_in_) == 0) {
                // The decay has ended in a positive zero, which every step
                // below keeps (the coefficient is positive): the part is zeros.
                std::fill(part.begin(), part.end(), 0.0);
                continue;
            }
            if (quiet_ >= 64) {
                // The histories hold exact zeros by now: only the high-pass's
                // own decay is left to come out.
                double out = dc_coef_ * last_out_ - last_in_;
                // With v = 0 and the histories at zero, the high-pass step coef x last_out + v -
                // last_in reduces to this; `input_` and `phases_` need no shift.
                part[0] = out;
                for (size_t m = 1; m < part.size(); ++m) {
                    out = dc_coef_ * out;
                    part[m] = out;
                }
                last_in_ = 0.0;
                last_out_ = out;
                continue;
            }
            // Not quiet for long enough yet: count the zeros and run the filters as usual.
            quiet_ += part.size();
        } else {
            // Counts only this part's trailing zeros; zeros before its last sound no longer count.
            quiet_ = static_cast<uint64_t>(last_sound - part.rbegin());
        }
        // Any kernel other than Kernel::avx2 takes the plain form.
        if (kernel == Kernel::avx2) stretch_avx2(part);
        else stretch(part);
        finish(part);
    }
}

void Drive::stretch(std::span<double> part) noexcept {
    const size_t n = part.size();
    // in[-31..-1] holds the last chunk's tail, so newest - j for j up to 31 stays inside the
    // buffer.
    double* in = input_.data() + history;
    for (size_t m = 0; m < n; ++m) in[m] = pre_ * part[m];
    // The wide forms, working in groups of eight, read these zeros past n.
    std::fill(in + n, in + n + spare, 0.0);

    for (size_t k = 0; k < 4; ++k) {
        double* shaped = phases_[k].data() + history;
        for (size_t m = 0; m < n; ++m) {
            const double* newest = in + m;  // newest[-j] is the input j samples back
            double u = 0.0;
            for (size_t j = 0; j < 32; ++j) u += up_[k][j] * *(newest - j);
            shaped[m] = curve(u + bias_) - offset_;
        }
    }
    for (size_t m = 0; m < n; ++m) {
        double y = 0.0;
        for (size_t j = 0; j < 32; ++j)
            for (size_t p = 0; p < 4; ++p) y += down_[4 * j + p] * phases_[3 - p][history + m - j];
        decimated_[m] = y;
    }
}

void Drive::stretch_avx2(std::span<double> part) noexcept {
    // Both arrays point at the same four vectors: one is read by the decimation, the other written
    // by the shaping.
    const double* phases[4] = {phases_[0].data(), phases_[1].data(), phases_[2].data(), phases_[3].data()};
    double* shaped[4] = {phases_[0].data(), phases_[1].data(), phases_[2].data(), phases_[3].data()};
    const DriveLanes lanes{
        .block = part.data(),
        .n = part.size(),
        .input = input_.data(),
        .phases = phases,
        .shaped = shaped,
        .decimated = decimated_.data(),
        .up = &up_[0][0],
        .down = down_.data(),
        .pre = pre_,
        .bias = bias_,
        .offset = offset_,
    };
    if (has_avx512()) detail::drive_stretch_avx512(lanes);
    else detail::drive_stretch_avx2(lanes);
}

void Drive::finish(std::span<double> part) noexcept {
    const size_t n = part.size();
    // The high-pass's state in registers: the stores into the block cannot
    // then be taken for its changes.
    const double post = post_, coef = dc_coef_;
    const double* decimated = decimated_.data();
    double last_in = last_in_, last_out = last_out_;
    // One-pole high-pass: out = coef x previous out + v - previous v.
    for (size_t m = 0; m < n; ++m) {
        const double v = post * decimated[m];
        const double out = coef * last_out + v - last_in;
        last_in = v;
        last_out = out;
        part[m] = out;
    }
    last_in_ = last_in;
    last_out_ = last_out;
    // The last 31 samples of the chunk become the next chunk's history.
    std::copy(input_.begin() + n, input_.begin() + n + history, input_.begin());
    // `run` never passes an empty part, so n >= 1 and each copy's target starts before its source,
    // as std::copy needs.
    for (auto& phase : phases_) std::copy(phase.begin() + n, phase.begin() + n + history, phase.begin());
}

}  // namespace tarnvik_core::organ
