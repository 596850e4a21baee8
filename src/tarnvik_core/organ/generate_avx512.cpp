// The generation step's standing runs (mixes still) with 512-bit vectors, two
// frames at a time, giving the AVX2 twin's bus samples bit for bit.
//
// The wheels turn two groups of four slots at a time (one vector: group 2p in
// the low half, 2p + 1 in the high), with the AVX2 twin's operations lane by
// lane. The bus sums keep the AVX2 twin's four partial sums a frame, the
// first frame's in the low half and the second's in the high half of one
// vector: each wheel group's two frames are brought together by one shuffle
// and added in group order, as the AVX2 twin adds them. Half the multiplies
// of the 256-bit form, which bound its loop, with the same results.
//
// The shuffles, broadcasts and extractions take their masked forms with every lane kept:
// GCC 12 warns of the unmasked forms' undefined source.
//
// Two differences from the AVX2 twin leave every sum as it is:
// - The last group, past the last wheel, is summed here as the other half of
//   its pair: its sines stay +0, so its products are zeros, and a zero adds
//   nothing to a sum that starts at +0.
// - A pair with one group whose fifths are all 0 runs the full harmonics for
//   both: that group's fifth term is then a zero, which can change only the
//   sign of a zero value, and a zero of either sign adds nothing to a sum.
#include <immintrin.h>

#include "tarnvik_core/organ/generate.hpp"

namespace tarnvik_core::organ::detail {
namespace {

constexpr size_t pairs = Wheels::slots / 8;          // 12
constexpr size_t impure_pairs = Wheels::impure / 8;  // 3

// generate_avx2's lanes_sum, of one half.
double lanes_sum(__m256d v) noexcept {
    const __m128d low = _mm256_castpd256_pd128(v);
    const __m128d high = _mm256_extractf128_pd(v, 1);
    const __m128d pair = _mm_add_pd(low, high);  // (0 + 2), (1 + 3)
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// generate_avx2's harmonics, eight lanes at a time (see there for the additions).
[[gnu::always_inline]] inline __m512d harmonics(__m512d x, const double* third, const double* fifth) noexcept {
    const __m512d x3 = _mm512_mul_pd(_mm512_mul_pd(x, x), x);
    const __m512d x5 = _mm512_mul_pd(_mm512_mul_pd(x3, x), x);
    const __m512d x2 = _mm512_add_pd(x, x);
    const __m512d x4 = _mm512_add_pd(x2, x2);
    const __m512d two_x3 = _mm512_add_pd(x3, x3);
    const __m512d four_x3 = _mm512_add_pd(two_x3, two_x3);
    const __m512d two_x5 = _mm512_add_pd(x5, x5);
    const __m512d four_x5 = _mm512_add_pd(two_x5, two_x5);
    const __m512d eight_x5 = _mm512_add_pd(four_x5, four_x5);
    const __m512d sixteen_x5 = _mm512_add_pd(eight_x5, eight_x5);
    const __m512d t = _mm512_mul_pd(_mm512_loadu_pd(third), _mm512_sub_pd(_mm512_add_pd(x2, x), four_x3));
    const __m512d f = _mm512_mul_pd(
        _mm512_loadu_pd(fifth),
        _mm512_add_pd(_mm512_sub_pd(_mm512_add_pd(x4, x), _mm512_mul_pd(_mm512_set1_pd(20.0), x3)), sixteen_x5));
    return _mm512_add_pd(_mm512_add_pd(x, t), f);
}

// generate_avx2's third_only, eight lanes at a time.
[[gnu::always_inline]] inline __m512d third_only(__m512d x, const double* third) noexcept {
    const __m512d x3 = _mm512_mul_pd(_mm512_mul_pd(x, x), x);
    const __m512d two_x3 = _mm512_add_pd(x3, x3);
    const __m512d t = _mm512_mul_pd(_mm512_loadu_pd(third),
                                    _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(x, x), x), _mm512_add_pd(two_x3, two_x3)));
    return _mm512_add_pd(x, t);
}

// Pair p's two groups turn by two samples; gives their sines before each turn.
[[gnu::always_inline]] inline void turn_twice(const GenerateLanes& g, size_t p, __m512d& x0, __m512d& x1) noexcept {
    x0 = _mm512_loadu_pd(g.sin_now + 8 * p);
    const __m512d c0 = _mm512_loadu_pd(g.cos_now + 8 * p);
    const __m512d cs = _mm512_loadu_pd(g.cos_step + 8 * p);
    const __m512d ss = _mm512_loadu_pd(g.sin_step + 8 * p);
    const __m512d c1 = _mm512_sub_pd(_mm512_mul_pd(c0, cs), _mm512_mul_pd(x0, ss));
    x1 = _mm512_add_pd(_mm512_mul_pd(x0, cs), _mm512_mul_pd(c0, ss));
    _mm512_storeu_pd(g.cos_now + 8 * p, _mm512_sub_pd(_mm512_mul_pd(c1, cs), _mm512_mul_pd(x1, ss)));
    _mm512_storeu_pd(g.sin_now + 8 * p, _mm512_add_pd(_mm512_mul_pd(x1, cs), _mm512_mul_pd(c1, ss)));
}

// One frame's sums in the low half, the next frame's in the high half.
struct Sums {
    __m512d vibrato = _mm512_setzero_pd(), dry = _mm512_setzero_pd(), percussion = _mm512_setzero_pd();
};

// Group v's values of both frames (low half, high half) into the sums.
template <bool vibrato, bool dry, bool percussion>
[[gnu::always_inline]] inline void accumulate(const GenerateLanes& g, size_t v, __m512d values, Sums& sums) noexcept {
    const auto mix = [&](size_t bus) { return _mm512_maskz_broadcast_f64x4(0xff, _mm256_load_pd(g.current[bus] + 4 * v)); };
    if constexpr (dry) sums.dry = _mm512_add_pd(sums.dry, _mm512_mul_pd(mix(1), values));
    if constexpr (vibrato) sums.vibrato = _mm512_add_pd(sums.vibrato, _mm512_mul_pd(mix(0), values));
    if constexpr (percussion) sums.percussion = _mm512_add_pd(sums.percussion, _mm512_mul_pd(mix(2), values));
}

// The pair's values of two frames as each group's two frames, in group order.
template <bool vibrato, bool dry, bool percussion>
[[gnu::always_inline]] inline void accumulate_pair(const GenerateLanes& g, size_t p, __m512d x0, __m512d x1,
                                                   Sums& sums) noexcept {
    accumulate<vibrato, dry, percussion>(g, 2 * p, _mm512_maskz_shuffle_f64x2(0xff, x0, x1, 0x44), sums);      // low halves
    accumulate<vibrato, dry, percussion>(g, 2 * p + 1, _mm512_maskz_shuffle_f64x2(0xff, x0, x1, 0xee), sums);  // high halves
}

template <bool vibrato, bool dry, bool percussion>
bool emit(const GenerateLanes& g, size_t f, const Sums& sums) noexcept {
    bool silent = true;
    for (size_t half = 0; half < 2; ++half) {
        const auto of = [half](__m512d v) {
            return half == 0 ? _mm512_maskz_extractf64x4_pd(0xf, v, 0) : _mm512_maskz_extractf64x4_pd(0xf, v, 1);
        };
        const double b0 = vibrato ? lanes_sum(of(sums.vibrato)) : 0.0;
        const double b1 = dry ? lanes_sum(of(sums.dry)) : 0.0;
        const double b2 = percussion ? lanes_sum(of(sums.percussion)) : 0.0;
        g.out.vibrato[f + half] = b0;
        g.out.dry[f + half] = b1;
        if (g.out.percussion) g.out.percussion[f + half] = b2;
        silent = silent && b0 == 0.0 && b1 == 0.0 && b2 == 0.0;
    }
    return silent;
}

template <bool vibrato, bool dry, bool percussion>
bool frame_pair(const GenerateLanes& g, size_t f, uint32_t no_fifth) noexcept {
    Sums sums;
    __m512d x0, x1;
    for (size_t p = 0; p < impure_pairs; ++p) {
        turn_twice(g, p, x0, x1);
        if ((no_fifth >> p & 1u) != 0) {
            x0 = third_only(x0, g.third + 8 * p);
            x1 = third_only(x1, g.third + 8 * p);
        } else {
            x0 = harmonics(x0, g.third + 8 * p, g.fifth + 8 * p);
            x1 = harmonics(x1, g.third + 8 * p, g.fifth + 8 * p);
        }
        accumulate_pair<vibrato, dry, percussion>(g, p, x0, x1, sums);
    }
    for (size_t p = impure_pairs; p < pairs; ++p) {
        turn_twice(g, p, x0, x1);
        accumulate_pair<vibrato, dry, percussion>(g, p, x0, x1, sums);
    }
    return emit<vibrato, dry, percussion>(g, f, sums);
}

template <bool vibrato, bool dry, bool percussion>
bool run(const GenerateLanes& g) noexcept {
    // Bit p: both groups of pair p have no fifth.
    uint32_t no_fifth = 0;
    for (size_t p = 0; p < impure_pairs; ++p) {
        const __mmask8 zero = _mm512_cmp_pd_mask(_mm512_loadu_pd(g.fifth + 8 * p), _mm512_setzero_pd(), _CMP_EQ_OQ);
        if (zero == 0xff) no_fifth |= 1u << p;
    }
    bool silent = true;
    for (size_t f = 0; f + 2 <= g.frames; f += 2) silent = frame_pair<vibrato, dry, percussion>(g, f, no_fifth) && silent;
    return silent;
}

template <bool vibrato>
bool run_with(const GenerateLanes& g) noexcept {
    if (g.dry) return g.percussion ? run<vibrato, true, true>(g) : run<vibrato, true, false>(g);
    return g.percussion ? run<vibrato, false, true>(g) : run<vibrato, false, false>(g);
}

}  // namespace

bool generate_pairs_avx512(const GenerateLanes& g) noexcept {
    return g.vibrato ? run_with<true>(g) : run_with<false>(g);
}

}  // namespace tarnvik_core::organ::detail
