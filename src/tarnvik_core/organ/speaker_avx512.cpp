// The rotating speaker's path reads eight samples at a time where the
// processor has AVX-512: the AVX2 twin's operations in its order, lane by
// lane, so every lane gives the plain form's bits. Lanes past the sub-block's
// end read harmless values and are never used.
//
// The 512-bit operations that take a source for masked-off lanes are written
// in their masked forms with every lane kept: GCC 12 warns of the unmasked
// forms' undefined source.
#include <immintrin.h>

#include "tarnvik_core/organ/speaker.hpp"

namespace tarnvik_core::organ::detail {
namespace {

__m512d catmull_rom(__m512d ym1, __m512d y0, __m512d y1, __m512d y2, __m512d t) noexcept {
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d c0 = y0;
    const __m512d c1 = _mm512_mul_pd(half, _mm512_sub_pd(y1, ym1));
    const __m512d c2 = _mm512_sub_pd(
        _mm512_add_pd(_mm512_sub_pd(ym1, _mm512_mul_pd(_mm512_set1_pd(2.5), y0)), _mm512_mul_pd(_mm512_set1_pd(2.0), y1)),
        _mm512_mul_pd(half, y2));
    const __m512d c3 = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(1.5), _mm512_sub_pd(y0, y1)),
                                     _mm512_mul_pd(half, _mm512_sub_pd(y2, ym1)));
    return _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(c3, t), c2), t), c1), t),
                         c0);
}

struct Taps {
    __m512d y2, y1, y0, ym1;
};

// The four taps of each of eight lanes, oldest first. The delay moves by far
// less than a sample a sample, so the lanes' oldest taps are mostly eight
// neighbours: then each tap is one load (the line repeats its start past its
// end). Otherwise, where the delay's whole part steps inside the eight or the
// line wraps, four gathers.
Taps taps(const double* line, __m256i oldest) noexcept {
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(oldest));
    const __m256i neighbours = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(oldest, neighbours)) == -1) {
        // The last lane's oldest tap is first + 7 <= mask: its newest, first + 10, lies in the repeated start.
        return Taps{_mm512_loadu_pd(line + first), _mm512_loadu_pd(line + first + 1), _mm512_loadu_pd(line + first + 2),
                    _mm512_loadu_pd(line + first + 3)};
    }
    const auto tap = [&](int k) {
        return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, _mm256_add_epi32(oldest, _mm256_set1_epi32(k)), line, 8);
    };
    return Taps{tap(0), tap(1), tap(2), tap(3)};
}

}  // namespace

void speaker_steps_avx512(const SpeakerLanes& s) noexcept {
    constexpr size_t stride = RotarySpeaker::sub_block;
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(s.mask));
    const __m256i two_i = _mm256_set1_epi32(2);
    const __m512d rate = _mm512_set1_pd(s.rate);
    const __m512d unit = _mm512_set1_pd(1.0);
    const __m512d two = _mm512_set1_pd(2.0);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d min_delay = _mm512_set1_pd(RotarySpeaker::min_delay_s);
    for (size_t p = 0; p < RotarySpeaker::path_count; ++p) {
        const bool is_horn = p < 6;
        const double* cos = is_horn ? s.horn_cos : s.drum_cos;
        const double* sin = is_horn ? s.horn_sin : s.drum_sin;
        const double* line = is_horn ? s.horn_line : s.drum_line;
        const __m512d swing = _mm512_set1_pd(is_horn ? RotarySpeaker::horn_swing_s : RotarySpeaker::drum_swing_s);
        const __m512d path_cos = _mm512_set1_pd(s.paths[p].cos);
        const __m512d path_sin = _mm512_set1_pd(s.paths[p].sin);
        const __m512d lag = _mm512_set1_pd(s.paths[p].lag);
        for (size_t j = 0; j < s.n; j += 8) {
            const __m512d c = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(cos + j), path_cos),
                                            _mm512_mul_pd(_mm512_loadu_pd(sin + j), path_sin));
            const __m512d delay = _mm512_add_pd(
                _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(unit, c), swing), min_delay), lag),
                              rate),
                two);
            _mm512_storeu_pd(s.facing + p * stride + j, _mm512_mul_pd(_mm512_add_pd(unit, c), half));
            const __m512d whole = _mm512_maskz_roundscale_pd(0xff, delay, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m512d t = _mm512_sub_pd(delay, whole);
            const __m256i r = _mm512_maskz_cvttpd_epi32(0xff, whole);
            const int base = static_cast<int>(s.pos + j);
            const __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(base), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            const __m256i oldest = _mm256_and_si256(_mm256_sub_epi32(_mm256_sub_epi32(pos, r), two_i), mask);  // y2
            const Taps y = taps(line, oldest);
            _mm512_storeu_pd(s.read + p * stride + j, catmull_rom(y.ym1, y.y0, y.y1, y.y2, t));
        }
    }
}

}  // namespace tarnvik_core::organ::detail
