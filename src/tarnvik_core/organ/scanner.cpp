#include "tarnvik_core/organ/scanner.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/organ/interpolate.hpp"
#include "tarnvik_core/organ/rest.hpp"

namespace tarnvik_core::organ {
namespace {

constexpr double sweep_hz = 6.87;
constexpr double depth_ms[] = {0.0, 0.35, 0.6, 1.0, 0.35, 0.6, 1.0};

// The sweep's delay at phase p, inlined into the loop: a call there would
// make every value the loop keeps in registers go to memory and back.
[[gnu::always_inline]] inline double scanner_delay(double p, double depth) noexcept {
    const double tri = 1.0 - 4.0 * std::abs(p - 0.5);
    return 2.0 + (depth / 2.0) * (1.0 + tri);
}

}  // namespace

Scanner::Scanner(uint64_t choice, double rate) {
    const size_t c = std::min<uint64_t>(choice, 6);
    // 4 ms of line plus room for the four taps of the cubic.
    const size_t length = std::bit_ceil(numbers::saturate<size_t>(std::floor(0.004 * rate)) + 8);
    line_.assign(length, 0.0);
    mask_ = length - 1;
    step_ = sweep_hz / rate;
    depth_ = depth_ms[c] * 0.001 * rate;
    smooth_coef_ = 1.0 - std::exp(-43982.2971502571 / rate);  // one-pole at 7000 Hz
    chorus_ = c >= 4;
}

double Scanner::delay_at(double p) const noexcept { return scanner_delay(p, depth_); }

void Scanner::run(std::span<double> block) noexcept {
    if (!(depth_ > 0.0) || block.empty()) return;
    const bool silent = std::all_of(block.begin(), block.end(), [](double x) { return x == 0.0; });
    if (silent && zeros_written_ > mask_ && below_hearing(smooth_)) {
        // Line and one-pole hold (next to) nothing: every output would be 0.
        // Only the sweep and the write position move, as sample by sample.
        smooth_ = 0.0;
        for (size_t i = 0; i < block.size(); ++i) {
            phase_ += step_;
            if (phase_ >= 1.0) phase_ -= 1.0;
        }
        pos_ = (pos_ + block.size()) & mask_;
        std::fill(block.begin(), block.end(), 0.0);
        return;
    }
    // The state in locals for the loop: stores into the line and the block
    // could otherwise be members' changes, and the sweep's and the one-pole's
    // steps would wait on a store and a load every sample.
    const std::span<double> line(line_);
    const size_t mask = mask_;
    const double step = step_, coef = smooth_coef_, depth = depth_;
    const bool chorus = chorus_;
    size_t pos = pos_, zeros = zeros_written_;
    double phase = phase_, smooth = smooth_;
    for (double& sample : block) {
        const double x = sample;
        line[pos] = x;
        zeros = x == 0.0 ? zeros + 1 : 0;
        const double d = scanner_delay(phase, depth);
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
        const double v = read_delayed(line, mask, pos, d);
        smooth += (v - smooth) * coef;
        sample = chorus ? (x + smooth) * 0.6 : smooth;
        pos = (pos + 1) & mask;
    }
    pos_ = pos;
    zeros_written_ = zeros;
    phase_ = phase;
    smooth_ = smooth;
}

}  // namespace tarnvik_core::organ
