// The ladder filter for 8, 16 or 32 lanes at once, in AVX2 registers.
// Every operation is the one-lane loop's operation in the same order (no fused
// multiply-add), so each lane's samples are bit for bit those of ladder_plain.
#include <immintrin.h>

#include <algorithm>

#include "tarnvik_core/analog/ladder.hpp"

namespace tarnvik_core::analog {
namespace {

struct alignas(32) LaneRow {
    float v[32];
};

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

template <int V>
void run_group(std::span<std::optional<LadderLane>> group) noexcept {
    constexpr int W = 8 * V;
    const int lanes = static_cast<int>(group.size());
    size_t longest = 0;
    size_t length[W] = {};
    for (int l = 0; l < lanes; ++l) {
        if (group[l]) length[l] = group[l]->x.size();
        longest = std::max(longest, length[l]);
    }

    // State, one register per field and vector.
    LaneRow row[9];
    for (auto& r : row) std::fill(std::begin(r.v), std::end(r.v), 0.0f);
    for (int l = 0; l < lanes; ++l) {
        if (!group[l]) continue;
        const LadderState& st = *group[l]->state;
        for (int k = 0; k < 4; ++k) row[k].v[l] = st.stage[k];
        row[4].v[l] = st.last;
        row[5].v[l] = st.fb;
        for (int k = 0; k < 3; ++k) row[6 + k].v[l] = st.shaped[k];
    }
    __m256 s0[V], s1[V], s2[V], s3[V], last[V], fb[V], S0[V], S1[V], S2[V];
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
    }

    const __m256 four = _mm256_set1_ps(4.0f);
    LaneRow in{}, coef{}, res{}, live{}, out{};
    for (size_t i = 0; i < longest; ++i) {
        for (int l = 0; l < W; ++l) {
            bool active = l < lanes && i < length[l];
            in.v[l] = active ? group[l]->x[i] : 0.0f;
            coef.v[l] = active ? group[l]->g[i] : 0.0f;
            res.v[l] = active ? group[l]->res[i] : 0.0f;
            live.v[l] = active ? -1.0f : 0.0f;  // sign bit marks lanes still running
        }
        for (int h = 0; h < V; ++h) {
            const __m256 v = _mm256_load_ps(in.v + 8 * h);
            const __m256 a = _mm256_load_ps(coef.v + 8 * h);
            const __m256 k = _mm256_mul_ps(four, _mm256_load_ps(res.v + 8 * h));
            const __m256 mask = _mm256_load_ps(live.v + 8 * h);

            __m256 u = curve(_mm256_sub_ps(v, _mm256_mul_ps(k, fb[h])));
            __m256 t0 = _mm256_add_ps(s0[h], _mm256_mul_ps(a, _mm256_sub_ps(u, S0[h])));
            __m256 T0 = curve(t0);
            __m256 t1 = _mm256_add_ps(s1[h], _mm256_mul_ps(a, _mm256_sub_ps(T0, S1[h])));
            __m256 T1 = curve(t1);
            __m256 t2 = _mm256_add_ps(s2[h], _mm256_mul_ps(a, _mm256_sub_ps(T1, S2[h])));
            __m256 T2 = curve(t2);
            __m256 t3 = _mm256_add_ps(s3[h], _mm256_mul_ps(a, _mm256_sub_ps(T2, curve(s3[h]))));
            __m256 f1 = _mm256_div_ps(_mm256_add_ps(t3, last[h]), _mm256_set1_ps(2.0f));

            u = curve(_mm256_sub_ps(v, _mm256_mul_ps(k, f1)));
            __m256 n0 = _mm256_add_ps(t0, _mm256_mul_ps(a, _mm256_sub_ps(u, T0)));
            __m256 N0 = curve(n0);
            __m256 n1 = _mm256_add_ps(t1, _mm256_mul_ps(a, _mm256_sub_ps(N0, T1)));
            __m256 N1 = curve(n1);
            __m256 n2 = _mm256_add_ps(t2, _mm256_mul_ps(a, _mm256_sub_ps(N1, T2)));
            __m256 N2 = curve(n2);
            __m256 n3 = _mm256_add_ps(t3, _mm256_mul_ps(a, _mm256_sub_ps(N2, curve(t3))));
            __m256 f2 = _mm256_div_ps(_mm256_add_ps(t3, n3), _mm256_set1_ps(2.0f));
            _mm256_store_ps(out.v + 8 * h, _mm256_div_ps(_mm256_add_ps(f2, f1), _mm256_set1_ps(2.0f)));

            // Lanes past their own samples keep their state.
            s0[h] = _mm256_blendv_ps(s0[h], n0, mask);
            s1[h] = _mm256_blendv_ps(s1[h], n1, mask);
            s2[h] = _mm256_blendv_ps(s2[h], n2, mask);
            s3[h] = _mm256_blendv_ps(s3[h], n3, mask);
            last[h] = _mm256_blendv_ps(last[h], n3, mask);
            fb[h] = _mm256_blendv_ps(fb[h], f2, mask);
            S0[h] = _mm256_blendv_ps(S0[h], N0, mask);
            S1[h] = _mm256_blendv_ps(S1[h], N1, mask);
            S2[h] = _mm256_blendv_ps(S2[h], N2, mask);
        }
        for (int l = 0; l < lanes; ++l)
            if (i < length[l]) group[l]->x[i] = out.v[l];
    }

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

void ladders_avx2(std::span<std::optional<LadderLane>> group, int vectors) noexcept {
    if (vectors == 4) run_group<4>(group);
    else if (vectors == 2) run_group<2>(group);
    else run_group<1>(group);
}

}  // namespace tarnvik_core::analog
