// AVX2 twins of the convolver's kernels; conv.cpp holds the plain versions that
// define the values. Compiled with -mavx2 (never FMA), called only on processors
// that report AVX2.
#include <immintrin.h>

#include "tarnvik_core/stream/conv.hpp"
#include "tarnvik_core/stream/conv_kernels.hpp"

namespace tarnvik_core::stream::conv {

// Eight bins per step, on split spectra: the same products, difference and sums
// as the plain loop, hence the same bits, with no shuffling of pairs.
void mac_avx2(Spectrum acc, ConstSpectrum s, ConstSpectrum h, std::size_t bins) noexcept {
    std::size_t n = 0;
    for (; n + 8 <= bins; n += 8) {
        const __m256 sr = _mm256_loadu_ps(s.re + n);
        const __m256 si = _mm256_loadu_ps(s.im + n);
        const __m256 hr = _mm256_loadu_ps(h.re + n);
        const __m256 hi = _mm256_loadu_ps(h.im + n);
        const __m256 re = _mm256_sub_ps(_mm256_mul_ps(sr, hr), _mm256_mul_ps(si, hi));
        const __m256 im = _mm256_add_ps(_mm256_mul_ps(sr, hi), _mm256_mul_ps(si, hr));
        _mm256_storeu_ps(acc.re + n, _mm256_add_ps(_mm256_loadu_ps(acc.re + n), re));
        _mm256_storeu_ps(acc.im + n, _mm256_add_ps(_mm256_loadu_ps(acc.im + n), im));
    }
    mac_plain({acc.re + n, acc.im + n}, {s.re + n, s.im + n}, {h.re + n, h.im + n}, bins - n);
}

float dot_avx2(const float* a, const float* b, std::size_t n) noexcept {
    return dot_lanes(a, b, n);
}

void dots_avx2(const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept {
    dots_lanes(a, b0, b1, n, d);
}

}  // namespace tarnvik_core::stream::conv
