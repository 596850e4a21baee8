// The drive's filtering four lanes at a time (lanes are consecutive output
// samples), with the same operations in the same order as the plain form, so
// every lane gives the plain form's bits.
#include <immintrin.h>

#include "tarnvik_core/organ/drive.hpp"

namespace tarnvik_core::organ::detail {

void drive_stretch_avx2(const DriveLanes& s) noexcept {
    constexpr size_t h = Drive::history;
    const size_t n = s.n;
    const size_t groups = (n + 7) / 8;  // groups of 8 may run into the spare zeros
    double* in = s.input + h;

    const __m256d pre = _mm256_set1_pd(s.pre);
    size_t m = 0;
    for (; m + 4 <= n; m += 4) _mm256_storeu_pd(in + m, _mm256_mul_pd(pre, _mm256_loadu_pd(s.block + m)));
    for (; m < n; ++m) in[m] = s.pre * s.block[m];
    for (size_t i = 0; i < Drive::spare; ++i) in[n + i] = 0.0;

    const __m256d bias = _mm256_set1_pd(s.bias);
    const __m256d offset = _mm256_set1_pd(s.offset);
    const __m256d lo = _mm256_set1_pd(-3.0);
    const __m256d hi = _mm256_set1_pd(3.0);
    const __m256d c27 = _mm256_set1_pd(27.0);
    const __m256d c9 = _mm256_set1_pd(9.0);
    for (size_t k = 0; k < 4; ++k) {
        const double* up = s.up + 32 * k;
        double* shaped = s.shaped[k] + h;
        for (size_t g = 0; g < groups; ++g) {
            const double* newest = in + 8 * g;
            __m256d u0 = _mm256_setzero_pd();
            __m256d u1 = _mm256_setzero_pd();
            for (size_t j = 0; j < 32; ++j) {
                const __m256d c = _mm256_set1_pd(up[j]);
                u0 = _mm256_add_pd(u0, _mm256_mul_pd(c, _mm256_loadu_pd(newest - j)));
                u1 = _mm256_add_pd(u1, _mm256_mul_pd(c, _mm256_loadu_pd(newest + 4 - j)));
            }
            __m256d a[2] = {_mm256_add_pd(u0, bias), _mm256_add_pd(u1, bias)};
            for (int half = 0; half < 2; ++half) {
                __m256d x = _mm256_min_pd(hi, _mm256_max_pd(lo, a[half]));
                const __m256d x2 = _mm256_mul_pd(x, x);
                const __m256d num = _mm256_mul_pd(x, _mm256_add_pd(x2, c27));
                const __m256d den = _mm256_add_pd(_mm256_mul_pd(c9, x2), c27);
                _mm256_storeu_pd(shaped + 8 * g + 4 * half, _mm256_sub_pd(_mm256_div_pd(num, den), offset));
            }
        }
    }

    for (size_t g = 0; g < groups; ++g) {
        __m256d y0 = _mm256_setzero_pd();
        __m256d y1 = _mm256_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            for (size_t p = 0; p < 4; ++p) {
                const __m256d c = _mm256_set1_pd(s.down[4 * j + p]);
                const double* src = s.phases[3 - p] + h + 8 * g - j;
                y0 = _mm256_add_pd(y0, _mm256_mul_pd(c, _mm256_loadu_pd(src)));
                y1 = _mm256_add_pd(y1, _mm256_mul_pd(c, _mm256_loadu_pd(src + 4)));
            }
        }
        _mm256_storeu_pd(s.decimated + 8 * g, y0);
        _mm256_storeu_pd(s.decimated + 8 * g + 4, y1);
    }
}

}  // namespace tarnvik_core::organ::detail
