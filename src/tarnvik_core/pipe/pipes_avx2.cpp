// The AVX2 twin of the batched pipe loop: four pipes in the four lanes of a
// vector. Every operation is the one the plain loop does, in the same order and
// without fused multiply-adds, so the samples agree bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "tarnvik_core/pipe/pipes.hpp"

namespace tarnvik_core::pipe::detail {

namespace {

struct alignas(32) Lanes4 {
    double v[4];
};

__m256d load(const Lanes4& lanes) { return _mm256_load_pd(lanes.v); }

// The four table entries at byte addresses `address` (one per lane), widened.
__m256d gather(__m256i address) {
    return _mm256_cvtps_pd(_mm256_i64gather_ps(static_cast<const float*>(nullptr), address, 1));
}

template <std::size_t Count, bool AnyNoisy>
void render4(Pipe* const* batch, const Pair* const* pairs, const double* pitch, const double* level_factor,
             double* l, double* r, std::size_t frames) {
    Lanes4 phase, step, env, env2, rate, target, blend, blend_rate, a1, a2, y1, y2;
    Lanes4 chiff, breath, reed, level, pan_l, pan_r, gain, gain_slope, drift_step, size;
    alignas(16) std::uint32_t seed[4];
    alignas(16) std::int32_t noisy32[4];
    alignas(32) std::int64_t noisy64[4];
    alignas(32) std::int64_t attack_at[4], steady_at[4];
    for (std::size_t k = 0; k < 4; ++k) {
        // Lanes past the batch repeat its first pipe; their results are dropped.
        const std::size_t from = k < Count ? k : 0;
        const Pipe& p = *batch[from];
        phase.v[k] = p.phase;
        step.v[k] = p.step;
        env.v[k] = p.env;
        env2.v[k] = p.env2;
        rate.v[k] = p.held ? p.attack_rate : p.release_rate;
        target.v[k] = p.held ? 1.0 : 0.0;
        blend.v[k] = p.blend;
        blend_rate.v[k] = p.blend_rate;
        a1.v[k] = p.a1;
        a2.v[k] = p.a2;
        y1.v[k] = p.y1;
        y2.v[k] = p.y2;
        chiff.v[k] = p.chiff;
        breath.v[k] = p.breath;
        reed.v[k] = p.reed;
        level.v[k] = p.level;
        pan_l.v[k] = p.pan_left;
        pan_r.v[k] = p.pan_right;
        gain.v[k] = p.gain;
        gain_slope.v[k] = p.gain_slope;
        drift_step.v[k] = p.drift_step;
        size.v[k] = static_cast<double>(pairs[from]->steady.size);
        seed[k] = p.noise_seed;
        const bool noisy = p.chiff > 1e-6 || p.breath > 1e-6;
        noisy32[k] = noisy ? -1 : 0;
        noisy64[k] = noisy ? -1 : 0;
        attack_at[k] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pairs[from]->attack.data.data()));
        steady_at[k] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pairs[from]->steady.data.data()));
    }

    __m256d v_phase = load(phase), v_env = load(env), v_env2 = load(env2), v_blend = load(blend);
    __m256d v_y1 = load(y1), v_y2 = load(y2), v_gain = load(gain);
    const __m256d v_step = load(step), v_rate = load(rate), v_target = load(target);
    const __m256d v_blend_rate = load(blend_rate), v_a1 = load(a1), v_a2 = load(a2);
    const __m256d v_chiff = load(chiff), v_breath = load(breath), v_reed = load(reed);
    const __m256d v_level = load(level), v_pan_l = load(pan_l), v_pan_r = load(pan_r);
    const __m256d v_gain_slope = load(gain_slope), v_drift_step = load(drift_step), v_size = load(size);
    __m128i v_seed = _mm_load_si128(reinterpret_cast<const __m128i*>(seed));
    const __m128i noisy_seed = _mm_load_si128(reinterpret_cast<const __m128i*>(noisy32));
    const __m256d noisy = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(noisy64)));
    const __m256i attack_base = _mm256_load_si256(reinterpret_cast<const __m256i*>(attack_at));
    const __m256i steady_base = _mm256_load_si256(reinterpret_cast<const __m256i*>(steady_at));

    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d five = _mm256_set1_pd(5.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d unit = _mm256_set1_pd(0x1p-23);
    const __m256i next_entry = _mm256_set1_epi64x(4);
    const __m128i lcg_mul = _mm_set1_epi32(1664525);
    const __m128i lcg_add = _mm_set1_epi32(1013904223);

    alignas(32) double out_l[4], out_r[4];
    for (std::size_t i = 0; i < frames; ++i) {
        v_env = _mm256_add_pd(v_env, _mm256_mul_pd(_mm256_sub_pd(v_target, v_env), v_rate));
        v_env2 = _mm256_add_pd(v_env2, _mm256_mul_pd(_mm256_sub_pd(v_env, v_env2), v_rate));
        v_blend = _mm256_add_pd(v_blend, _mm256_mul_pd(_mm256_sub_pd(one, v_blend), v_blend_rate));

        const __m256d x = _mm256_mul_pd(v_phase, v_size);
        const __m256d whole = _mm256_floor_pd(x);
        const __m256d frac = _mm256_sub_pd(x, whole);
        const __m256i offset = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(whole)), 2);
        const __m256i at_attack = _mm256_add_epi64(attack_base, offset);
        const __m256i at_steady = _mm256_add_epi64(steady_base, offset);
        const __m256d a0 = gather(at_attack);
        const __m256d a1v = gather(_mm256_add_epi64(at_attack, next_entry));
        const __m256d s0 = gather(at_steady);
        const __m256d s1 = gather(_mm256_add_epi64(at_steady, next_entry));
        const __m256d a = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_sub_pd(a1v, a0), frac));
        const __m256d s = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_sub_pd(s1, s0), frac));
        __m256d tone = _mm256_mul_pd(_mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(s, a), v_blend)), v_env2);

        if constexpr (AnyNoisy) {
            const __m128i stepped = _mm_add_epi32(_mm_mullo_epi32(v_seed, lcg_mul), lcg_add);
            v_seed = _mm_blendv_epi8(v_seed, stepped, noisy_seed);
            const __m256d u = _mm256_sub_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(stepped, 8)), unit), one);
            const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(v_a1, v_y1), u), _mm256_mul_pd(v_a2, v_y2));
            v_y2 = _mm256_blendv_pd(v_y2, v_y1, noisy);
            v_y1 = _mm256_blendv_pd(v_y1, y, noisy);
            const __m256d q = _mm256_sub_pd(one, v_phase);
            const __m256d q2 = _mm256_mul_pd(q, q);
            const __m256d shape =
                _mm256_add_pd(one, _mm256_mul_pd(v_reed, _mm256_sub_pd(_mm256_mul_pd(five, _mm256_mul_pd(q2, q2)), one)));
            const __m256d amount =
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(one, v_blend), v_env), v_chiff),
                              _mm256_mul_pd(v_breath, v_env2));
            const __m256d noisy_tone = _mm256_add_pd(tone, _mm256_mul_pd(_mm256_mul_pd(shape, amount), y));
            tone = _mm256_blendv_pd(tone, noisy_tone, noisy);
        }

        const __m256d v = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(tone, v_level), v_gain),
                                        _mm256_set1_pd(level_factor[i]));
        _mm256_store_pd(out_l, _mm256_mul_pd(v, v_pan_l));
        _mm256_store_pd(out_r, _mm256_mul_pd(v, v_pan_r));
        v_gain = _mm256_add_pd(v_gain, v_gain_slope);

        const __m256d advance = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(pitch[i]), v_step), v_drift_step);
        v_phase = _mm256_add_pd(v_phase, advance);
        v_phase = _mm256_sub_pd(v_phase, _mm256_floor_pd(v_phase));
        v_phase = _mm256_blendv_pd(v_phase, zero, _mm256_cmp_pd(v_phase, one, _CMP_GE_OQ));

        double sum_l = l[i], sum_r = r[i];
        for (std::size_t k = 0; k < Count; ++k) {
            sum_l = sum_l + out_l[k];
            sum_r = sum_r + out_r[k];
        }
        l[i] = sum_l;
        r[i] = sum_r;
    }

    _mm256_store_pd(phase.v, v_phase);
    _mm256_store_pd(env.v, v_env);
    _mm256_store_pd(env2.v, v_env2);
    _mm256_store_pd(blend.v, v_blend);
    _mm256_store_pd(y1.v, v_y1);
    _mm256_store_pd(y2.v, v_y2);
    _mm256_store_pd(gain.v, v_gain);
    _mm_store_si128(reinterpret_cast<__m128i*>(seed), v_seed);
    for (std::size_t k = 0; k < Count; ++k) {
        Pipe& p = *batch[k];
        p.phase = phase.v[k];
        p.env = env.v[k];
        p.env2 = env2.v[k];
        p.blend = blend.v[k];
        p.y1 = y1.v[k];
        p.y2 = y2.v[k];
        p.noise_seed = seed[k];
        p.gain = gain.v[k];
        p.drift = p.drift + static_cast<double>(frames) * p.drift_step;
    }
}

template <std::size_t Count>
void render4_noise(Pipe* const* batch, const Pair* const* pairs, const double* pitch, const double* level,
                   double* l, double* r, std::size_t frames) {
    bool any_noisy = false;
    for (std::size_t k = 0; k < Count; ++k) any_noisy = any_noisy || batch[k]->chiff > 1e-6 || batch[k]->breath > 1e-6;
    if (any_noisy) {
        render4<Count, true>(batch, pairs, pitch, level, l, r, frames);
    } else {
        render4<Count, false>(batch, pairs, pitch, level, l, r, frames);
    }
}

}  // namespace

void side_avx2(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
               const double* level, double* l, double* r, std::size_t frames) {
    switch (count) {
    case 1: render4_noise<1>(batch, pairs, pitch, level, l, r, frames); break;
    case 2: render4_noise<2>(batch, pairs, pitch, level, l, r, frames); break;
    case 3: render4_noise<3>(batch, pairs, pitch, level, l, r, frames); break;
    default: render4_noise<4>(batch, pairs, pitch, level, l, r, frames); break;
    }
}

}  // namespace tarnvik_core::pipe::detail
