// `pcm_channel` eight samples at a time (compiled with -mavx2, called only on
// processors that report it): the SSE2 form's comparisons, multiply, widening,
// sign-carrying half, limits and truncation, lane by lane, so each integer is
// `pcm_integer`'s.
#include <immintrin.h>

#include "tarnvik/audio_out/sample_integer.hpp"

namespace tarnvik::audio_out::detail {
namespace {

// Four widened samples rounded half away from zero, limited and truncated.
__m128i sample_integer_avx2_four(__m256d v, __m256d below_half, __m256d lo, __m256d hi) noexcept {
    const __m256d sign = _mm256_set1_pd(-0.0);
    v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_EQ_OQ));  // NaN gives 0
    v = _mm256_add_pd(v, _mm256_or_pd(below_half, _mm256_and_pd(v, sign)));
    const __m256d low = _mm256_cmp_pd(v, lo, _CMP_LT_OQ);
    v = _mm256_or_pd(_mm256_andnot_pd(low, v), _mm256_and_pd(low, lo));
    const __m256d high = _mm256_cmp_pd(hi, v, _CMP_LT_OQ);
    v = _mm256_or_pd(_mm256_andnot_pd(high, v), _mm256_and_pd(high, hi));
    return _mm256_cvttpd_epi32(v);
}

}  // namespace

std::size_t pcm_channel_avx2(const float* in, std::size_t n, int bits, std::int32_t* out) noexcept {
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    const __m256 by = _mm256_set1_ps(scale);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 minus_one = _mm256_set1_ps(-1.0f);
    const __m256d below_half = _mm256_set1_pd(0.49999999999999994);
    const __m256d lo = _mm256_set1_pd(-static_cast<double>(scale));
    const __m256d hi = _mm256_set1_pd(static_cast<double>(scale));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x = _mm256_loadu_ps(in + i);
        const __m256 under = _mm256_cmp_ps(x, minus_one, _CMP_LT_OQ);  // false for NaN, which passes on
        const __m256 over = _mm256_cmp_ps(one, x, _CMP_LT_OQ);
        x = _mm256_or_ps(_mm256_andnot_ps(over, x), _mm256_and_ps(over, one));
        x = _mm256_or_ps(_mm256_andnot_ps(under, x), _mm256_and_ps(under, minus_one));
        x = _mm256_mul_ps(x, by);
        const __m128i first = sample_integer_avx2_four(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), below_half, lo, hi);
        const __m128i second = sample_integer_avx2_four(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), below_half, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), second);
    }
    return i;
}

}  // namespace tarnvik::audio_out::detail
