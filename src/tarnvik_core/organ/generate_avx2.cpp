// The generation step four wheel slots at a time. Rotation, harmonics and
// smoothing are the plain form's operations lane by lane; the bus sums run in
// eight partial sums that meet at the end, so they may differ from the plain
// sums in the last bits.
#include <immintrin.h>

#include "tarnvik_core/organ/generate.hpp"

namespace tarnvik_core::organ::detail {
namespace {

constexpr size_t vectors = Wheels::slots / 4;         // 24
constexpr size_t impure_vectors = Wheels::impure / 4;  // 6

double lanes_sum(__m256d v) noexcept {
    const __m128d low = _mm256_castpd256_pd128(v);
    const __m128d high = _mm256_extractf128_pd(v, 1);
    const __m128d pair = _mm_add_pd(low, high);  // (0 + 2), (1 + 3)
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

void follow(const double* target, double* current, __m256d click) noexcept {
    for (size_t v = 0; v < vectors; ++v) {
        const __m256d c = _mm256_load_pd(current + 4 * v);
        const __m256d t = _mm256_load_pd(target + 4 * v);
        _mm256_store_pd(current + 4 * v, _mm256_add_pd(c, _mm256_mul_pd(_mm256_sub_pd(t, c), click)));
    }
}

// One frame's wheel values, pair by pair of vectors, each summed into the
// buses as soon as it is made: two sums a bus (even and odd vectors) keep
// the adds from waiting on each other.
template <bool vibrato, bool percussion>
void frame(const GenerateLanes& g, double& b0, double& b1, double& b2) noexcept {
    const __m256d k3 = _mm256_set1_pd(3.0);
    const __m256d k4 = _mm256_set1_pd(4.0);
    const __m256d k5 = _mm256_set1_pd(5.0);
    const __m256d k16 = _mm256_set1_pd(16.0);
    const __m256d k20 = _mm256_set1_pd(20.0);
    __m256d sum0[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d sum1[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d sum2[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    for (size_t v = 0; v < vectors; ++v) {
        const __m256d x = _mm256_load_pd(g.sin_now + 4 * v);
        const __m256d c = _mm256_load_pd(g.cos_now + 4 * v);
        const __m256d cs = _mm256_load_pd(g.cos_step + 4 * v);
        const __m256d ss = _mm256_load_pd(g.sin_step + 4 * v);
        _mm256_store_pd(g.cos_now + 4 * v, _mm256_sub_pd(_mm256_mul_pd(c, cs), _mm256_mul_pd(x, ss)));
        _mm256_store_pd(g.sin_now + 4 * v, _mm256_add_pd(_mm256_mul_pd(x, cs), _mm256_mul_pd(c, ss)));
        __m256d value = x;
        if (v < impure_vectors) {
            // sin 3t = 3 sin t - 4 sin^3 t;  sin 5t = 5 sin t - 20 sin^3 t + 16 sin^5 t
            const __m256d x3 = _mm256_mul_pd(_mm256_mul_pd(x, x), x);
            const __m256d x5 = _mm256_mul_pd(_mm256_mul_pd(x3, x), x);
            const __m256d third = _mm256_mul_pd(_mm256_load_pd(g.third + 4 * v),
                                                _mm256_sub_pd(_mm256_mul_pd(k3, x), _mm256_mul_pd(k4, x3)));
            const __m256d fifth = _mm256_mul_pd(
                _mm256_load_pd(g.fifth + 4 * v),
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(k5, x), _mm256_mul_pd(k20, x3)), _mm256_mul_pd(k16, x5)));
            value = _mm256_add_pd(_mm256_add_pd(x, third), fifth);
        }
        const size_t half = v & 1;
        sum1[half] = _mm256_add_pd(sum1[half], _mm256_mul_pd(_mm256_load_pd(g.current[1] + 4 * v), value));
        if constexpr (vibrato)
            sum0[half] = _mm256_add_pd(sum0[half], _mm256_mul_pd(_mm256_load_pd(g.current[0] + 4 * v), value));
        if constexpr (percussion)
            sum2[half] = _mm256_add_pd(sum2[half], _mm256_mul_pd(_mm256_load_pd(g.current[2] + 4 * v), value));
    }
    b0 = vibrato ? lanes_sum(_mm256_add_pd(sum0[0], sum0[1])) : 0.0;
    b1 = lanes_sum(_mm256_add_pd(sum1[0], sum1[1]));
    b2 = percussion ? lanes_sum(_mm256_add_pd(sum2[0], sum2[1])) : 0.0;
}

template <bool vibrato, bool percussion>
bool run(const GenerateLanes& g) noexcept {
    const __m256d click = _mm256_set1_pd(g.click);
    bool silent = true;
    for (size_t f = 0; f < g.frames; ++f) {
        if (g.moving) {
            follow(g.target[1], g.current[1], click);
            if (vibrato) follow(g.target[0], g.current[0], click);
            if (percussion) follow(g.target[2], g.current[2], click);
        }
        double b0, b1, b2;
        frame<vibrato, percussion>(g, b0, b1, b2);
        g.out.vibrato[f] = b0;
        g.out.dry[f] = b1;
        if (g.out.percussion) g.out.percussion[f] = b2;
        silent = silent && b0 == 0.0 && b1 == 0.0 && b2 == 0.0;
    }
    return silent;
}

}  // namespace

bool generate_avx2(const GenerateLanes& g) noexcept {
    // The buses that sound stay fixed for the run: chosen once, not per frame.
    if (g.vibrato) return g.percussion ? run<true, true>(g) : run<true, false>(g);
    return g.percussion ? run<false, true>(g) : run<false, false>(g);
}

}  // namespace tarnvik_core::organ::detail
