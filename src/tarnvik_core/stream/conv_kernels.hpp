#pragma once
// The direct part's dot product, written once with 8-lane vectors and compiled
// twice: plainly in conv.cpp (the compiler splits each lane group into narrower
// instructions) and with AVX2 in conv_avx2.cpp. Both do the same IEEE operations
// per lane in the same order, so they give the same bits.
//
// Internal linkage only: each translation unit keeps its own copy, so the AVX2
// build never stands in for the plain one.
#include <cstddef>
#include <cstring>

namespace tarnvik_core::stream::conv {
namespace {

typedef float Lanes __attribute__((vector_size(32)));

// 32 partial sums (four 8-lane accumulators), combined in a fixed tree, then the
// remainder past the last multiple of 32 in order.
[[gnu::always_inline]] inline float dot_lanes(const float* a, const float* b,
                                              std::size_t n) noexcept {
    Lanes s0{}, s1{}, s2{}, s3{};
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        Lanes a0, a1, a2, a3, b0, b1, b2, b3;
        std::memcpy(&a0, a + k, sizeof a0);
        std::memcpy(&a1, a + k + 8, sizeof a1);
        std::memcpy(&a2, a + k + 16, sizeof a2);
        std::memcpy(&a3, a + k + 24, sizeof a3);
        std::memcpy(&b0, b + k, sizeof b0);
        std::memcpy(&b1, b + k + 8, sizeof b1);
        std::memcpy(&b2, b + k + 16, sizeof b2);
        std::memcpy(&b3, b + k + 24, sizeof b3);
        s0 += a0 * b0;
        s1 += a1 * b1;
        s2 += a2 * b2;
        s3 += a3 * b3;
    }
    Lanes s = (s0 + s1) + (s2 + s3);
    float sum = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
    for (; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// The end of `dots_lanes` from its partial sums: part[s][o][q] holds lanes
// 8q to 8q + 7 of the 32 lanes of dot (s, o) over the first `whole` products.
// Shared by the twins that gather the partial sums in wider registers.
[[gnu::always_inline]] inline void dots_finished(const Lanes (&part)[4][2][4], const float* a, const float* b0,
                                                 const float* b1, std::size_t whole, std::size_t n,
                                                 float (&d)[4][2]) noexcept {
    for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t o = 0; o < 2; ++o) {
            const Lanes* p = part[s][o];
            const Lanes v = (p[0] + p[1]) + (p[2] + p[3]);
            float sum = ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
            const float* b = o == 0 ? b0 : b1;
            for (std::size_t k = whole; k < n; ++k) sum += a[s + k] * b[k];
            d[s][o] = sum;
        }
    }
}

// The direct part of four consecutive samples into two outputs: d[s][o] is
// dot_lanes(a + s, o == 0 ? b0 : b1, n), bit for bit. Each of a dot's four
// accumulators takes its products in the same order as there, one quarter of
// the lanes after another, so that the eight dots share their loads and only
// eight accumulators are live at a time.
[[gnu::always_inline]] inline void dots_lanes(const float* a, const float* b0, const float* b1, std::size_t n,
                                              float (&d)[4][2]) noexcept {
    const std::size_t whole = n / 32 * 32;
    Lanes part[4][2][4];
    for (std::size_t q = 0; q < 4; ++q) {
        Lanes s00{}, s01{}, s10{}, s11{}, s20{}, s21{}, s30{}, s31{};
        for (std::size_t k = 8 * q; k < whole; k += 32) {
            Lanes h0, h1, x0, x1, x2, x3;
            std::memcpy(&h0, b0 + k, sizeof h0);
            std::memcpy(&h1, b1 + k, sizeof h1);
            std::memcpy(&x0, a + k, sizeof x0);
            std::memcpy(&x1, a + k + 1, sizeof x1);
            std::memcpy(&x2, a + k + 2, sizeof x2);
            std::memcpy(&x3, a + k + 3, sizeof x3);
            s00 += x0 * h0;
            s01 += x0 * h1;
            s10 += x1 * h0;
            s11 += x1 * h1;
            s20 += x2 * h0;
            s21 += x2 * h1;
            s30 += x3 * h0;
            s31 += x3 * h1;
        }
        part[0][0][q] = s00;
        part[0][1][q] = s01;
        part[1][0][q] = s10;
        part[1][1][q] = s11;
        part[2][0][q] = s20;
        part[2][1][q] = s21;
        part[3][0][q] = s30;
        part[3][1][q] = s31;
    }
    dots_finished(part, a, b0, b1, whole, n, d);
}

}  // namespace
}  // namespace tarnvik_core::stream::conv
