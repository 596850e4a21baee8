/*
 * Builds a stereo convolution reverb from the parameters, adds it in place over blocks or pieces,
 * and tracks silence so it can sleep. `make` reads the reverb spec, gets its responses and hands
 * them to the constructor. The constructor builds two convolvers or one true-stereo convolver, and
 * derives the sleep thresholds with `guard`. `run` convolves into the wet buffers and mixes wet
 * over dry. It then updates the silent-input and quiet-output counters; any non-silent input
 * clears them and wakes the room. `key` names a room from the same spec, rate and seed that `make`
 * uses.
 */
#include "tarnvik_core/stream/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/responses.hpp"
#include "tarnvik_core/reverb/settings.hpp"

namespace tarnvik_core::stream::room {

namespace {

// Returns the maximum instead of wrapping when a + b would overflow, so a very long silence leaves
// a counter at the top rather than back near zero.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

// An exact comparison: -0.0 counts as zero, while NaN compares unequal and so counts as sound.
bool all_zero(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

// out[i] = wet[i] · wet_gain + out[i] · dry, four samples at a time in SSE2
// registers (every x86-64 processor has them): the same products and sum.
void room_mixed(float* out, const float* wet, std::size_t n, float wet_gain, float dry) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(wet_gain), d = _mm_set1_ps(dry);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(wet + i), g), _mm_mul_ps(_mm_loadu_ps(out + i), d)));
#endif
    for (; i < n; ++i) out[i] = wet[i] * wet_gain + out[i] * dry;
}

// Written as !(|x| < QUIET) so that a NaN sample counts as loud.
bool all_quiet(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!(std::fabs(x[i]) < QUIET)) return false;
    return true;
}

}  // namespace

std::optional<Room> Room::make(const params::Params& params, double rate_hz, std::uint64_t seed) {
    const auto spec = dsp::ReverbSpec::from_params(params);
    if (!spec) return std::nullopt;
    const auto responses = reverb::irs(*spec, rate_hz, seed);
    return Room(*responses, rate_hz, spec->amount);
}

Room::Room(const reverb::Irs& irs, double rate_hz, double amount)
    : quiet_need_(numbers::saturate<std::uint64_t>(0.2 * rate_hz)),
      wet_gain_(static_cast<float>(0.8 * amount)) {
    const auto& ch = irs.channels;
    if (ch.size() != 2 && ch.size() != 4) fatal("room responses need two or four channels");
    // The stagger indices put each convolver's late work in a different part of
    // its period, so the room's cost per block stays even. A true-stereo room is
    // one convolver of two inputs and two outputs: each side's input is transformed
    // once for both outputs, and each output summed before its one inverse.
    if (ch.size() == 2) {
        stage_.convolvers.push_back(conv::Convolver::with_late(ch[0], BLOCK_FRAMES, 0));
        stage_.convolvers.push_back(conv::Convolver::with_late(ch[1], BLOCK_FRAMES, 2));
    } else {
        const std::span<const float> paths[4] = {ch[0], ch[1], ch[2], ch[3]};  // LL, LR, RL, RR
        stage_.convolvers.push_back(conv::Convolver::with_late(paths, 2, BLOCK_FRAMES, 0));
    }
    tail_need_ = quiet_need_;
    // The sleep wait is at least 0.2 s and at least as long as the longest channel's `guard`, so
    // no channel's audible tail is cut.
    for (const auto& channel : ch) tail_need_ = std::max(tail_need_, guard(channel, quiet_need_));
    for (auto& w : wet_) w.assign(BLOCK_FRAMES, 0.0f);
}

void Room::run(std::span<float> left, std::span<float> right, bool piece) noexcept {
    // Piece mode takes up to 1024 frames, so a 300-frame piece runs 300. Block mode always runs
    // 1024.
    const std::size_t n = piece ? std::min(left.size(), BLOCK_FRAMES) : BLOCK_FRAMES;
    if (!piece && left.size() < BLOCK_FRAMES) fatal("room: a block needs 1024 frames");
    if (right.size() < n) fatal("room: the right buffer is shorter than the left");
    // Tested before mixing, because `room_mixed` overwrites the input buffers in place.
    const bool silent = all_zero(left.data(), n) && all_zero(right.data(), n);

    auto& cs = stage_.convolvers;
    float* wet_l = wet_[0].data();
    float* wet_r = wet_[1].data();
    const auto convolve = [&](conv::Convolver& c, std::span<const float* const> in,
                              std::span<float* const> out) {
        if (piece)
            c.process_chunk(in, out, n);
        else
            c.process(in, out);
    };
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {wet_l, wet_r};
    if (cs.size() == 2) {
        convolve(cs[0], std::span(in, 1), std::span(out, 1));
        convolve(cs[1], std::span(in + 1, 1), std::span(out + 1, 1));
    } else {
        convolve(cs[0], in, out);
    }
    room_mixed(left.data(), wet_l, n, wet_gain_, dry_);
    room_mixed(right.data(), wet_r, n, wet_gain_, dry_);

    if (!silent) {
        asleep_ = false;
        silent_in_ = 0;
        quiet_out_ = 0;
        return;
    }
    // Reached only on exactly silent input. The output is checked after mixing, so it includes the
    // dry signal and the wet tail.
    silent_in_ = add_saturating(silent_in_, n);
    if (all_quiet(left.data(), n) && all_quiet(right.data(), n))
        quiet_out_ = add_saturating(quiet_out_, n);
    else
        quiet_out_ = 0;
    if (asleep_) return;
    if (silent_in_ >= tail_need_ && quiet_out_ >= quiet_need_) {
        // What is left lies below -110 dB: drop it so that the room reads idle.
        if (busy()) {
            for (auto& c : cs) c.rest();
            quiet_out_ = 0;
        }
        asleep_ = true;
    }
}

bool Room::busy() const noexcept {
    for (const auto& c : stage_.convolvers)
        if (c.busy()) return true;
    return false;
}

std::string key(const params::Params& params, double rate_hz, std::uint64_t seed) {
    const auto spec = dsp::ReverbSpec::from_params(params);
    if (!spec) return "off";
    return fmt::format("{} at {} seed {}", spec->text(), numbers::text(rate_hz), seed);
}

std::uint64_t guard(std::span<const float> samples, std::uint64_t window) {
    // Rounds up to whole blocks: 2500 samples give 3 blocks.
    const std::size_t blocks = (samples.size() + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
    if (blocks == 0) return 0;
    std::vector<float> peaks(blocks, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        peaks[i / BLOCK_FRAMES] = numbers::max_number(peaks[i / BLOCK_FRAMES], std::fabs(samples[i]));
    // The window in blocks, at least one: 9600 samples give 10.
    const std::size_t w = std::max<std::uint64_t>(1, (window + BLOCK_FRAMES - 1) / BLOCK_FRAMES);
    std::size_t e = blocks;
    float loudest = 0.0f;
    // `loudest` is the peak of every block from `l` to the end. `before` is the peak of up to `w`
    // blocks just before `l`. The walk stops when `l` falls within the window of the start or
    // `loudest` exceeds 10 × `before` (20 dB). Example with peaks {1.0, 0.5, 0.001} and w = 1: at
    // l = 2, 0.001 is not > 5, so e = 2. At l = 1, 0.5 is not > 10, so e = 1. At l = 0 the walk
    // stops, giving 1024.
    for (;;) {
        const std::size_t l = e - 1;
        loudest = std::max(loudest, peaks[l]);
        double before = 0.0;
        for (std::size_t b = l > w ? l - w : 0; b < l; ++b)
            before = std::max(before, static_cast<double>(peaks[b]));
        if (l < w || static_cast<double>(loudest) > 10.0 * before) break;
        e = l;
    }
    return static_cast<std::uint64_t>(e) * BLOCK_FRAMES;
}

}  // namespace tarnvik_core::stream::room
