// The direct part's dot products with 16-lane AVX-512 registers (compiled with
// -mavx512f, never FMA; called only on processors that report AVX-512): each
// register holds two of the 8-lane partial sums of `dots_lanes`, which take
// the same products in the same order, so the bits are the plain twin's.
#include <cstring>

#include "tarnvik_core/stream/conv.hpp"
#include "tarnvik_core/stream/conv_kernels.hpp"

namespace tarnvik_core::stream::conv {

namespace {

typedef float Wide __attribute__((vector_size(64)));

}  // namespace

void dots_avx512(const float* a, const float* b0, const float* b1, std::size_t n, float (&d)[4][2]) noexcept {
    const std::size_t whole = n / 32 * 32;
    // aSOW: lanes 16W to 16W + 15 of the 32 lanes of dot (S, O), named one by
    // one so that all sixteen stay in registers.
    Wide a000{}, a001{}, a010{}, a011{}, a100{}, a101{}, a110{}, a111{};
    Wide a200{}, a201{}, a210{}, a211{}, a300{}, a301{}, a310{}, a311{};
    for (std::size_t k = 0; k < whole; k += 32) {
        Wide h00, h01, h10, h11, x00, x01, x10, x11, x20, x21, x30, x31;
        std::memcpy(&h00, b0 + k, sizeof h00);
        std::memcpy(&h01, b0 + k + 16, sizeof h01);
        std::memcpy(&h10, b1 + k, sizeof h10);
        std::memcpy(&h11, b1 + k + 16, sizeof h11);
        std::memcpy(&x00, a + k, sizeof x00);
        std::memcpy(&x01, a + k + 16, sizeof x01);
        std::memcpy(&x10, a + k + 1, sizeof x10);
        std::memcpy(&x11, a + k + 17, sizeof x11);
        std::memcpy(&x20, a + k + 2, sizeof x20);
        std::memcpy(&x21, a + k + 18, sizeof x21);
        std::memcpy(&x30, a + k + 3, sizeof x30);
        std::memcpy(&x31, a + k + 19, sizeof x31);
        a000 += x00 * h00;
        a001 += x01 * h01;
        a010 += x00 * h10;
        a011 += x01 * h11;
        a100 += x10 * h00;
        a101 += x11 * h01;
        a110 += x10 * h10;
        a111 += x11 * h11;
        a200 += x20 * h00;
        a201 += x21 * h01;
        a210 += x20 * h10;
        a211 += x21 * h11;
        a300 += x30 * h00;
        a301 += x31 * h01;
        a310 += x30 * h10;
        a311 += x31 * h11;
    }
    const Wide acc[4][2][2] = {{{a000, a001}, {a010, a011}},
                               {{a100, a101}, {a110, a111}},
                               {{a200, a201}, {a210, a211}},
                               {{a300, a301}, {a310, a311}}};
    Lanes part[4][2][4];
    for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t o = 0; o < 2; ++o)
            for (std::size_t w = 0; w < 2; ++w) std::memcpy(&part[s][o][2 * w], &acc[s][o][w], sizeof acc[s][o][w]);
    dots_finished(part, a, b0, b1, whole, n, d);
}

}  // namespace tarnvik_core::stream::conv
