#include "tarnvik/player/exclusive_format.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarnvik/audio_out/sample_integer.hpp"

namespace tarnvik::exclusive {

namespace {

static_assert(std::endian::native == std::endian::little, "the device formats are written in memory order");

using audio_out::round_to;

[[gnu::always_inline]] inline std::uint32_t xorshift(std::uint32_t s) noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Triangular dither of less than one step either way; advances the state twice.
[[gnu::always_inline]] inline float triangular(std::uint32_t& state) noexcept {
    constexpr float UNIT = 2.3283064365386963e-10f;  // 2^-32
    const std::uint32_t r1 = xorshift(state);
    const std::uint32_t r2 = xorshift(r1);
    state = r2;
    return static_cast<float>(r1) * UNIT - static_cast<float>(r2) * UNIT;
}

// The gain's step per frame over a buffer of `frames`.
float step_of(float from_gain, float to_gain, std::size_t frames) noexcept {
    return (to_gain - from_gain) / static_cast<float>(frames > 0 ? frames : 1);
}

// Runs `store(frame index, gained left, gained right)` over frames
// [begin, end) of the buffer, frame i at the gain from_gain + i × step.
template <class Store>
void ramp(const float* x, std::size_t begin, std::size_t end, float from_gain, float step, Store store) noexcept {
    for (std::size_t i = begin; i < end; ++i) {
        const float g = from_gain + static_cast<float>(i) * step;
        store(i, g * x[2 * i], g * x[2 * i + 1]);
    }
}

template <class T>
void put(std::byte* out, std::size_t index, T value) noexcept {
    std::memcpy(out + index * sizeof(T), &value, sizeof(T));
}

void put24(std::byte* out, std::size_t index, std::int32_t value) noexcept {
    const auto u = static_cast<std::uint32_t>(value);
    std::byte* p = out + 3 * index;
    p[0] = static_cast<std::byte>(u & 0xFFu);
    p[1] = static_cast<std::byte>((u >> 8) & 0xFFu);
    p[2] = static_cast<std::byte>((u >> 16) & 0xFFu);
}

std::int32_t to_int32(float v) noexcept {
    return round_to<std::int32_t>(static_cast<double>(v) * 2147483648.0, -2147483648.0, 2147483647.0);
}
std::int32_t to_int24(float v) noexcept {
    return round_to<std::int32_t>(static_cast<double>(v) * 8388608.0, -8388608.0, 8388607.0);
}

}  // namespace

std::optional<FormatIndex> finest(std::uint8_t allowed, const std::function<bool(FormatIndex)>& takes) {
    for (std::uint8_t i = 0; i < FORMATS.size(); ++i) {
        const auto format = static_cast<FormatIndex>(i);
        if ((allowed >> i & 1u) != 0 && takes(format)) return format;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> first_rate_taken(std::uint32_t mixer_rate, const std::function<bool(std::uint32_t)>& takes) {
    const std::array<std::uint32_t, 4> rates{mixer_rate, 48000, 44100, 96000};
    for (auto at = rates.begin(); at != rates.end(); ++at) {
        // A rate already refused earlier in the list is not asked again.
        if (std::find(rates.begin(), at, *at) != at) continue;
        if (takes(*at)) return *at;
    }
    return std::nullopt;
}

namespace {

// Frames [begin, end) of the buffer, the plain way.
void convert_frames(FormatIndex format, const float* x, std::size_t begin, std::size_t end, float from_gain,
                    float step, Dither& dither, std::byte* bytes) noexcept {
    switch (format) {
        case FLOAT32:
            ramp(x, begin, end, from_gain, step, [&](std::size_t i, float l, float r) {
                put(bytes, 2 * i, l);
                put(bytes, 2 * i + 1, r);
            });
            break;
        case INT32:
            ramp(x, begin, end, from_gain, step, [&](std::size_t i, float l, float r) {
                put(bytes, 2 * i, to_int32(l));
                put(bytes, 2 * i + 1, to_int32(r));
            });
            break;
        case INT24_IN_32:
            ramp(x, begin, end, from_gain, step, [&](std::size_t i, float l, float r) {
                put(bytes, 2 * i, static_cast<std::int32_t>(static_cast<std::uint32_t>(to_int24(l)) << 8));
                put(bytes, 2 * i + 1, static_cast<std::int32_t>(static_cast<std::uint32_t>(to_int24(r)) << 8));
            });
            break;
        case INT24_PACKED:
            ramp(x, begin, end, from_gain, step, [&](std::size_t i, float l, float r) {
                put24(bytes, 2 * i, to_int24(l));
                put24(bytes, 2 * i + 1, to_int24(r));
            });
            break;
        case INT16_DITHERED: {
            // The states stay in registers over the loop (the output bytes could alias them).
            std::uint32_t left = dither.left, right = dither.right;
            ramp(x, begin, end, from_gain, step, [&](std::size_t i, float l, float r) {
                put(bytes, 2 * i, round_to<std::int16_t>(l * 32768.0f + triangular(left), -32768.0f, 32767.0f));
                put(bytes, 2 * i + 1, round_to<std::int16_t>(r * 32768.0f + triangular(right), -32768.0f, 32767.0f));
            });
            dither.left = left;
            dither.right = right;
            break;
        }
    }
}

}  // namespace

void convert_plain(FormatIndex format, std::span<const float> samples, float from_gain, float to_gain, Dither& dither,
                   std::span<std::byte> out) noexcept {
    const std::size_t frames = samples.size() / 2;
    convert_frames(format, samples.data(), 0, frames, from_gain, step_of(from_gain, to_gain, frames), dither,
                   out.data());
}

#if defined(__SSE2__)

namespace {

// The same steps as the plain conversion, two frames (four samples) at a
// time: the same operations in the same order, so the same values.
struct Lanes {
    Lanes(float from_gain, float step_) : from(_mm_set1_ps(from_gain)), step(_mm_set1_ps(step_)) {}

    // Frames i and i + 1 with their gains: left, right, left, right.
    __m128 gained(const float* x, std::size_t i) const noexcept {
        const auto n = static_cast<int>(i);
        const __m128 index = _mm_cvtepi32_ps(_mm_set_epi32(n + 1, n + 1, n, n));
        const __m128 g = _mm_add_ps(from, _mm_mul_ps(index, step));
        return _mm_mul_ps(g, _mm_loadu_ps(x + 2 * i));
    }

    __m128 from, step;
};

// Rounds halves away from zero after taking NaN to 0, then limits.
__m128d round_limit(__m128d x, __m128d lo, __m128d hi) noexcept {
    const __m128d sign = _mm_set1_pd(-0.0);
    x = _mm_and_pd(x, _mm_cmpeq_pd(x, x));
    x = _mm_add_pd(x, _mm_or_pd(_mm_and_pd(x, sign), _mm_set1_pd(0.49999999999999994)));
    return _mm_min_pd(_mm_max_pd(x, lo), hi);
}

__m128i to_ints(__m128 v, double scale, double lo, double hi) noexcept {
    const __m128d s = _mm_set1_pd(scale), l = _mm_set1_pd(lo), h = _mm_set1_pd(hi);
    const __m128d a = round_limit(_mm_mul_pd(_mm_cvtps_pd(v), s), l, h);
    const __m128d b = round_limit(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), s), l, h);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
}

__m128i xorshift_lanes(__m128i s) noexcept {
    s = _mm_xor_si128(s, _mm_slli_epi32(s, 13));
    s = _mm_xor_si128(s, _mm_srli_epi32(s, 17));
    return _mm_xor_si128(s, _mm_slli_epi32(s, 5));
}

// Unsigned 32-bit lanes to floats, rounded once (as the plain conversion's cast).
__m128 unsigned_to_float(__m128i u) noexcept {
    const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(u, 16));
    const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)));
    return _mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0f)), low);
}

// One frame's dither in lanes 0 (left) and 1 (right); advances both states twice.
__m128 triangular_lanes(__m128i& states) noexcept {
    const __m128 unit = _mm_set1_ps(2.3283064365386963e-10f);
    const __m128i r1 = xorshift_lanes(states);
    const __m128i r2 = xorshift_lanes(r1);
    states = r2;
    return _mm_sub_ps(_mm_mul_ps(unsigned_to_float(r1), unit), _mm_mul_ps(unsigned_to_float(r2), unit));
}

__m128i to_int16_lanes(__m128 v, __m128 d) noexcept {
    __m128 x = _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(32768.0f)), d);
    x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));
    x = _mm_add_ps(x, _mm_or_ps(_mm_and_ps(x, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.49999997f)));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    return _mm_cvttps_epi32(x);
}

}  // namespace

void convert(FormatIndex format, std::span<const float> samples, float from_gain, float to_gain, Dither& dither,
             std::span<std::byte> out) noexcept {
    const std::size_t frames = samples.size() / 2;
    const float step = step_of(from_gain, to_gain, frames);
    const Lanes lanes(from_gain, step);
    const float* x = samples.data();
    std::byte* bytes = out.data();
    // Whole pairs of frames here; packed 24-bit keeps its last pair for the
    // plain tail, since each store here writes one byte past its sample.
    std::size_t pairs = frames / 2;
    if (format == INT24_PACKED && pairs > 0) --pairs;
    __m128i states = _mm_set_epi32(0, 0, static_cast<int>(dither.right), static_cast<int>(dither.left));
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::size_t i = 2 * p;
        const __m128 v = lanes.gained(x, i);
        switch (format) {
            case FLOAT32: _mm_storeu_ps(reinterpret_cast<float*>(bytes) + 2 * i, v); break;
            case INT32:
                _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 8 * i),
                                 to_ints(v, 2147483648.0, -2147483648.0, 2147483647.0));
                break;
            case INT24_IN_32:
                _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 8 * i),
                                 _mm_slli_epi32(to_ints(v, 8388608.0, -8388608.0, 8388607.0), 8));
                break;
            case INT24_PACKED: {
                alignas(16) std::int32_t s[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(s), to_ints(v, 8388608.0, -8388608.0, 8388607.0));
                for (int k = 0; k < 4; ++k) std::memcpy(bytes + 6 * i + 3 * k, &s[k], 4);
                break;
            }
            case INT16_DITHERED: {
                const __m128 d0 = triangular_lanes(states);
                const __m128 d1 = triangular_lanes(states);
                const __m128i ints = to_int16_lanes(v, _mm_movelh_ps(d0, d1));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 4 * i), _mm_packs_epi32(ints, ints));
                break;
            }
        }
    }
    dither.left = static_cast<std::uint32_t>(_mm_cvtsi128_si32(states));
    dither.right = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(states, 4)));
    // The frames left over go the plain way, the ramp going on where it was.
    convert_frames(format, x, 2 * pairs, frames, from_gain, step, dither, bytes);
}

#else

void convert(FormatIndex format, std::span<const float> samples, float from_gain, float to_gain, Dither& dither,
             std::span<std::byte> out) noexcept {
    convert_plain(format, samples, from_gain, to_gain, dither, out);
}

#endif

}  // namespace tarnvik::exclusive
