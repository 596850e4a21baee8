#pragma once
// RGB pictures to NV12, the form the H.264 encoders take: BT.709 colours in
// studio range (luma 16..235, chroma 16..240), in integers, so that the same
// picture always gives the same bytes.
//
//   width × height luma bytes, rows from the top
//   height / 2 rows of width bytes: width / 2 pairs Cb, Cr, one pair a 2 × 2 block
//
// Luma of a pixel:  Y  = (11966 R + 40254 G + 4064 B + 1081344) / 65536
// Chroma of a block, from the sums of its four pixels' R, G, B:
//                   Cb = 128 + ⌊(−6596 ΣR − 22189 ΣG + 28784 ΣB + 131072) / 262144⌋
//                   Cr = 128 + ⌊(28784 ΣR − 26145 ΣG − 2639 ΣB + 131072) / 262144⌋
// The weights are BT.709's (0.2126, 0.7152, 0.0722) scaled by 219/255 for luma
// and 224/255 for chroma, in 16 fractional bits; ⌊ ⌋ rounds toward minus
// infinity (an arithmetic shift). Black gives 16/128/128, white 235/128/128,
// pure red 63/102/240.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnvik/video/draw.hpp"
#include "tarnvik_core/kernel.hpp"

namespace tarnvik::video::nv12 {

// Bytes of the NV12 form of a picture: width × height × 3 / 2.
constexpr std::size_t bytes_of(std::uint32_t width, std::uint32_t height) noexcept {
    return std::size_t{width} * height * 3 / 2;
}

// Converts `picture` (even width and height) into `out`, which holds exactly
// `bytes_of` its size; anything else is an internal error. Takes no memory.
// Both kernels give the same bytes; the AVX2 one takes 16 pixels of two rows
// at a time (a third of the plain one's time).
void convert(const draw::Picture& picture, std::span<std::uint8_t> out,
             tarnvik_core::Kernel kernel = tarnvik_core::best_kernel());

namespace detail {
// One pair of rows of `width` pixels (nv12_avx2.cpp): the first `width` − the
// remainder modulo 16 pixels; returns how many it did.
std::uint32_t convert_rows_avx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                                std::uint8_t* luma_top, std::uint8_t* luma_bottom, std::uint8_t* chroma) noexcept;
}  // namespace detail

}  // namespace tarnvik::video::nv12
