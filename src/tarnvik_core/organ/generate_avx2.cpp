// The generation step four wheel slots at a time. Rotation, harmonics and
// smoothing give the plain form's values lane by lane (the harmonics with
// additions for some exact multiplies); the bus sums run in
// four partial sums that meet at the end, so they may differ from the plain
// sums in the last bits. A bus whose mix and target hold only zeros is not
// summed (nor smoothed) at all: every product would be a zero, and zeros
// added to a sum that starts at +0 leave +0, the value written for it.
#include <immintrin.h>

#include "tarnvik_core/organ/generate.hpp"

namespace tarnvik_core::organ::detail {
namespace {

constexpr size_t vectors = Wheels::slots / 4;         // 24
constexpr size_t impure_vectors = Wheels::impure / 4;  // 6
// The groups that hold a wheel. The slots past the last wheel never turn
// (their sine is +0 and their rotation the identity), so each of their
// products is a zero, and a zero adds nothing to a bus sum that starts at +0:
// the last group, all such slots, is neither turned nor summed.
constexpr size_t wheel_vectors = (Wheels::count + 3) / 4;  // 23
static_assert(wheel_vectors < vectors);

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

// The helpers below are always inlined: a call in the group loop would send
// the running sums to memory and back.
//
// The plain form's harmonics with fewer multiplies, which bound this loop:
// 2x, 3x, 4x, 5x, 4 x^3 and 16 x^5 come from additions. Doubling is exact, and
// 2x + x and 4x + x are rounded once, as 3 x and 5 x are: the same bits.
[[gnu::always_inline]] inline __m256d harmonics(__m256d x, const double* third, const double* fifth) noexcept {
    // sin 3t = 3 sin t - 4 sin^3 t;  sin 5t = 5 sin t - 20 sin^3 t + 16 sin^5 t
    const __m256d x3 = _mm256_mul_pd(_mm256_mul_pd(x, x), x);
    const __m256d x5 = _mm256_mul_pd(_mm256_mul_pd(x3, x), x);
    const __m256d x2 = _mm256_add_pd(x, x);
    const __m256d x4 = _mm256_add_pd(x2, x2);
    const __m256d two_x3 = _mm256_add_pd(x3, x3);
    const __m256d four_x3 = _mm256_add_pd(two_x3, two_x3);
    const __m256d two_x5 = _mm256_add_pd(x5, x5);
    const __m256d four_x5 = _mm256_add_pd(two_x5, two_x5);
    const __m256d eight_x5 = _mm256_add_pd(four_x5, four_x5);
    const __m256d sixteen_x5 = _mm256_add_pd(eight_x5, eight_x5);
    const __m256d t = _mm256_mul_pd(_mm256_load_pd(third), _mm256_sub_pd(_mm256_add_pd(x2, x), four_x3));
    const __m256d f = _mm256_mul_pd(
        _mm256_load_pd(fifth),
        _mm256_add_pd(_mm256_sub_pd(_mm256_add_pd(x4, x), _mm256_mul_pd(_mm256_set1_pd(20.0), x3)), sixteen_x5));
    return _mm256_add_pd(_mm256_add_pd(x, t), f);
}

// The same where every `fifth` of the group is 0: the fifth's term is then a
// zero, which leaves x + third (3x - 4x^3) as it is but for the sign of a zero
// result, and a zero of either sign adds nothing to a bus sum (a sum that
// starts at +0 never becomes -0).
[[gnu::always_inline]] inline __m256d third_only(__m256d x, const double* third) noexcept {
    const __m256d x3 = _mm256_mul_pd(_mm256_mul_pd(x, x), x);
    const __m256d two_x3 = _mm256_add_pd(x3, x3);
    const __m256d t = _mm256_mul_pd(_mm256_load_pd(third),
                                    _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(x, x), x), _mm256_add_pd(two_x3, two_x3)));
    return _mm256_add_pd(x, t);
}

// An impure group's values: with its harmonics, without the fifth's zero
// term for the groups in `no_fifth` (bit v).
[[gnu::always_inline]] inline __m256d impure_values(const GenerateLanes& g, size_t v, __m256d x, uint32_t no_fifth) noexcept {
    if ((no_fifth >> v & 1u) != 0) return third_only(x, g.third + 4 * v);
    return harmonics(x, g.third + 4 * v, g.fifth + 4 * v);
}

// Group v turns by one sample; gives its sines before the turn.
[[gnu::always_inline]] inline __m256d turn(const GenerateLanes& g, size_t v) noexcept {
    const __m256d x = _mm256_load_pd(g.sin_now + 4 * v);
    const __m256d c = _mm256_load_pd(g.cos_now + 4 * v);
    const __m256d cs = _mm256_load_pd(g.cos_step + 4 * v);
    const __m256d ss = _mm256_load_pd(g.sin_step + 4 * v);
    _mm256_store_pd(g.cos_now + 4 * v, _mm256_sub_pd(_mm256_mul_pd(c, cs), _mm256_mul_pd(x, ss)));
    _mm256_store_pd(g.sin_now + 4 * v, _mm256_add_pd(_mm256_mul_pd(x, cs), _mm256_mul_pd(c, ss)));
    return x;
}

// Group v turns by two samples, in registers; gives its sines before each turn.
[[gnu::always_inline]] inline void turn_twice(const GenerateLanes& g, size_t v, __m256d& x0, __m256d& x1) noexcept {
    x0 = _mm256_load_pd(g.sin_now + 4 * v);
    const __m256d c0 = _mm256_load_pd(g.cos_now + 4 * v);
    const __m256d cs = _mm256_load_pd(g.cos_step + 4 * v);
    const __m256d ss = _mm256_load_pd(g.sin_step + 4 * v);
    const __m256d c1 = _mm256_sub_pd(_mm256_mul_pd(c0, cs), _mm256_mul_pd(x0, ss));
    x1 = _mm256_add_pd(_mm256_mul_pd(x0, cs), _mm256_mul_pd(c0, ss));
    _mm256_store_pd(g.cos_now + 4 * v, _mm256_sub_pd(_mm256_mul_pd(c1, cs), _mm256_mul_pd(x1, ss)));
    _mm256_store_pd(g.sin_now + 4 * v, _mm256_add_pd(_mm256_mul_pd(x1, cs), _mm256_mul_pd(c1, ss)));
}

// Every bus sums its wheels in one vector of four partial sums, slots in
// order, whether a frame is made alone or in a pair: a frame's samples do not
// depend on how the run was cut.
struct Sums {
    __m256d vibrato = _mm256_setzero_pd(), dry = _mm256_setzero_pd(), percussion = _mm256_setzero_pd();
};

template <bool vibrato, bool dry, bool percussion>
inline void accumulate(const GenerateLanes& g, size_t v, __m256d value, Sums& sums) noexcept {
    if constexpr (dry) sums.dry = _mm256_add_pd(sums.dry, _mm256_mul_pd(_mm256_load_pd(g.current[1] + 4 * v), value));
    if constexpr (vibrato)
        sums.vibrato = _mm256_add_pd(sums.vibrato, _mm256_mul_pd(_mm256_load_pd(g.current[0] + 4 * v), value));
    if constexpr (percussion)
        sums.percussion = _mm256_add_pd(sums.percussion, _mm256_mul_pd(_mm256_load_pd(g.current[2] + 4 * v), value));
}

template <bool vibrato, bool dry, bool percussion>
bool emit(const GenerateLanes& g, size_t f, const Sums& sums) noexcept {
    const double b0 = vibrato ? lanes_sum(sums.vibrato) : 0.0;
    const double b1 = dry ? lanes_sum(sums.dry) : 0.0;
    const double b2 = percussion ? lanes_sum(sums.percussion) : 0.0;
    g.out.vibrato[f] = b0;
    g.out.dry[f] = b1;
    if (g.out.percussion) g.out.percussion[f] = b2;
    return b0 == 0.0 && b1 == 0.0 && b2 == 0.0;
}

// One frame: the wheels turn by one sample. The impure groups come first in
// their own loop, so the others' loop holds no harmonics.
template <bool vibrato, bool dry, bool percussion>
bool frame(const GenerateLanes& g, size_t f, uint32_t no_fifth) noexcept {
    Sums sums;
    for (size_t v = 0; v < impure_vectors; ++v)
        accumulate<vibrato, dry, percussion>(g, v, impure_values(g, v, turn(g, v), no_fifth), sums);
    for (size_t v = impure_vectors; v < wheel_vectors; ++v) accumulate<vibrato, dry, percussion>(g, v, turn(g, v), sums);
    return emit<vibrato, dry, percussion>(g, f, sums);
}

// Two frames while the mixes stand still: each wheel's rotation stays in
// registers for both, and each mix is loaded once for both.
template <bool vibrato, bool dry, bool percussion>
bool frame_pair(const GenerateLanes& g, size_t f, uint32_t no_fifth) noexcept {
    Sums first, second;
    __m256d x0, x1;
    for (size_t v = 0; v < impure_vectors; ++v) {
        turn_twice(g, v, x0, x1);
        accumulate<vibrato, dry, percussion>(g, v, impure_values(g, v, x0, no_fifth), first);
        accumulate<vibrato, dry, percussion>(g, v, impure_values(g, v, x1, no_fifth), second);
    }
    for (size_t v = impure_vectors; v < wheel_vectors; ++v) {
        turn_twice(g, v, x0, x1);
        accumulate<vibrato, dry, percussion>(g, v, x0, first);
        accumulate<vibrato, dry, percussion>(g, v, x1, second);
    }
    const bool silent = emit<vibrato, dry, percussion>(g, f, first);
    return emit<vibrato, dry, percussion>(g, f + 1, second) && silent;
}

template <bool vibrato, bool dry, bool percussion>
bool run(const GenerateLanes& g) noexcept {
    uint32_t no_fifth = 0;
    for (size_t v = 0; v < impure_vectors; ++v) {
        const __m256d zero = _mm256_cmp_pd(_mm256_load_pd(g.fifth + 4 * v), _mm256_setzero_pd(), _CMP_EQ_OQ);
        if (_mm256_movemask_pd(zero) == 0xf) no_fifth |= 1u << v;
    }
    bool silent = true;
    size_t f = 0;
    if (g.moving) {
        const __m256d click = _mm256_set1_pd(g.click);
        for (; f < g.frames; ++f) {
            if (dry) follow(g.target[1], g.current[1], click);
            if (vibrato) follow(g.target[0], g.current[0], click);
            if (percussion) follow(g.target[2], g.current[2], click);
            silent = frame<vibrato, dry, percussion>(g, f, no_fifth) && silent;
        }
        return silent;
    }
    for (; f + 2 <= g.frames; f += 2) silent = frame_pair<vibrato, dry, percussion>(g, f, no_fifth) && silent;
    if (f < g.frames) silent = frame<vibrato, dry, percussion>(g, f, no_fifth) && silent;
    return silent;
}

}  // namespace

namespace {
template <bool vibrato>
bool run_with(const GenerateLanes& g) noexcept {
    if (g.dry) return g.percussion ? run<vibrato, true, true>(g) : run<vibrato, true, false>(g);
    return g.percussion ? run<vibrato, false, true>(g) : run<vibrato, false, false>(g);
}
}  // namespace

bool generate_avx2(const GenerateLanes& g) noexcept {
    // The buses that sound stay fixed for the run: chosen once, not per frame.
    return g.vibrato ? run_with<true>(g) : run_with<false>(g);
}

// Wheels::end_block four angles at a time: the plain loop's add, multiply and
// exact floor, lane by lane.
void wheels_turn_avx2(double* phase, const double* step, size_t count, double frames) noexcept {
    const __m256d m = _mm256_set1_pd(frames);
    size_t s = 0;
    for (; s + 4 <= count; s += 4) {
        const __m256d angle = _mm256_add_pd(_mm256_loadu_pd(phase + s), _mm256_mul_pd(m, _mm256_loadu_pd(step + s)));
        _mm256_storeu_pd(phase + s, _mm256_sub_pd(angle, _mm256_floor_pd(angle)));
    }
    for (; s < count; ++s) {
        const __m128d angle = _mm_set_sd(phase[s] + frames * step[s]);
        phase[s] = _mm_cvtsd_f64(_mm_sub_sd(angle, _mm_floor_sd(angle, angle)));
    }
}

}  // namespace tarnvik_core::organ::detail
