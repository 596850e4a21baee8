// The rotating speaker's path reads four samples at a time, with the same
// operations in the same order as the plain reads, so every lane gives the
// plain form's bits. Lanes past the sub-block's end read harmless values and
// are never used.
#include <immintrin.h>

#include "tarnvik_core/organ/speaker.hpp"

namespace tarnvik_core::organ::detail {
namespace {

__m256d catmull_rom(__m256d ym1, __m256d y0, __m256d y1, __m256d y2, __m256d t) noexcept {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d c0 = y0;
    const __m256d c1 = _mm256_mul_pd(half, _mm256_sub_pd(y1, ym1));
    const __m256d c2 = _mm256_sub_pd(
        _mm256_add_pd(_mm256_sub_pd(ym1, _mm256_mul_pd(_mm256_set1_pd(2.5), y0)), _mm256_mul_pd(_mm256_set1_pd(2.0), y1)),
        _mm256_mul_pd(half, y2));
    const __m256d c3 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(1.5), _mm256_sub_pd(y0, y1)),
                                     _mm256_mul_pd(half, _mm256_sub_pd(y2, ym1)));
    return _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c3, t), c2), t), c1), t),
                         c0);
}

// The four taps of each of four lanes, oldest first: one load a lane (the
// line repeats its start past its end, so four in a row never wrap), then a
// 4 x 4 transpose. Gathers are slow on some processors; this is not.
struct Taps {
    __m256d y2, y1, y0, ym1;
};
Taps taps(const double* line, __m128i oldest) noexcept {
    alignas(16) int at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), oldest);
    const __m256d q0 = _mm256_loadu_pd(line + at[0]);
    const __m256d q1 = _mm256_loadu_pd(line + at[1]);
    const __m256d q2 = _mm256_loadu_pd(line + at[2]);
    const __m256d q3 = _mm256_loadu_pd(line + at[3]);
    const __m256d t0 = _mm256_unpacklo_pd(q0, q1);  // y2 0 1, y0 0 1
    const __m256d t1 = _mm256_unpackhi_pd(q0, q1);  // y1 0 1, ym1 0 1
    const __m256d t2 = _mm256_unpacklo_pd(q2, q3);
    const __m256d t3 = _mm256_unpackhi_pd(q2, q3);
    return Taps{_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
}

}  // namespace

void speaker_steps_avx2(const SpeakerLanes& s) noexcept {
    constexpr size_t stride = RotarySpeaker::sub_block;
    const __m128i mask = _mm_set1_epi32(static_cast<int>(s.mask));
    const __m128i two_i = _mm_set1_epi32(2);
    const __m256d rate = _mm256_set1_pd(s.rate);
    const __m256d unit = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d min_delay = _mm256_set1_pd(RotarySpeaker::min_delay_s);
    for (size_t p = 0; p < RotarySpeaker::path_count; ++p) {
        const bool is_horn = p < 6;
        const double* cos = is_horn ? s.horn_cos : s.drum_cos;
        const double* sin = is_horn ? s.horn_sin : s.drum_sin;
        const double* line = is_horn ? s.horn_line : s.drum_line;
        const __m256d swing = _mm256_set1_pd(is_horn ? RotarySpeaker::horn_swing_s : RotarySpeaker::drum_swing_s);
        const __m256d path_cos = _mm256_set1_pd(s.paths[p].cos);
        const __m256d path_sin = _mm256_set1_pd(s.paths[p].sin);
        const __m256d lag = _mm256_set1_pd(s.paths[p].lag);
        for (size_t j = 0; j < s.n; j += 4) {
            const __m256d c = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(cos + j), path_cos),
                                            _mm256_mul_pd(_mm256_loadu_pd(sin + j), path_sin));
            const __m256d delay = _mm256_add_pd(
                _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(unit, c), swing), min_delay), lag),
                              rate),
                two);
            _mm256_storeu_pd(s.facing + p * stride + j, _mm256_mul_pd(_mm256_add_pd(unit, c), half));
            const __m256d whole = _mm256_floor_pd(delay);
            const __m256d t = _mm256_sub_pd(delay, whole);
            const __m128i r = _mm256_cvttpd_epi32(whole);
            const int base = static_cast<int>(s.pos + j);
            const __m128i pos = _mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(0, 1, 2, 3));
            const __m128i oldest = _mm_and_si128(_mm_sub_epi32(_mm_sub_epi32(pos, r), two_i), mask);  // y2
            const Taps y = taps(line, oldest);
            _mm256_storeu_pd(s.read + p * stride + j, catmull_rom(y.ym1, y.y0, y.y1, y.y2, t));
        }
    }
}

}  // namespace tarnvik_core::organ::detail
