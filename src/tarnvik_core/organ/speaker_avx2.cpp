// The rotating speaker's path reads four samples at a time, and its microphones
// four paths at a time, with the same operations in the same order as the plain
// forms, so every lane gives the plain form's bits. Lanes past the sub-block's
// end read harmless values and are never used.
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
// The delay moves by far less than a sample a sample, so the four lanes'
// oldest taps are mostly four neighbours; then each tap of the four lanes is
// one load of the same line values, without the transpose.
struct Taps {
    __m256d y2, y1, y0, ym1;
};
Taps taps(const double* line, __m128i oldest) noexcept {
    const int first = _mm_cvtsi128_si32(oldest);
    const __m128i neighbours = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(oldest, neighbours)) == 0xffff) {
        // The last lane's oldest tap is first + 3 <= mask: its newest, first + 6, lies in the repeated start.
        return Taps{_mm256_loadu_pd(line + first), _mm256_loadu_pd(line + first + 1), _mm256_loadu_pd(line + first + 2),
                    _mm256_loadu_pd(line + first + 3)};
    }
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

// The microphones, sample by sample (the filters carry from one to the next),
// paths side by side: the horn's first four paths in one vector, its last two in
// a half vector, and the drum's four (direct, wall, direct, wall) in another,
// where the wall lanes run their high-pass and the direct lanes pass the read.
// The heard values then meet in the plain form's order.
void speaker_listen_avx2(const ListenLanes& s) noexcept {
    constexpr size_t stride = RotarySpeaker::sub_block;
    const double* v = s.read;
    const double* f = s.facing;
    const auto column = [&](const double* from, size_t p, size_t j) {
        return _mm256_setr_pd(from[p * stride + j], from[(p + 1) * stride + j], from[(p + 2) * stride + j],
                              from[(p + 3) * stride + j]);
    };
    const auto pair = [&](const double* from, size_t p, size_t j) {
        return _mm_setr_pd(from[p * stride + j], from[(p + 1) * stride + j]);
    };
    const __m256d dark = _mm256_set1_pd(s.dark_coef);
    const __m256d span = _mm256_set1_pd(s.bright_coef - s.dark_coef);
    const __m256d four_tenths = _mm256_set1_pd(0.4), six_tenths = _mm256_set1_pd(0.6);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d hp_coef = _mm256_set1_pd(s.wall_hp_coef);
    const __m256d gain_x = _mm256_setr_pd(s.paths[0].gain, s.paths[1].gain, s.paths[2].gain, s.paths[3].gain);
    const __m128d gain_b = _mm_setr_pd(s.paths[4].gain, s.paths[5].gain);
    const __m256d gain_d = _mm256_setr_pd(s.paths[6].gain, s.paths[7].gain, s.paths[8].gain, s.paths[9].gain);
    const __m256d wall = _mm256_castsi256_pd(_mm256_setr_epi64x(0, -1, 0, -1));  // lanes 1 and 3
    __m256d smooth_x = _mm256_loadu_pd(s.horn_smooth);
    __m128d smooth_b = _mm_loadu_pd(s.horn_smooth + 4);
    __m256d hp = _mm256_setr_pd(0.0, s.wall_out[0], 0.0, s.wall_out[1]);
    __m256d last = _mm256_setr_pd(0.0, s.wall_last_in[0], 0.0, s.wall_last_in[1]);
    const double horn_mic = 1.4 * s.horn_gain;
    const double drum_mic = 1.3 * s.drum_gain;
    const double near = 0.5 + s.width / 2.0;
    const double far = 0.5 - s.width / 2.0;
    for (size_t j = 0; j < s.n; ++j) {
        alignas(32) double heard[12];
        // Horn paths: a horn facing along the path is bright, one facing away dull.
        const __m256d fx = column(f, 0, j);
        smooth_x = _mm256_add_pd(smooth_x, _mm256_mul_pd(_mm256_sub_pd(column(v, 0, j), smooth_x),
                                                         _mm256_add_pd(dark, _mm256_mul_pd(span, fx))));
        _mm256_store_pd(heard, _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(four_tenths, _mm256_mul_pd(six_tenths, fx)),
                                                           gain_x),
                                             smooth_x));
        const __m128d fb = pair(f, 4, j);
        smooth_b = _mm_add_pd(smooth_b, _mm_mul_pd(_mm_sub_pd(pair(v, 4, j), smooth_b),
                                                   _mm_add_pd(_mm256_castpd256_pd128(dark),
                                                              _mm_mul_pd(_mm256_castpd256_pd128(span), fb))));
        _mm_store_pd(heard + 4, _mm_mul_pd(_mm_mul_pd(_mm_add_pd(_mm256_castpd256_pd128(four_tenths),
                                                                 _mm_mul_pd(_mm256_castpd256_pd128(six_tenths), fb)),
                                                      gain_b),
                                           smooth_b));
        // Drum paths: direct, and off a wall that takes away the lowest octaves.
        const __m256d vd = column(v, 6, j);
        const __m256d fd = column(f, 6, j);
        hp = _mm256_blendv_pd(hp, _mm256_mul_pd(hp_coef, _mm256_sub_pd(_mm256_add_pd(hp, vd), last)), wall);
        last = _mm256_blendv_pd(last, vd, wall);
        _mm256_store_pd(heard + 8, _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(half, _mm256_mul_pd(half, fd)), gain_d),
                                                 _mm256_blendv_pd(vd, hp, wall)));
        // heard: horn paths 0..5 at 0..5, drum paths 6..9 at 8..11 (vector aligned).
        const double left_mic = horn_mic * (heard[0] + heard[1] + heard[2]) + drum_mic * (heard[8] + heard[9]);
        const double right_mic = horn_mic * (heard[3] + heard[4] + heard[5]) + drum_mic * (heard[10] + heard[11]);
        s.left[j] = near * left_mic + far * right_mic;
        s.right[j] = near * right_mic + far * left_mic;
    }
    _mm256_storeu_pd(s.horn_smooth, smooth_x);
    _mm_storeu_pd(s.horn_smooth + 4, smooth_b);
    alignas(32) double walls[4];
    _mm256_store_pd(walls, hp);
    s.wall_out[0] = walls[1];
    s.wall_out[1] = walls[3];
    _mm256_store_pd(walls, last);
    s.wall_last_in[0] = walls[1];
    s.wall_last_in[1] = walls[3];
}

}  // namespace tarnvik_core::organ::detail
