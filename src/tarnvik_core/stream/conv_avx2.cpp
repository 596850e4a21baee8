// AVX2 twins of the convolver's kernels; conv.cpp holds the plain versions that
// define the values. Compiled with -mavx2 (never FMA), called only on processors
// that report AVX2.
#include <immintrin.h>

#include "tarnvik_core/stream/conv.hpp"
#include "tarnvik_core/stream/conv_kernels.hpp"

namespace tarnvik_core::stream::conv {

// Four bins per step. With s = (sr, si) and h = (hr, hi):
//   a = (sr·hr, sr·hi), b = (si·hi, si·hr), addsub(a, b) = (sr·hr − si·hi, sr·hi + si·hr),
// the same products, differences and sums as the plain loop, hence the same bits.
void mac_avx2(Complex* acc, const Complex* s, const Complex* h, std::size_t bins) noexcept {
    auto* accf = reinterpret_cast<float*>(acc);
    const auto* sf = reinterpret_cast<const float*>(s);
    const auto* hf = reinterpret_cast<const float*>(h);
    std::size_t n = 0;
    for (; n + 4 <= bins; n += 4) {
        const __m256 sv = _mm256_loadu_ps(sf + 2 * n);
        const __m256 hv = _mm256_loadu_ps(hf + 2 * n);
        const __m256 sr = _mm256_moveldup_ps(sv);
        const __m256 si = _mm256_movehdup_ps(sv);
        const __m256 hswap = _mm256_permute_ps(hv, 0xB1);
        const __m256 prod = _mm256_addsub_ps(_mm256_mul_ps(sr, hv), _mm256_mul_ps(si, hswap));
        _mm256_storeu_ps(accf + 2 * n, _mm256_add_ps(_mm256_loadu_ps(accf + 2 * n), prod));
    }
    mac_plain(acc + n, s + n, h + n, bins - n);
}

float dot_avx2(const float* a, const float* b, std::size_t n) noexcept {
    return dot_lanes(a, b, n);
}

}  // namespace tarnvik_core::stream::conv
