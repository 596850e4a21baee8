// The drive's filtering four lanes at a time (lanes are consecutive output
// samples), with the same operations in the same order as the plain form, so
// every lane gives the plain form's bits.
#include <immintrin.h>

#include "tarnvik_core/organ/drive.hpp"

namespace tarnvik_core::organ::detail {

// Writes the scaled chunk into `input`, the four shaped phases into `shaped` and the filter sums
// into `decimated` for Drive::stretch_avx2. Drive::finish then reads only the first n decimated
// values and shifts the histories.
void drive_stretch_avx2(const DriveLanes& s) noexcept {
    constexpr size_t h = Drive::history;
    const size_t n = s.n;
    // Example: n = 10 gives 2 groups of 8 lanes. Lanes 10 to 15 read spare zeros, and their
    // results land past n, where `finish` does not use them.
    const size_t groups = (n + 7) / 8;  // groups of 8 may run into the spare zeros
    double* in = s.input + h;

    const __m256d pre = _mm256_set1_pd(s.pre);
    size_t m = 0;
    // Four at a time, then singly. Each product is the plain form's pre x sample, so the bits
    // match.
    for (; m + 4 <= n; m += 4) _mm256_storeu_pd(in + m, _mm256_mul_pd(pre, _mm256_loadu_pd(s.block + m)));
    for (; m < n; ++m) in[m] = s.pre * s.block[m];
    // Lanes past n read these zeros rather than whatever the last chunk left there.
    for (size_t i = 0; i < Drive::spare; ++i) in[n + i] = 0.0;

    const __m256d bias = _mm256_set1_pd(s.bias);
    const __m256d offset = _mm256_set1_pd(s.offset);
    const __m256d lo = _mm256_set1_pd(-3.0);
    const __m256d hi = _mm256_set1_pd(3.0);
    const __m256d c27 = _mm256_set1_pd(27.0);
    const __m256d c9 = _mm256_set1_pd(9.0);
    const auto shape = [&](__m256d u) {
        // max(lo, v) is (lo > v ? lo : v) and min(hi, v) is (hi < v ? hi : v): the plain curve's
        // comparisons in its order, so a NaN passes through here as it does there.
        const __m256d x = _mm256_min_pd(hi, _mm256_max_pd(lo, _mm256_add_pd(u, bias)));
        const __m256d x2 = _mm256_mul_pd(x, x);
        const __m256d num = _mm256_mul_pd(x, _mm256_add_pd(x2, c27));
        const __m256d den = _mm256_add_pd(_mm256_mul_pd(c9, x2), c27);
        // The numerator times, then the divide, then the offset subtracted, in the plain form's
        // order of operations.
        return _mm256_sub_pd(_mm256_div_pd(num, den), offset);
    };

    // Up-sampling: the four phases of a group in one pass over the taps, eight
    // sums that do not wait on each other.
    for (size_t g = 0; g < groups; ++g) {
        // Lane i of `a` is input m - j for sample m = 8g + i; `b` covers samples 8g + 4 to 8g + 7.
        const double* newest = in + 8 * g;
        __m256d u00 = _mm256_setzero_pd(), u01 = _mm256_setzero_pd(), u10 = _mm256_setzero_pd(),
                u11 = _mm256_setzero_pd(), u20 = _mm256_setzero_pd(), u21 = _mm256_setzero_pd(),
                u30 = _mm256_setzero_pd(), u31 = _mm256_setzero_pd();
        // j runs from 0 to 31, as in the plain sum, so each lane adds the same products in the
        // same order.
        for (size_t j = 0; j < 32; ++j) {
            const __m256d a = _mm256_loadu_pd(newest - j);
            const __m256d b = _mm256_loadu_pd(newest + 4 - j);
            const __m256d c0 = _mm256_set1_pd(s.up[j]);
            // `up` is stored row by row: phase k's tap j sits at 32k + j.
            const __m256d c1 = _mm256_set1_pd(s.up[32 + j]);
            const __m256d c2 = _mm256_set1_pd(s.up[64 + j]);
            const __m256d c3 = _mm256_set1_pd(s.up[96 + j]);
            u00 = _mm256_add_pd(u00, _mm256_mul_pd(c0, a));
            u01 = _mm256_add_pd(u01, _mm256_mul_pd(c0, b));
            u10 = _mm256_add_pd(u10, _mm256_mul_pd(c1, a));
            u11 = _mm256_add_pd(u11, _mm256_mul_pd(c1, b));
            u20 = _mm256_add_pd(u20, _mm256_mul_pd(c2, a));
            u21 = _mm256_add_pd(u21, _mm256_mul_pd(c2, b));
            u30 = _mm256_add_pd(u30, _mm256_mul_pd(c3, a));
            u31 = _mm256_add_pd(u31, _mm256_mul_pd(c3, b));
        }
        // Shaped samples go after the 31-sample history, at the same index as in the plain form.
        const size_t at = h + 8 * g;
        _mm256_storeu_pd(s.shaped[0] + at, shape(u00));
        _mm256_storeu_pd(s.shaped[0] + at + 4, shape(u01));
        _mm256_storeu_pd(s.shaped[1] + at, shape(u10));
        _mm256_storeu_pd(s.shaped[1] + at + 4, shape(u11));
        _mm256_storeu_pd(s.shaped[2] + at, shape(u20));
        _mm256_storeu_pd(s.shaped[2] + at + 4, shape(u21));
        _mm256_storeu_pd(s.shaped[3] + at, shape(u30));
        _mm256_storeu_pd(s.shaped[3] + at + 4, shape(u31));
    }

    // Decimation: four groups at a time, eight sums that do not wait on each
    // other (each is a chain of 128 additions: four chains would leave the
    // adder idle half the time), then two groups, then one.
    size_t g = 0;
    // y[k] holds samples 8g + 4k to 8g + 4k + 3, so one pass covers 32 samples, four groups. n =
    // 1024 gives 128 groups: 32 passes here and none below.
    for (; g + 4 <= groups; g += 4) {
        __m256d y[8];
        for (__m256d& sum : y) sum = _mm256_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            // j outer and p inner, as in the plain sum, so each lane's 128 additions keep its
            // order.
            for (size_t p = 0; p < 4; ++p) {
                const __m256d c = _mm256_set1_pd(s.down[4 * j + p]);
                // Lane m reads phase 3 - p at h + m - j, the plain form's index.
                const double* src = s.phases[3 - p] + h + 8 * g - j;
#pragma GCC unroll 8
                for (size_t k = 0; k < 8; ++k) y[k] = _mm256_add_pd(y[k], _mm256_mul_pd(c, _mm256_loadu_pd(src + 4 * k)));
            }
        }
        for (size_t k = 0; k < 8; ++k) _mm256_storeu_pd(s.decimated + 8 * g + 4 * k, y[k]);
    }
    // This loop runs at most once, since fewer than four groups remain.
    for (; g + 2 <= groups; g += 2) {
        __m256d y0 = _mm256_setzero_pd(), y1 = _mm256_setzero_pd(), y2 = _mm256_setzero_pd(), y3 = _mm256_setzero_pd();
        for (size_t j = 0; j < 32; ++j) {
            for (size_t p = 0; p < 4; ++p) {
                const __m256d c = _mm256_set1_pd(s.down[4 * j + p]);
                const double* src = s.phases[3 - p] + h + 8 * g - j;
                y0 = _mm256_add_pd(y0, _mm256_mul_pd(c, _mm256_loadu_pd(src)));
                y1 = _mm256_add_pd(y1, _mm256_mul_pd(c, _mm256_loadu_pd(src + 4)));
                y2 = _mm256_add_pd(y2, _mm256_mul_pd(c, _mm256_loadu_pd(src + 8)));
                y3 = _mm256_add_pd(y3, _mm256_mul_pd(c, _mm256_loadu_pd(src + 12)));
            }
        }
        _mm256_storeu_pd(s.decimated + 8 * g, y0);
        _mm256_storeu_pd(s.decimated + 8 * g + 4, y1);
        _mm256_storeu_pd(s.decimated + 8 * g + 8, y2);
        _mm256_storeu_pd(s.decimated + 8 * g + 12, y3);
    }
    // Example: n = 40 gives 5 groups: one pass of four above, none of two, and this single group.
    if (g < groups) {
        __m256d y0 = _mm256_setzero_pd(), y1 = _mm256_setzero_pd();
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
