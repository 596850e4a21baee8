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

}  // namespace
}  // namespace tarnvik_core::stream::conv
