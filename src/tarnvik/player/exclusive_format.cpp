#include "tarnvik/player/exclusive_format.hpp"

#include <algorithm>
#include <array>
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

[[gnu::always_inline]] constexpr std::uint32_t xorshift(std::uint32_t s) noexcept {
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

[[gnu::always_inline]] inline __m128i xorshift_lanes(__m128i s) noexcept {
    s = _mm_xor_si128(s, _mm_slli_epi32(s, 13));
    s = _mm_xor_si128(s, _mm_srli_epi32(s, 17));
    return _mm_xor_si128(s, _mm_slli_epi32(s, 5));
}

// Unsigned 32-bit lanes to floats, rounded once (as the plain conversion's cast).
[[gnu::always_inline]] inline __m128 unsigned_to_float(__m128i u) noexcept {
    const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(u, 16));
    const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)));
    return _mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0f)), low);
}

// One frame's dither in lanes 0 (left) and 1 (right); advances both states twice.
[[gnu::always_inline]] inline __m128 triangular_lanes(__m128i& states) noexcept {
    const __m128 unit = _mm_set1_ps(2.3283064365386963e-10f);
    const __m128i r1 = xorshift_lanes(states);
    const __m128i r2 = xorshift_lanes(r1);
    states = r2;
    return _mm_sub_ps(_mm_mul_ps(unsigned_to_float(r1), unit), _mm_mul_ps(unsigned_to_float(r2), unit));
}

[[gnu::always_inline]] inline __m128i to_int16_lanes(__m128 v, __m128 d) noexcept {
    __m128 x = _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(32768.0f)), d);
    x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));
    x = _mm_add_ps(x, _mm_or_ps(_mm_and_ps(x, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.49999997f)));
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    return _mm_cvttps_epi32(x);
}

// The dither's states advance in a chain, two xorshifts a frame, whose
// latency would bound the 16-bit conversion. But a xorshift is linear over
// the bits, so a state DITHER_SEGMENT frames on is found at once from four
// tables (a byte of the state each); four segments then run side by side,
// each from its own start, giving the noise the one chain gives.
constexpr std::size_t DITHER_SEGMENT = 16;

struct DitherJump {
    std::array<std::array<std::uint32_t, 256>, 4> by_byte{};  // the jump of each value of each byte
};

constexpr DitherJump make_dither_jump() {
    std::array<std::uint32_t, 32> of_bit{};  // the jump of each single bit
    for (std::size_t b = 0; b < 32; ++b) {
        std::uint32_t s = std::uint32_t{1} << b;
        for (std::size_t n = 0; n < 2 * DITHER_SEGMENT; ++n) s = xorshift(s);
        of_bit[b] = s;
    }
    DitherJump jump;
    for (std::size_t byte = 0; byte < 4; ++byte) {
        for (std::uint32_t v = 0; v < 256; ++v) {
            std::uint32_t s = 0;
            for (std::size_t b = 0; b < 8; ++b) {
                if ((v >> b & 1u) != 0) s ^= of_bit[8 * byte + b];
            }
            jump.by_byte[byte][v] = s;
        }
    }
    return jump;
}

constexpr DitherJump DITHER_JUMP = make_dither_jump();

// The state DITHER_SEGMENT frames (twice as many xorshifts) after s.
constexpr std::uint32_t segment_on(std::uint32_t s) noexcept {
    const auto& t = DITHER_JUMP.by_byte;
    return t[0][s & 0xFFu] ^ t[1][s >> 8 & 0xFFu] ^ t[2][s >> 16 & 0xFFu] ^ t[3][s >> 24];
}

static_assert([] {
    std::uint32_t s = 0x9E3779B9u;
    for (std::size_t n = 0; n < 2 * DITHER_SEGMENT; ++n) s = xorshift(s);
    return segment_on(0x9E3779B9u) == s;
}());

// Frames i and j with their gains: left i, right i, left j, right j.
[[gnu::always_inline]] inline __m128 gained_apart(const Lanes& lanes, const float* x, std::size_t i,
                                                  std::size_t j) noexcept {
    const __m128 index = _mm_cvtepi32_ps(
        _mm_set_epi32(static_cast<int>(j), static_cast<int>(j), static_cast<int>(i), static_cast<int>(i)));
    const __m128 g = _mm_add_ps(lanes.from, _mm_mul_ps(index, lanes.step));
    const __m128 v = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(x + 2 * i)),
                                  reinterpret_cast<const __m64*>(x + 2 * j));
    return _mm_mul_ps(g, v);
}

// Frames i and j of one register's segments converted and stored.
[[gnu::always_inline]] inline void store_apart(__m128 v, __m128i& states, std::size_t i, std::size_t j,
                                               std::byte* bytes) noexcept {
    const __m128i ints = to_int16_lanes(v, triangular_lanes(states));
    const __m128i packed = _mm_packs_epi32(ints, ints);
    const auto first = _mm_cvtsi128_si32(packed), second = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
    std::memcpy(bytes + 4 * i, &first, 4);
    std::memcpy(bytes + 4 * j, &second, 4);
}

// 16-bit with dither, four segments at a time: one register holds segments 0
// and 1 (left and right of each), another segments 2 and 3. Returns the
// frames done (whole blocks of four segments); the states are moved past them.
std::size_t dithered_blocks(const Lanes& lanes, const float* x, std::size_t frames, Dither& dither,
                            std::byte* bytes) noexcept {
    constexpr std::size_t S = DITHER_SEGMENT;
    std::uint32_t left = dither.left, right = dither.right;
    std::size_t f = 0;
    for (; f + 4 * S <= frames; f += 4 * S) {
        const std::uint32_t l1 = segment_on(left), r1 = segment_on(right);
        const std::uint32_t l2 = segment_on(l1), r2 = segment_on(r1);
        const std::uint32_t l3 = segment_on(l2), r3 = segment_on(r2);
        const auto lane = [](std::uint32_t u) { return static_cast<int>(u); };
        __m128i a = _mm_set_epi32(lane(r1), lane(l1), lane(right), lane(left));
        __m128i b = _mm_set_epi32(lane(r3), lane(l3), lane(r2), lane(l2));
        left = segment_on(l3);
        right = segment_on(r3);
        for (std::size_t t = 0; t < S; ++t) {
            const std::size_t i = f + t;
            store_apart(gained_apart(lanes, x, i, i + S), a, i, i + S, bytes);
            store_apart(gained_apart(lanes, x, i + 2 * S, i + 3 * S), b, i + 2 * S, i + 3 * S, bytes);
        }
    }
    dither.left = left;
    dither.right = right;
    return f;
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
    std::size_t first_pair = 0;
    if (format == INT16_DITHERED) first_pair = dithered_blocks(lanes, x, 2 * pairs, dither, bytes) / 2;
    __m128i states = _mm_set_epi32(0, 0, static_cast<int>(dither.right), static_cast<int>(dither.left));
    if (format == INT16_DITHERED) {
        // A loop of its own, so that the dither's states stay in a register.
        for (std::size_t p = first_pair; p < pairs; ++p) {
            const std::size_t i = 2 * p;
            const __m128 d0 = triangular_lanes(states);
            const __m128 d1 = triangular_lanes(states);
            const __m128i ints = to_int16_lanes(lanes.gained(x, i), _mm_movelh_ps(d0, d1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 4 * i), _mm_packs_epi32(ints, ints));
        }
    } else {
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
                case INT16_DITHERED: break;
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
