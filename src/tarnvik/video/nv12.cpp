// Two rows at a time: each 2 × 2 block gives four luma bytes and one chroma
// pair from the same twelve RGB bytes, read once.
#include "tarnvik/video/nv12.hpp"

#include "tarnvik_core/fatal.hpp"

namespace tarnvik::video::nv12 {

namespace {

inline std::uint8_t nv12_luma_of(std::int32_t r, std::int32_t g, std::int32_t b) noexcept {
    return static_cast<std::uint8_t>((11966 * r + 40254 * g + 4064 * b + 1081344) >> 16);
}

// Pixels `from` .. `width` − 1 of one pair of rows: `top` and `bottom` are RGB
// rows of `width` pixels.
void nv12_rows_plain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t from, std::uint32_t width,
                     std::uint8_t* luma_top, std::uint8_t* luma_bottom, std::uint8_t* chroma) noexcept {
    for (std::uint32_t x = from; x < width; x += 2) {
        const std::uint8_t* a = top + std::size_t{x} * 3;
        const std::uint8_t* b = bottom + std::size_t{x} * 3;
        luma_top[x] = nv12_luma_of(a[0], a[1], a[2]);
        luma_top[x + 1] = nv12_luma_of(a[3], a[4], a[5]);
        luma_bottom[x] = nv12_luma_of(b[0], b[1], b[2]);
        luma_bottom[x + 1] = nv12_luma_of(b[3], b[4], b[5]);
        const std::int32_t r = a[0] + a[3] + b[0] + b[3];
        const std::int32_t g = a[1] + a[4] + b[1] + b[4];
        const std::int32_t bl = a[2] + a[5] + b[2] + b[5];
        // Signed right shifts round toward minus infinity (C++20).
        chroma[x] = static_cast<std::uint8_t>(128 + ((-6596 * r - 22189 * g + 28784 * bl + 131072) >> 18));
        chroma[x + 1] = static_cast<std::uint8_t>(128 + ((28784 * r - 26145 * g - 2639 * bl + 131072) >> 18));
    }
}

}  // namespace

void convert(const draw::Picture& picture, std::span<std::uint8_t> out, tarnvik_core::Kernel kernel) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (w % 2 != 0 || h % 2 != 0 || picture.pixels.size() != std::size_t{w} * h * 3 || out.size() != bytes_of(w, h))
        tarnvik_core::fatal("converting a video frame of an odd size, or into a buffer of another size");
    const std::size_t row = std::size_t{w} * 3;
    std::uint8_t* luma = out.data();
    std::uint8_t* chroma = out.data() + std::size_t{w} * h;
    for (std::uint32_t y = 0; y < h; y += 2) {
        const std::uint8_t* top = picture.pixels.data() + y * row;
        std::uint8_t* luma_top = luma + std::size_t{y} * w;
        std::uint8_t* luma_bottom = luma_top + w;
        std::uint8_t* chroma_row = chroma + std::size_t{y / 2} * w;
        const std::uint32_t done = kernel == tarnvik_core::Kernel::avx2
                                       ? detail::convert_rows_avx2(top, top + row, w, luma_top, luma_bottom, chroma_row)
                                       : 0;
        nv12_rows_plain(top, top + row, done, w, luma_top, luma_bottom, chroma_row);
    }
}

}  // namespace tarnvik::video::nv12
