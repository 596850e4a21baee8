// The ladder filter for 8, 16 or 32 lanes at once, in AVX2 registers.
// Every operation is the one-lane loop's operation in the same order (no fused
// multiply-add), so each lane's samples are bit for bit those of ladder_plain.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "tarnvik_core/analog/ladder.hpp"

namespace tarnvik_core::analog {
namespace {

// Staging row for one state field: one slot per lane, up to 32, aligned to 32 bytes so each
// eight-lane slice starting at 8 * h can be moved with aligned loads and stores.
struct alignas(32) LaneRow {
    float v[32];
};

// The vector form of ladder_curve: the same clamp order and the same multiply, add and divide
// sequence, which keeps each lane equal to the one-lane result.
inline __m256 curve(__m256 v) noexcept {
    const __m256 three = _mm256_set1_ps(3.0f);
    const __m256 minus_three = _mm256_set1_ps(-3.0f);
    __m256 c = _mm256_max_ps(v, minus_three);  // NaN gives -3, as in ladder_curve
    c = _mm256_min_ps(c, three);
    __m256 c2 = _mm256_mul_ps(c, c);
    __m256 num = _mm256_mul_ps(c, _mm256_add_ps(c2, _mm256_set1_ps(27.0f)));
    __m256 den = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(9.0f), c2), _mm256_set1_ps(27.0f));
    return _mm256_div_ps(num, den);
}

// Samples move between the lanes' own arrays and the kernel's registers eight
// at a time: eight lanes' runs of eight samples, turned so that each register
// holds one sample of eight lanes (and back). Only moves, no arithmetic.
inline void transpose8(__m256 r[8]) noexcept {
    // Stage one interleaves pairs of rows element by element within each 128-bit half.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // Stage two joins 64-bit pairs: 0x44 takes the low pair of each source, 0xEE the high pair,
    // leaving four-by-four blocks in each half.
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // Stage three joins halves: 0x20 takes both sources' low halves, 0x31 both high halves, so
    // r[j] ends holding element j of every input row.
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// One lane's arrays as plain pointers, and how many of the current eight
// samples it has (0..8): a lane past its end reads zeros and writes nothing.
struct LaneView {
    // The defaults (null, length 0) stay in every slot past the group's size and for absent lanes,
    // so have_at gives 0 and such slots are never read or written.
    float* x = nullptr;
    const float* g = nullptr;
    const float* res = nullptr;
    size_t length = 0;
};

// A full run is one unaligned load; a short run is copied into a zeroed buffer so nothing past the
// lane's end is read, e.g. have 3 gives p[at], p[at+1], p[at+2] and five zeros.
inline __m256 load_run(const float* p, size_t at, size_t have) noexcept {
    if (have >= 8) return _mm256_loadu_ps(p + at);
    alignas(32) float part[8] = {};
    for (size_t s = 0; s < have; ++s) part[s] = p[at + s];
    return _mm256_load_ps(part);
}

// Samples a lane still has from `at`, at most 8: length 20 gives 8 at 8, 4 at 16 and 0 at 24.
inline size_t have_at(const LaneView& lane, size_t at) noexcept {
    return lane.length > at ? std::min<size_t>(lane.length - at, 8) : 0;
}

// V vectors of eight lanes each; the group must hold at most 8 * V entries, since view and length
// have only that many slots.
template <int V>
void run_group(std::span<std::optional<LadderLane>> group) noexcept {
    constexpr int W = 8 * V;
    const int lanes = static_cast<int>(group.size());
    // Every vector is stepped for the longest lane's count; shorter lanes get zero input and
    // masked state.
    size_t longest = 0;
    LaneView view[W];
    // Lengths as 32-bit integers for the vector compare against the sample index; absent lanes
    // stay 0, so their mask is never set and their state never moves.
    alignas(32) std::int32_t length[W] = {};
    for (int l = 0; l < lanes; ++l) {
        if (!group[l]) continue;
        view[l] = {group[l]->x.data(), group[l]->g.data(), group[l]->res.data(), group[l]->x.size()};
        length[l] = static_cast<std::int32_t>(view[l].length);
        longest = std::max(longest, view[l].length);
    }

    // State, one register per field and vector.
    LaneRow row[9];
    // Zeroed so the slots of absent lanes load defined values.
    for (auto& r : row) std::fill(std::begin(r.v), std::end(r.v), 0.0f);
    for (int l = 0; l < lanes; ++l) {
        if (!group[l]) continue;
        const LadderState& st = *group[l]->state;
        for (int k = 0; k < 4; ++k) row[k].v[l] = st.stage[k];
        row[4].v[l] = st.last;
        row[5].v[l] = st.fb;
        for (int k = 0; k < 3; ++k) row[6 + k].v[l] = st.shaped[k];
    }
    // The nine fields stay in registers across all blocks and go back to the lanes' states only
    // after the last one.
    __m256 s0[V], s1[V], s2[V], s3[V], last[V], fb[V], S0[V], S1[V], S2[V];
    __m256i lane_length[V];
    for (int h = 0; h < V; ++h) {
        s0[h] = _mm256_load_ps(row[0].v + 8 * h);
        s1[h] = _mm256_load_ps(row[1].v + 8 * h);
        s2[h] = _mm256_load_ps(row[2].v + 8 * h);
        s3[h] = _mm256_load_ps(row[3].v + 8 * h);
        last[h] = _mm256_load_ps(row[4].v + 8 * h);
        fb[h] = _mm256_load_ps(row[5].v + 8 * h);
        S0[h] = _mm256_load_ps(row[6].v + 8 * h);
        S1[h] = _mm256_load_ps(row[7].v + 8 * h);
        S2[h] = _mm256_load_ps(row[8].v + 8 * h);
        // The lengths load in the same eight-lane slices as the state fields.
        lane_length[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(length + 8 * h));
    }

    const __m256 four = _mm256_set1_ps(4.0f);
    __m256 in[V][8], coef[V][8], res[V][8], out[V][8];
    // Each block of eight samples is loaded, turned so one register holds one sample of eight
    // lanes, stepped, turned back and stored.
    for (size_t first = 0; first < longest; first += 8) {
        // The last block may be short: a longest of 20 gives runs of 8, 8 and 4.
        const size_t run = std::min<size_t>(8, longest - first);
        for (int h = 0; h < V; ++h) {
            for (int m = 0; m < 8; ++m) {
                const LaneView& lane = view[8 * h + m];
                const size_t have = have_at(lane, first);
                // A lane with nothing left in this block is fed zeros; its outputs are discarded
                // and its state held by the mask.
                if (have == 0) {
                    in[h][m] = coef[h][m] = res[h][m] = _mm256_setzero_ps();
                    continue;
                }
                in[h][m] = load_run(lane.x, first, have);
                coef[h][m] = load_run(lane.g, first, have);
                res[h][m] = load_run(lane.res, first, have);
            }
            // After turning, in[h][s] holds sample first + s of lanes 8h..8h+7; coef and res line
            // up the same way.
            transpose8(in[h]);
            transpose8(coef[h]);
            transpose8(res[h]);
        }
        for (size_t s = 0; s < run; ++s) {
            // The absolute sample index; a lane moves on only while its length exceeds it.
            const __m256i now = _mm256_set1_epi32(static_cast<int>(first + s));
            // Each step for every vector before the next step: the vectors'
            // chains are independent, so their divisions overlap.
            __m256 a[V], k[V], u[V], t0[V], T0[V], t1[V], T1[V], t2[V], T2[V], t3[V], f1[V];
            __m256 n0[V], N0[V], n1[V], N1[V], n2[V], N2[V], n3[V], f2[V];
// Loops over the vectors, unrolled up to four times; undefined once the step is done.
#define TARNVIK_LADDER_EACH _Pragma("GCC unroll 4") for (int h = 0; h < V; ++h)
            TARNVIK_LADDER_EACH {
                a[h] = coef[h][s];
                k[h] = _mm256_mul_ps(four, res[h][s]);
                u[h] = curve(_mm256_sub_ps(in[h][s], _mm256_mul_ps(k[h], fb[h])));
            }
            // t0..t3 are the first filter step and n0..n3 the second, in the order of
            // LadderStep::run, where n0..n3 are the new s0..s3.
            TARNVIK_LADDER_EACH t0[h] = _mm256_add_ps(s0[h], _mm256_mul_ps(a[h], _mm256_sub_ps(u[h], S0[h])));
            TARNVIK_LADDER_EACH T0[h] = curve(t0[h]);
            TARNVIK_LADDER_EACH t1[h] = _mm256_add_ps(s1[h], _mm256_mul_ps(a[h], _mm256_sub_ps(T0[h], S1[h])));
            TARNVIK_LADDER_EACH T1[h] = curve(t1[h]);
            TARNVIK_LADDER_EACH t2[h] = _mm256_add_ps(s2[h], _mm256_mul_ps(a[h], _mm256_sub_ps(T1[h], S2[h])));
            TARNVIK_LADDER_EACH T2[h] = curve(t2[h]);
            TARNVIK_LADDER_EACH t3[h] = _mm256_add_ps(s3[h], _mm256_mul_ps(a[h], _mm256_sub_ps(T2[h], curve(s3[h]))));
            // f1 averages the first step's stage-4 output with the previous step's, and is the
            // feedback into the second step.
            TARNVIK_LADDER_EACH f1[h] = _mm256_div_ps(_mm256_add_ps(t3[h], last[h]), _mm256_set1_ps(2.0f));
            TARNVIK_LADDER_EACH u[h] = curve(_mm256_sub_ps(in[h][s], _mm256_mul_ps(k[h], f1[h])));
            TARNVIK_LADDER_EACH n0[h] = _mm256_add_ps(t0[h], _mm256_mul_ps(a[h], _mm256_sub_ps(u[h], T0[h])));
            TARNVIK_LADDER_EACH N0[h] = curve(n0[h]);
            TARNVIK_LADDER_EACH n1[h] = _mm256_add_ps(t1[h], _mm256_mul_ps(a[h], _mm256_sub_ps(N0[h], T1[h])));
            TARNVIK_LADDER_EACH N1[h] = curve(n1[h]);
            TARNVIK_LADDER_EACH n2[h] = _mm256_add_ps(t2[h], _mm256_mul_ps(a[h], _mm256_sub_ps(N1[h], T2[h])));
            TARNVIK_LADDER_EACH N2[h] = curve(n2[h]);
            // The second step's stage-4 output becomes both s3 and last below.
            TARNVIK_LADDER_EACH n3[h] = _mm256_add_ps(t3[h], _mm256_mul_ps(a[h], _mm256_sub_ps(N2[h], curve(t3[h]))));
            TARNVIK_LADDER_EACH {
                f2[h] = _mm256_div_ps(_mm256_add_ps(t3[h], n3[h]), _mm256_set1_ps(2.0f));
                out[h][s] = _mm256_div_ps(_mm256_add_ps(f2[h], f1[h]), _mm256_set1_ps(2.0f));
                // Lanes still running (their length beyond this sample) move
                // on; lanes past their own samples keep their state.
                const __m256 mask = _mm256_castsi256_ps(_mm256_cmpgt_epi32(lane_length[h], now));
                s0[h] = _mm256_blendv_ps(s0[h], n0[h], mask);
                s1[h] = _mm256_blendv_ps(s1[h], n1[h], mask);
                s2[h] = _mm256_blendv_ps(s2[h], n2[h], mask);
                s3[h] = _mm256_blendv_ps(s3[h], n3[h], mask);
                last[h] = _mm256_blendv_ps(last[h], n3[h], mask);
                fb[h] = _mm256_blendv_ps(fb[h], f2[h], mask);
                S0[h] = _mm256_blendv_ps(S0[h], N0[h], mask);
                S1[h] = _mm256_blendv_ps(S1[h], N1[h], mask);
                S2[h] = _mm256_blendv_ps(S2[h], N2[h], mask);
            }
#undef TARNVIK_LADDER_EACH
        }
        // Turned back, out[h][m] holds lane 8h+m's outputs for this block.
        for (int h = 0; h < V; ++h) {
            transpose8(out[h]);
            for (int m = 0; m < 8; ++m) {
                const LaneView& lane = view[8 * h + m];
                const size_t have = have_at(lane, first);
                // have never exceeds run, so entries of out past run, left from an earlier block
                // or never set, are never stored, and zero-padded positions never reach a lane's
                // buffer.
                if (have >= 8) {
                    _mm256_storeu_ps(lane.x + first, out[h][m]);
                } else if (have > 0) {
                    alignas(32) float part[8];
                    _mm256_store_ps(part, out[h][m]);
                    for (size_t s = 0; s < have; ++s) lane.x[first + s] = part[s];
                }
            }
        }
    }

    // The registers go back through the staging rows to each present lane's state; the slots of
    // absent lanes are dropped.
    for (int h = 0; h < V; ++h) {
        _mm256_store_ps(row[0].v + 8 * h, s0[h]);
        _mm256_store_ps(row[1].v + 8 * h, s1[h]);
        _mm256_store_ps(row[2].v + 8 * h, s2[h]);
        _mm256_store_ps(row[3].v + 8 * h, s3[h]);
        _mm256_store_ps(row[4].v + 8 * h, last[h]);
        _mm256_store_ps(row[5].v + 8 * h, fb[h]);
        _mm256_store_ps(row[6].v + 8 * h, S0[h]);
        _mm256_store_ps(row[7].v + 8 * h, S1[h]);
        _mm256_store_ps(row[8].v + 8 * h, S2[h]);
    }
    for (int l = 0; l < lanes; ++l) {
        if (!group[l]) continue;
        LadderState& st = *group[l]->state;
        for (int k = 0; k < 4; ++k) st.stage[k] = row[k].v[l];
        st.last = row[4].v[l];
        st.fb = row[5].v[l];
        for (int k = 0; k < 3; ++k) st.shaped[k] = row[6 + k].v[l];
    }
}

}  // namespace

// Any value other than 2 or 4 runs the eight-lane kernel, which then must get at most eight lanes.
void ladders_avx2(std::span<std::optional<LadderLane>> group, int vectors) noexcept {
    if (vectors == 4) run_group<4>(group);
    else if (vectors == 2) run_group<2>(group);
    else run_group<1>(group);
}

}  // namespace tarnvik_core::analog
