#pragma once
// Float samples as integers: the one rounding of every integer the program
// writes, into files (WAV, FLAC) and to the exclusive output's device formats
// (whose vector twin in player/exclusive_format.cpp gives the same values).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnvik::audio_out {

// `value` rounded halves away from zero and limited to lo..hi; NaN gives 0.
// The largest value below one half is added with the value's sign and the
// fraction cut off once the value is limited to the range. Written without
// branches: the device output runs it for every sample.
template <class Int, class Float>
[[gnu::always_inline]] inline Int round_to(Float value, Float lo, Float hi) noexcept {
    constexpr Float BELOW_HALF = sizeof(Float) == 8 ? Float(0.49999999999999994) : Float(0.49999997f);
    value = value == value ? value : Float(0);
    value += std::copysign(BELOW_HALF, value);
    value = value < lo ? lo : value;
    value = hi < value ? hi : value;
    return static_cast<Int>(value);  // in range: the cast truncates
}

// One sample as the integer a file of `bits` (16 or 24) holds: clamped to
// -1..1, scaled by 2^(bits-1) - 1 in single precision, rounded half away from
// zero; NaN gives 0.
std::int32_t pcm_integer(float sample, int bits);

// The two channels as interleaved `pcm_integer`s, into `out` (twice as long as `left`).
void pcm_interleaved(std::span<const float> left, std::span<const float> right, int bits,
                     std::span<std::int32_t> out);

// One channel as `pcm_integer`s, into `out` (as long as `in`): the FLAC encoder
// takes its channels side by side, so nothing is interleaved only to be taken apart.
void pcm_channel(std::span<const float> in, int bits, std::span<std::int32_t> out);

namespace detail {
// `pcm_channel` eight samples at a time with AVX2, for the first n / 8 * 8 of
// `n`; gives how many it wrote. In sample_integer_avx2.cpp.
std::size_t pcm_channel_avx2(const float* in, std::size_t n, int bits, std::int32_t* out) noexcept;
}  // namespace detail

}  // namespace tarnvik::audio_out
