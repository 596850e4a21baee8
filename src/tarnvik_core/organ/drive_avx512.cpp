// The drive's filtering eight lanes at a time where the processor has
// AVX-512. Lanes are consecutive output samples, as in the AVX2 twin, and each
// lane's sum runs over the same taps in the same order, so every lane gives
// the AVX2 twin's (and the plain form's) bits: a group of eight samples is one
// vector here where it was two.
#include <immintrin.h>

#include "tarnvik_core/organ/drive.hpp"

namespace tarnvik_core::organ::detail {

void drive_stretch_avx512(const DriveLanes& s) noexcept {
    constexpr size_t h = Drive::history;
    const size_t n = s.n;
    const size_t groups = (n + 7) / 8;  // groups of 8 may run into the spare zeros
    double* in = s.input + h;

    const __m512d pre = _mm512_set1_pd(s.pre);
    size_t m = 0;
    for (; m + 8 <= n; m += 8) _mm512_storeu_pd(in + m, _mm512_mul_pd(pre, _mm512_loadu_pd(s.block + m)));
    for (; m < n; ++m) in[m] = s.pre * s.block[m];
    for (size_t i = 0; i < Drive::spare; ++i) in[n + i] = 0.0;

    const __m512d bias = _mm512_set1_pd(s.bias);
    const __m512d offset = _mm512_set1_pd(s.offset);
    const __m512d lo = _mm512_set1_pd(-3.0);
    const __m512d hi = _mm512_set1_pd(3.0);
    const __m512d c27 = _mm512_set1_pd(27.0);
    const __m512d c9 = _mm512_set1_pd(9.0);
    const auto shape = [&](__m512d u) {
        // The masked forms with every lane kept: GCC 12 warns of the unmasked
        // forms' undefined source.
        const __m512d x = _mm512_maskz_min_pd(0xff, hi, _mm512_maskz_max_pd(0xff, lo, _mm512_add_pd(u, bias)));
        const __m512d x2 = _mm512_mul_pd(x, x);
        const __m512d num = _mm512_mul_pd(x, _mm512_add_pd(x2, c27));
        const __m512d den = _mm512_add_pd(_mm512_mul_pd(c9, x2), c27);
        return _mm512_sub_pd(_mm512_div_pd(num, den), offset);
    };

    // Up-sampling: the four phases of two groups in one pass over the taps,
    // eight sums that do not wait on each other; then a last group alone.
    size_t g = 0;
    for (; g + 2 <= groups; g += 2) {
        const double* newest = in + 8 * g;
        __m512d u00 = _mm512_setzero_pd(), u01 = _mm512_setzero_pd(), u10 = _mm512_setzero_pd(),
                u11 = _mm512_setzero_pd(), u20 = _mm512_setzero_pd(), u21 = _mm512_setzero_pd(),
                u30 = _mm512_setzero_pd(), u31 = _mm512_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            const __m512d a = _mm512_loadu_pd(newest - j);
            const __m512d b = _mm512_loadu_pd(newest + 8 - j);
            const __m512d c0 = _mm512_set1_pd(s.up[j]);
            const __m512d c1 = _mm512_set1_pd(s.up[32 + j]);
            const __m512d c2 = _mm512_set1_pd(s.up[64 + j]);
            const __m512d c3 = _mm512_set1_pd(s.up[96 + j]);
            u00 = _mm512_add_pd(u00, _mm512_mul_pd(c0, a));
            u01 = _mm512_add_pd(u01, _mm512_mul_pd(c0, b));
            u10 = _mm512_add_pd(u10, _mm512_mul_pd(c1, a));
            u11 = _mm512_add_pd(u11, _mm512_mul_pd(c1, b));
            u20 = _mm512_add_pd(u20, _mm512_mul_pd(c2, a));
            u21 = _mm512_add_pd(u21, _mm512_mul_pd(c2, b));
            u30 = _mm512_add_pd(u30, _mm512_mul_pd(c3, a));
            u31 = _mm512_add_pd(u31, _mm512_mul_pd(c3, b));
        }
        const size_t at = h + 8 * g;
        _mm512_storeu_pd(s.shaped[0] + at, shape(u00));
        _mm512_storeu_pd(s.shaped[0] + at + 8, shape(u01));
        _mm512_storeu_pd(s.shaped[1] + at, shape(u10));
        _mm512_storeu_pd(s.shaped[1] + at + 8, shape(u11));
        _mm512_storeu_pd(s.shaped[2] + at, shape(u20));
        _mm512_storeu_pd(s.shaped[2] + at + 8, shape(u21));
        _mm512_storeu_pd(s.shaped[3] + at, shape(u30));
        _mm512_storeu_pd(s.shaped[3] + at + 8, shape(u31));
    }
    if (g < groups) {
        const double* newest = in + 8 * g;
        __m512d u0 = _mm512_setzero_pd(), u1 = _mm512_setzero_pd(), u2 = _mm512_setzero_pd(), u3 = _mm512_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            const __m512d a = _mm512_loadu_pd(newest - j);
            u0 = _mm512_add_pd(u0, _mm512_mul_pd(_mm512_set1_pd(s.up[j]), a));
            u1 = _mm512_add_pd(u1, _mm512_mul_pd(_mm512_set1_pd(s.up[32 + j]), a));
            u2 = _mm512_add_pd(u2, _mm512_mul_pd(_mm512_set1_pd(s.up[64 + j]), a));
            u3 = _mm512_add_pd(u3, _mm512_mul_pd(_mm512_set1_pd(s.up[96 + j]), a));
        }
        const size_t at = h + 8 * g;
        _mm512_storeu_pd(s.shaped[0] + at, shape(u0));
        _mm512_storeu_pd(s.shaped[1] + at, shape(u1));
        _mm512_storeu_pd(s.shaped[2] + at, shape(u2));
        _mm512_storeu_pd(s.shaped[3] + at, shape(u3));
    }

    // Decimation: eight groups at a time, eight sums that do not wait on each
    // other (each a chain of 128 additions), then one group at a time.
    g = 0;
    for (; g + 8 <= groups; g += 8) {
        __m512d y[8];
        for (__m512d& sum : y) sum = _mm512_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            for (size_t p = 0; p < 4; ++p) {
                const __m512d c = _mm512_set1_pd(s.down[4 * j + p]);
                const double* src = s.phases[3 - p] + h + 8 * g - j;
#pragma GCC unroll 8
                for (size_t k = 0; k < 8; ++k) y[k] = _mm512_add_pd(y[k], _mm512_mul_pd(c, _mm512_loadu_pd(src + 8 * k)));
            }
        }
        for (size_t k = 0; k < 8; ++k) _mm512_storeu_pd(s.decimated + 8 * g + 8 * k, y[k]);
    }
    for (; g < groups; ++g) {
        __m512d y = _mm512_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            for (size_t p = 0; p < 4; ++p) {
                const double* src = s.phases[3 - p] + h + 8 * g - j;
                y = _mm512_add_pd(y, _mm512_mul_pd(_mm512_set1_pd(s.down[4 * j + p]), _mm512_loadu_pd(src)));
            }
        }
        _mm512_storeu_pd(s.decimated + 8 * g, y);
    }
}

}  // namespace tarnvik_core::organ::detail
