// The AVX2 twin of the NV12 conversion: the same integer formulas, 16 pixels
// of the top row and the 16 below them at a time.
//
//   48 RGB bytes of each row ─► (one 256-bit register: top | bottom) ─► R, G, B bytes
//     ─► 16-bit lanes ─► luma: (R, G)·(11966, 20127) + (G, B)·(20127, 4064) in 32 bits
//                    └─► chroma: column sums top + bottom, pairs added ─► ΣR, ΣG, ΣB in 32 bits
//
// 40254 does not fit a signed 16-bit weight, so G takes two halves of it in
// the two multiply-adds. Every sum stays well inside 32 bits (at most
// 1020 × 28784 + 131072), and the shifts are arithmetic, as in the plain twin.
#include <immintrin.h>

#include <array>

#include "tarnvik/video/nv12.hpp"

namespace tarnvik::video::nv12::detail {

namespace {

// pshufb masks picking channel `channel` (0 R, 1 G, 2 B) of 16 pixels out of
// the `chunk`-th 16 bytes of their 48 (0x80 clears a byte).
constexpr std::array<std::int8_t, 16> nv12_pick(int channel, int chunk) {
    std::array<std::int8_t, 16> mask{};
    for (int i = 0; i < 16; ++i) {
        const int source = 3 * i + channel;
        mask[i] = static_cast<std::int8_t>(source / 16 == chunk ? source % 16 : 0x80);
    }
    return mask;
}

inline __m256i nv12_mask(int channel, int chunk) {
    const std::array<std::int8_t, 16> m = nv12_pick(channel, chunk);
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
    return _mm256_broadcastsi128_si256(half);
}

inline __m256i nv12_load_pair(const std::uint8_t* top, const std::uint8_t* bottom) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom)), 1);
}

// 16 luma values, 16-bit, in order, of one row's R, G, B (16-bit lanes).
inline __m256i nv12_luma(__m256i r, __m256i g, __m256i b) {
    const __m256i w_rg = _mm256_set1_epi32((20127 << 16) | 11966);
    const __m256i w_gb = _mm256_set1_epi32((4064 << 16) | 20127);
    const __m256i offset = _mm256_set1_epi32(1081344);
    const __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), w_rg),
                                                         _mm256_madd_epi16(_mm256_unpacklo_epi16(g, b), w_gb)),
                                        offset);
    const __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), w_rg),
                                                         _mm256_madd_epi16(_mm256_unpackhi_epi16(g, b), w_gb)),
                                        offset);
    // The unpacks and the pack both work within 128-bit halves, so the order comes back.
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

inline __m256i nv12_chroma_of(__m256i sr, __m256i sg, __m256i sb, int wr, int wg, int wb) {
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(sr, _mm256_set1_epi32(wr)), _mm256_mullo_epi32(sg, _mm256_set1_epi32(wg))),
        _mm256_add_epi32(_mm256_mullo_epi32(sb, _mm256_set1_epi32(wb)), _mm256_set1_epi32(131072)));
    return _mm256_add_epi32(_mm256_srai_epi32(sum, 18), _mm256_set1_epi32(128));
}

}  // namespace

std::uint32_t convert_rows_avx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                                std::uint8_t* luma_top, std::uint8_t* luma_bottom, std::uint8_t* chroma) noexcept {
    const __m256i pick[3][3] = {{nv12_mask(0, 0), nv12_mask(0, 1), nv12_mask(0, 2)},
                                {nv12_mask(1, 0), nv12_mask(1, 1), nv12_mask(1, 2)},
                                {nv12_mask(2, 0), nv12_mask(2, 1), nv12_mask(2, 2)}};
    const __m256i ones = _mm256_set1_epi16(1);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* a = top + std::size_t{x} * 3;
        const std::uint8_t* b = bottom + std::size_t{x} * 3;
        const __m256i c0 = nv12_load_pair(a, b), c1 = nv12_load_pair(a + 16, b + 16), c2 = nv12_load_pair(a + 32, b + 32);
        __m256i rgb[3];  // bytes: top row's 16 in the low half, the bottom row's in the high half
        for (int ch = 0; ch < 3; ++ch)
            rgb[ch] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c0, pick[ch][0]), _mm256_shuffle_epi8(c1, pick[ch][1])),
                                      _mm256_shuffle_epi8(c2, pick[ch][2]));
        __m256i up[3], down[3];  // 16-bit lanes of the top and bottom rows
        for (int ch = 0; ch < 3; ++ch) {
            up[ch] = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(rgb[ch]));
            down[ch] = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(rgb[ch], 1));
        }
        // Luma: both rows' 16-bit values packed to bytes, then the halves put back in order.
        const __m256i y = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(nv12_luma(up[0], up[1], up[2]), nv12_luma(down[0], down[1], down[2])), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma_top + x), _mm256_castsi256_si128(y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma_bottom + x), _mm256_extracti128_si256(y, 1));
        // Chroma: the eight blocks' sums, in order, 32-bit.
        const __m256i sr = _mm256_madd_epi16(_mm256_add_epi16(up[0], down[0]), ones);
        const __m256i sg = _mm256_madd_epi16(_mm256_add_epi16(up[1], down[1]), ones);
        const __m256i sb = _mm256_madd_epi16(_mm256_add_epi16(up[2], down[2]), ones);
        const __m256i cb = nv12_chroma_of(sr, sg, sb, -6596, -22189, 28784);
        const __m256i cr = nv12_chroma_of(sr, sg, sb, 28784, -26145, -2639);
        // Each 32-bit lane holds Cb in its low byte and Cr in the next: one pair once packed to 16 bits.
        const __m256i pairs = _mm256_or_si256(cb, _mm256_slli_epi32(cr, 8));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs, pairs), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm256_castsi256_si128(packed));
    }
    return x;
}

}  // namespace tarnvik::video::nv12::detail
