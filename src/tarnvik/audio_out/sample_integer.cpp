#include "tarnvik/audio_out/sample_integer.hpp"

#include "tarnvik_core/kernel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnvik::audio_out {

std::int32_t pcm_integer(float sample, int bits) {
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    // NaN passes the limits and is rounded to 0. The scaled float has at most
    // 24 significant bits under 2^23, so its rounding in double precision is exact.
    const float limited = sample < -1.0f ? -1.0f : 1.0f < sample ? 1.0f : sample;
    return round_to<std::int32_t>(static_cast<double>(limited * scale), -static_cast<double>(scale),
                                  static_cast<double>(scale));
}

namespace {

#if defined(__SSE2__)
// The constants of `sample_integer_four` for one sample width.
struct SampleIntegerScale {
    __m128 scale;
    __m128d below_half, lo, hi;
};

SampleIntegerScale sample_integer_scale(int bits) noexcept {
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    return {_mm_set1_ps(scale), _mm_set1_pd(0.49999999999999994), _mm_set1_pd(-static_cast<double>(scale)),
            _mm_set1_pd(static_cast<double>(scale))};
}

// Four samples of `pcm_integer` in SSE2 registers (every x86-64 processor has
// them): the same comparisons, multiply, widening, sign-carrying half, limits
// and truncation, lane by lane, so each integer is the plain function's.
inline __m128i sample_integer_four(__m128 x, const SampleIntegerScale& k) noexcept {
    const __m128 scale = k.scale;
    const __m128d below_half = k.below_half, lo = k.lo, hi = k.hi;
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minus_one = _mm_set1_ps(-1.0f);
    const __m128 under = _mm_cmplt_ps(x, minus_one);  // false for NaN, which passes on
    const __m128 over = _mm_cmplt_ps(one, x);
    x = _mm_or_ps(_mm_andnot_ps(over, x), _mm_and_ps(over, one));
    x = _mm_or_ps(_mm_andnot_ps(under, x), _mm_and_ps(under, minus_one));
    x = _mm_mul_ps(x, scale);
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
        __m128d v = _mm_cvtps_pd(h == 0 ? x : _mm_movehl_ps(x, x));
        v = _mm_and_pd(v, _mm_cmpeq_pd(v, v));  // NaN gives 0
        v = _mm_add_pd(v, _mm_or_pd(below_half, _mm_and_pd(v, sign)));
        const __m128d low = _mm_cmplt_pd(v, lo);
        v = _mm_or_pd(_mm_andnot_pd(low, v), _mm_and_pd(low, lo));
        const __m128d high = _mm_cmplt_pd(hi, v);
        v = _mm_or_pd(_mm_andnot_pd(high, v), _mm_and_pd(high, hi));
        halves[h] = _mm_cvttpd_epi32(v);
    }
    return _mm_unpacklo_epi64(halves[0], halves[1]);
}
#endif

}  // namespace

void pcm_interleaved(std::span<const float> left, std::span<const float> right, int bits,
                     std::span<std::int32_t> out) {
    const std::size_t n = left.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const SampleIntegerScale k = sample_integer_scale(bits);
    for (; i + 4 <= n; i += 4) {
        const __m128 l = _mm_loadu_ps(left.data() + i);
        const __m128 r = _mm_loadu_ps(right.data() + i);
        std::int32_t* o = out.data() + 2 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), sample_integer_four(_mm_unpacklo_ps(l, r), k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), sample_integer_four(_mm_unpackhi_ps(l, r), k));
    }
#endif
    for (; i < n; ++i) {
        out[2 * i] = pcm_integer(left[i], bits);
        out[2 * i + 1] = pcm_integer(right[i], bits);
    }
}

void pcm_channel(std::span<const float> in, int bits, std::span<std::int32_t> out) {
    const std::size_t n = in.size();
    std::size_t i = 0;
    if (tarnvik_core::best_kernel() == tarnvik_core::Kernel::avx2) i = detail::pcm_channel_avx2(in.data(), n, bits, out.data());
#if defined(__SSE2__)
    const SampleIntegerScale k = sample_integer_scale(bits);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), sample_integer_four(_mm_loadu_ps(in.data() + i), k));
#endif
    for (; i < n; ++i) out[i] = pcm_integer(in[i], bits);
}

}  // namespace tarnvik::audio_out
