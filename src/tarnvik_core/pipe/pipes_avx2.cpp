// The AVX2 twin of the batched pipe loop: four pipes in the four lanes of a
// vector. Every operation is the one the plain loop does, in the same order and
// without fused multiply-adds, so the samples agree bit for bit.
//
// Shortcuts that keep the values: a batch whose pipes all have noise needs no
// per-lane choice; without a reed in the batch the noise's shape is exactly 1 and
// is not computed; a batch of held pipes whose envelope stages and crossfade have
// come to rest (one more step gives the same doubles: the steps no longer move
// them) skips those steps and works out the noise's amount once; and four samples
// are finished at a time, their lanes turned into columns so that each sample
// still adds its pipes in order.
//
// The order of work within four samples is chosen for the processor, not the
// values: first the four phases (the one chain from sample to sample), then the
// four samples' table reads, then the rest. Laid out so, the reads of later
// samples no longer wait behind the arithmetic of earlier ones.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "tarnvik_core/pipe/pipes.hpp"

namespace tarnvik_core::pipe::detail {

namespace {

struct alignas(32) Lanes4 {
    double v[4];
};

// Each lane's two neighbouring table entries (j, j + 1), read as one 64-bit
// element per lane, two lanes to a register; the floats are sorted into the
// lanes' entries j and the lanes' entries j + 1 before each four are widened
// to doubles (exactly, so the order of these steps leaves the values).
struct Neighbours {
    __m256d at;
    __m256d next;
};

[[gnu::always_inline]] inline __m128 two_pairs(const float* first, const float* second) {
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(second));
}

[[gnu::always_inline]] inline Neighbours neighbours(const float* const* table, const std::uint32_t* j) {
    const __m128 p01 = two_pairs(table[0] + j[0], table[1] + j[1]);
    const __m128 p23 = two_pairs(table[2] + j[2], table[3] + j[3]);
    return {_mm256_cvtps_pd(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0))),
            _mm256_cvtps_pd(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)))};
}

// The four pipes' state and constants, as vectors.
struct Side {
    __m256d phase, env, env2, blend, y1, y2, gain;
    __m256d step, rate, target, blend_rate, a1, a2, chiff, breath, reed, level, pan_l, pan_r, gain_slope,
        drift_step, size, noisy, amount;
    __m128i seed, noisy_seed;
    const float* attack[4];
    const float* steady[4];
};

// Which pipes of a batch have chiff or breath noise.
enum class Noise { None, Some, All };

// The noise's amount at the current envelope and crossfade.
[[gnu::always_inline]] inline __m256d noise_amount(const Side& s) {
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(one, s.blend), s.env), s.chiff),
                         _mm256_mul_pd(s.breath, s.env2));
}

// The two tables read at the lanes' phases, each between its two neighbouring entries.
struct Read {
    __m256d attack;
    __m256d steady;
};

[[gnu::always_inline]] inline Read read_tables(const Side& s, __m256d phase) {
    const __m256d x = _mm256_mul_pd(phase, s.size);
    const __m256d whole = _mm256_floor_pd(x);
    const __m256d frac = _mm256_sub_pd(x, whole);
    // The four indices (0 <= j < size) leave the vector register two at a time.
    const __m128i index = _mm256_cvttpd_epi32(x);  // x >= 0: truncating is the floor
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(index));
    const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(index, 1));
    const std::uint32_t j[4] = {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
                                static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32)};
    const auto [a0, a1] = neighbours(s.attack, j);
    const auto [s0, s1] = neighbours(s.steady, j);
    return {_mm256_add_pd(a0, _mm256_mul_pd(_mm256_sub_pd(a1, a0), frac)),
            _mm256_add_pd(s0, _mm256_mul_pd(_mm256_sub_pd(s1, s0), frac))};
}

// One sample of the four pipes, before the pan: the plain loop's steps, lane by
// lane. At rest (`Resting`), the envelope and crossfade steps would leave their
// values as they are, and the noise's amount is the one worked out before the loop.
template <Noise Noisy, bool AnyReed, bool Resting>
[[gnu::always_inline]] inline __m256d sample(Side& s, __m256d phase, Read read, double level_factor) {
    const __m256d one = _mm256_set1_pd(1.0);

    if constexpr (!Resting) {
        s.env = _mm256_add_pd(s.env, _mm256_mul_pd(_mm256_sub_pd(s.target, s.env), s.rate));
        s.env2 = _mm256_add_pd(s.env2, _mm256_mul_pd(_mm256_sub_pd(s.env, s.env2), s.rate));
        s.blend = _mm256_add_pd(s.blend, _mm256_mul_pd(_mm256_sub_pd(one, s.blend), s.blend_rate));
    }

    const auto [a, st] = read;
    __m256d tone = _mm256_mul_pd(_mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(st, a), s.blend)), s.env2);

    if constexpr (Noisy != Noise::None) {
        const __m128i stepped =
            _mm_add_epi32(_mm_mullo_epi32(s.seed, _mm_set1_epi32(1664525)), _mm_set1_epi32(1013904223));
        s.seed = Noisy == Noise::All ? stepped : _mm_blendv_epi8(s.seed, stepped, s.noisy_seed);
        const __m256d u = _mm256_sub_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_srli_epi32(stepped, 8)), _mm256_set1_pd(0x1p-23)), one);
        const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(s.a1, s.y1), u), _mm256_mul_pd(s.a2, s.y2));
        if constexpr (Noisy == Noise::All) {
            s.y2 = s.y1;
            s.y1 = y;
        } else {
            s.y2 = _mm256_blendv_pd(s.y2, s.y1, s.noisy);
            s.y1 = _mm256_blendv_pd(s.y1, y, s.noisy);
        }
        const __m256d amount = Resting ? s.amount : noise_amount(s);
        __m256d shaped = amount;  // a flue's shape is exactly 1
        if constexpr (AnyReed) {
            const __m256d q = _mm256_sub_pd(one, phase);
            const __m256d q2 = _mm256_mul_pd(q, q);
            const __m256d shape = _mm256_add_pd(
                one, _mm256_mul_pd(s.reed, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(5.0), _mm256_mul_pd(q2, q2)), one)));
            shaped = _mm256_mul_pd(shape, amount);
        }
        const __m256d noisy_tone = _mm256_add_pd(tone, _mm256_mul_pd(shaped, y));
        tone = Noisy == Noise::All ? noisy_tone : _mm256_blendv_pd(tone, noisy_tone, s.noisy);
    }

    const __m256d v =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(tone, s.level), s.gain), _mm256_set1_pd(level_factor));
    s.gain = _mm256_add_pd(s.gain, s.gain_slope);

    return v;
}

// The phase one sample on: wrapping by the whole part keeps it inside the table
// at any rate; a negative rounding residue that would land on 1 stays under it.
[[gnu::always_inline]] inline __m256d next_phase(const Side& s, __m256d phase, double pitch) {
    const __m256d advance = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(pitch), s.step), s.drift_step);
    phase = _mm256_add_pd(phase, advance);
    phase = _mm256_sub_pd(phase, _mm256_floor_pd(phase));
    return _mm256_min_pd(phase, _mm256_set1_pd(LAST_PHASE));
}

// Pans four samples' lane vectors (one vector per sample) and adds them into
// l[0..4) and r[0..4): the vectors are turned into one column per pipe (its
// four samples), each multiplied by that pipe's pan factor, and each sample
// takes pipe 0, then pipe 1, ... as the pipes one after the other would.
// `count` pipes (1..4) are added; the batch's size is a value, not a template
// argument, so that the sample loop is compiled once per kind of batch (the
// tests to skip the pipes a batch lacks go the same way for a whole call).
[[gnu::always_inline]] inline void add_columns(double* l, double* r, __m256d s0, __m256d s1, __m256d s2, __m256d s3,
                                               const __m256d* pan_l, const __m256d* pan_r, std::size_t count) {
    const __m256d t0 = _mm256_unpacklo_pd(s0, s1);
    const __m256d t1 = _mm256_unpackhi_pd(s0, s1);
    const __m256d t2 = _mm256_unpacklo_pd(s2, s3);
    const __m256d t3 = _mm256_unpackhi_pd(s2, s3);
    const __m256d column[4] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                               _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
    __m256d left = _mm256_add_pd(_mm256_loadu_pd(l), _mm256_mul_pd(column[0], pan_l[0]));
    __m256d right = _mm256_add_pd(_mm256_loadu_pd(r), _mm256_mul_pd(column[0], pan_r[0]));
    if (count > 1) {
        left = _mm256_add_pd(left, _mm256_mul_pd(column[1], pan_l[1]));
        right = _mm256_add_pd(right, _mm256_mul_pd(column[1], pan_r[1]));
    }
    if (count > 2) {
        left = _mm256_add_pd(left, _mm256_mul_pd(column[2], pan_l[2]));
        right = _mm256_add_pd(right, _mm256_mul_pd(column[2], pan_r[2]));
    }
    if (count > 3) {
        left = _mm256_add_pd(left, _mm256_mul_pd(column[3], pan_l[3]));
        right = _mm256_add_pd(right, _mm256_mul_pd(column[3], pan_r[3]));
    }
    _mm256_storeu_pd(l, left);
    _mm256_storeu_pd(r, right);
}

inline void add_lanes(double* out, __m256d lanes, std::size_t count) {
    alignas(32) double v[4];
    _mm256_store_pd(v, lanes);
    double sum = *out;
    for (std::size_t k = 0; k < count; ++k) sum = sum + v[k];
    *out = sum;
}

// One field of the four lanes' pipes as a vector.
template <typename Field>
[[gnu::always_inline]] inline __m256d lanes_of(const Pipe* const* lane, Field field) {
    return _mm256_setr_pd(field(*lane[0]), field(*lane[1]), field(*lane[2]), field(*lane[3]));
}

template <Noise Noisy, bool AnyReed, bool Resting>
void render4(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
             const double* level_factor, double* l, double* r, std::size_t frames) {
    // Lanes past the batch repeat its first pipe; their results are dropped. The
    // vectors are put together from the pipes' fields directly: four scalar
    // stores read back as one vector would wait for the stores to land.
    const Pipe* lane[4];
    const Pair* lane_pair[4];
    for (std::size_t k = 0; k < 4; ++k) {
        lane[k] = batch[k < count ? k : 0];
        lane_pair[k] = pairs[k < count ? k : 0];
    }
    const auto noisy_lane = [](const Pipe& p) { return p.chiff > 1e-6 || p.breath > 1e-6; };
    Side s{lanes_of(lane, [](const Pipe& p) { return p.phase; }),
           lanes_of(lane, [](const Pipe& p) { return p.env; }),
           lanes_of(lane, [](const Pipe& p) { return p.env2; }),
           lanes_of(lane, [](const Pipe& p) { return p.blend; }),
           lanes_of(lane, [](const Pipe& p) { return p.y1; }),
           lanes_of(lane, [](const Pipe& p) { return p.y2; }),
           lanes_of(lane, [](const Pipe& p) { return p.gain; }),
           lanes_of(lane, [](const Pipe& p) { return p.step; }),
           lanes_of(lane, [](const Pipe& p) { return p.held ? p.attack_rate : p.release_rate; }),
           lanes_of(lane, [](const Pipe& p) { return p.held ? 1.0 : 0.0; }),
           lanes_of(lane, [](const Pipe& p) { return p.blend_rate; }),
           lanes_of(lane, [](const Pipe& p) { return p.a1; }),
           lanes_of(lane, [](const Pipe& p) { return p.a2; }),
           lanes_of(lane, [](const Pipe& p) { return p.chiff; }),
           lanes_of(lane, [](const Pipe& p) { return p.breath; }),
           lanes_of(lane, [](const Pipe& p) { return p.reed; }),
           lanes_of(lane, [](const Pipe& p) { return p.level; }),
           lanes_of(lane, [](const Pipe& p) { return static_cast<double>(p.pan_left); }),
           lanes_of(lane, [](const Pipe& p) { return static_cast<double>(p.pan_right); }),
           lanes_of(lane, [](const Pipe& p) { return p.gain_slope; }),
           lanes_of(lane, [](const Pipe& p) { return p.drift_step; }),
           _mm256_setr_pd(static_cast<double>(lane_pair[0]->steady.size), static_cast<double>(lane_pair[1]->steady.size),
                          static_cast<double>(lane_pair[2]->steady.size), static_cast<double>(lane_pair[3]->steady.size)),
           // Only the sign bit steers a blend.
           lanes_of(lane, [&](const Pipe& p) { return noisy_lane(p) ? -1.0 : 0.0; }),
           _mm256_setzero_pd(),
           _mm_setr_epi32(static_cast<int>(lane[0]->noise_seed), static_cast<int>(lane[1]->noise_seed),
                          static_cast<int>(lane[2]->noise_seed), static_cast<int>(lane[3]->noise_seed)),
           _mm_setr_epi32(noisy_lane(*lane[0]) ? -1 : 0, noisy_lane(*lane[1]) ? -1 : 0, noisy_lane(*lane[2]) ? -1 : 0,
                          noisy_lane(*lane[3]) ? -1 : 0),
           {lane_pair[0]->attack.data.data(), lane_pair[1]->attack.data.data(), lane_pair[2]->attack.data.data(),
            lane_pair[3]->attack.data.data()},
           {lane_pair[0]->steady.data.data(), lane_pair[1]->steady.data.data(), lane_pair[2]->steady.data.data(),
            lane_pair[3]->steady.data.data()}};
    if constexpr (Resting) s.amount = noise_amount(s);

    // Each pipe's pan factors in every element, for the columns.
    __m256d pan_left[4], pan_right[4];
    for (std::size_t k = 0; k < 4; ++k) {
        pan_left[k] = _mm256_set1_pd(lane[k]->pan_left);
        pan_right[k] = _mm256_set1_pd(lane[k]->pan_right);
    }
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m256d p0 = s.phase;
        const __m256d p1 = next_phase(s, p0, pitch[i]);
        const __m256d p2 = next_phase(s, p1, pitch[i + 1]);
        const __m256d p3 = next_phase(s, p2, pitch[i + 2]);
        s.phase = next_phase(s, p3, pitch[i + 3]);
        const Read t0 = read_tables(s, p0), t1 = read_tables(s, p1), t2 = read_tables(s, p2),
                   t3 = read_tables(s, p3);
        const __m256d v0 = sample<Noisy, AnyReed, Resting>(s, p0, t0, level_factor[i]);
        const __m256d v1 = sample<Noisy, AnyReed, Resting>(s, p1, t1, level_factor[i + 1]);
        const __m256d v2 = sample<Noisy, AnyReed, Resting>(s, p2, t2, level_factor[i + 2]);
        const __m256d v3 = sample<Noisy, AnyReed, Resting>(s, p3, t3, level_factor[i + 3]);
        add_columns(l + i, r + i, v0, v1, v2, v3, pan_left, pan_right, count);
    }
    for (; i < frames; ++i) {
        const __m256d v = sample<Noisy, AnyReed, Resting>(s, s.phase, read_tables(s, s.phase), level_factor[i]);
        s.phase = next_phase(s, s.phase, pitch[i]);
        add_lanes(l + i, _mm256_mul_pd(v, s.pan_l), count);
        add_lanes(r + i, _mm256_mul_pd(v, s.pan_r), count);
    }

    Lanes4 phase, env, env2, blend, y1, y2, gain;
    alignas(16) std::uint32_t seed[4];
    _mm256_store_pd(phase.v, s.phase);
    _mm256_store_pd(env.v, s.env);
    _mm256_store_pd(env2.v, s.env2);
    _mm256_store_pd(blend.v, s.blend);
    _mm256_store_pd(y1.v, s.y1);
    _mm256_store_pd(y2.v, s.y2);
    _mm256_store_pd(gain.v, s.gain);
    _mm_store_si128(reinterpret_cast<__m128i*>(seed), s.seed);
    for (std::size_t k = 0; k < count; ++k) {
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

// True when one more step of the pipe's envelope stages and crossfade gives the
// same doubles: a held pipe long past its attack. The steps are the sample
// loop's, in the same order, so "at rest" holds for the whole batch call.
bool at_rest(const Pipe& p) {
    if (!p.held) return false;
    const double env = p.env + (1.0 - p.env) * p.attack_rate;
    const double env2 = p.env2 + (env - p.env2) * p.attack_rate;
    const double blend = p.blend + (1.0 - p.blend) * p.blend_rate;
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    return same(env, p.env) && same(env2, p.env2) && same(blend, p.blend);
}

template <bool Resting>
void render4_noise(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
                   const double* level, double* l, double* r, std::size_t frames) {
    std::size_t noisy = 0;
    bool any_reed = false;
    for (std::size_t k = 0; k < count; ++k) {
        noisy += batch[k]->chiff > 1e-6 || batch[k]->breath > 1e-6;
        any_reed = any_reed || batch[k]->reed != 0.0;
    }
    if (noisy == 0) {
        render4<Noise::None, false, Resting>(batch, pairs, count, pitch, level, l, r, frames);
    } else if (noisy < count) {
        if (any_reed) {
            render4<Noise::Some, true, Resting>(batch, pairs, count, pitch, level, l, r, frames);
        } else {
            render4<Noise::Some, false, Resting>(batch, pairs, count, pitch, level, l, r, frames);
        }
    } else if (any_reed) {
        render4<Noise::All, true, Resting>(batch, pairs, count, pitch, level, l, r, frames);
    } else {
        render4<Noise::All, false, Resting>(batch, pairs, count, pitch, level, l, r, frames);
    }
}

}  // namespace

void side_avx2(Pipe* const* batch, const Pair* const* pairs, std::size_t count, const double* pitch,
               const double* level, double* l, double* r, std::size_t frames) {
    count = count < 1 ? 1 : count > 4 ? 4 : count;
    bool resting = true;
    for (std::size_t k = 0; k < count; ++k) resting = resting && at_rest(*batch[k]);
    if (resting) {
        render4_noise<true>(batch, pairs, count, pitch, level, l, r, frames);
    } else {
        render4_noise<false>(batch, pairs, count, pitch, level, l, r, frames);
    }
}

}  // namespace tarnvik_core::pipe::detail
