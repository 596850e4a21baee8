#pragma once
// The upright copies of a background picture: the small copy that the
// make-video box shows and the picture's colour is taken from, the cover copy
// that fills the video's picture area, and the one step both rest on.
//
//   path ─► backdrop::open ─► oriented_copy: decoded (a JPEG by its DCT
//           scaling), scaled by our cubic in its stored orientation, only the
//           kept window, then turned upright and laid over a background
//        ─► small_picture (≤ 560 × 240, over (15, 17, 21)) ─► palette::vivid
//        ─► cover_copy (covers the area, ≤ about 12,000,000 pixels)
#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/picture_scale.hpp"
#include "tarnvik/video/picture_sizes.hpp"
#include "tarnvik/video/text.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnvik::video::hand {

// An RGB picture: rows top to bottom, 3 bytes a pixel, no gaps.
struct RgbPicture {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// The small copy's background, whoever asks for it.
inline constexpr text::Rgb SMALL_BACKGROUND{15, 17, 21};

// The picture turned upright and scaled to `size` (its upright size), of
// which only `window` (in those upright pixels, inside them) is made; its
// transparent parts show `background`. The couldn't-be-read sentence when the
// pixels do not decode (a JPEG's scans within `most_scan_blocks`, as
// backdrop::decode_pixels takes it).
std::expected<RgbPicture, std::string> oriented_copy(const backdrop::Opened& picture, PictureSize size,
                                                     backdrop::Window window, text::Rgb background,
                                                     std::uint64_t most_scan_blocks = backdrop::MOST_JPEG_SCAN_BLOCKS);

// The small upright copy: as large as fits 560 × 240 with its shape kept,
// over SMALL_BACKGROUND; or the refusal's sentence.
std::expected<RgbPicture, std::string> small_picture(const std::filesystem::path& path);

// The cover copy for the picture area of `landscape` or the tall shape, over
// `background` (the theme's), with its sizes; or the refusal's sentence.
struct CoverCopy {
    CoverSizes sizes;
    std::vector<std::uint8_t> pixels;  // sizes.cover_width × sizes.cover_height RGB
};
std::expected<CoverCopy, std::string> cover_copy(const std::filesystem::path& path, bool landscape,
                                                 text::Rgb background);

}  // namespace tarnvik::video::hand
