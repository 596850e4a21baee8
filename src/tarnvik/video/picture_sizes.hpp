#pragma once
// The sizes of a background picture's copies, worked out before any pixel is
// touched: the small copy the make-video box shows (at most 560 × 240), the
// cover copy that fills the video's picture area, and the window of the cover
// copy that a picture position shows.
//
//   stored size ─► upright size (a quarter turn swaps the sides)
//               ├─► small copy: fits 560 × 240, shape kept
//               └─► covering picture: the least scale that covers the area
//                     ─► cover copy: shrunk to about 12,000,000 pixels at most
//                     ─► full size: the cover copy scaled to cover the area again,
//                        the coordinates the crop is measured in
//
// Sizes round to the nearest whole pixel, halves away from zero.
#include <cstdint>

namespace tarnvik::video::hand {

struct PictureSize {
    std::uint64_t width = 0, height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size of a stored picture once `transform` turns it upright: the sides
// swap when the transform's lowest bit (a quarter turn) is set.
PictureSize upright_size(PictureSize stored, std::uint32_t transform);

// The video's picture area in `landscape` or the tall shape: the frame's
// width by the rows from the end of the header strip to the top of the
// keyboard (1080 × 1188 tall, 1920 × 560 wide).
PictureSize picture_area(bool landscape);

// The small copy of an upright picture: as large as fits 560 × 240 with its
// shape kept (a smaller picture is enlarged), each side at least 1.
PictureSize small_size(PictureSize upright);

// The cover copy of an upright picture for a picture area.
struct CoverSizes {
    std::uint64_t cover_width = 0, cover_height = 0;  // the cover copy
    double reduction = 1.0;                           // cover copy / covering picture; exactly 1 when not shrunk
    std::uint64_t full_width = 0, full_height = 0;    // the covering picture the crop is measured in
    std::uint64_t area_width = 0, area_height = 0;    // the picture area
    friend bool operator==(const CoverSizes&, const CoverSizes&) = default;
};

// The cover copy's sizes: the upright picture scaled by the least factor at
// which it covers `area`, then, when that is over 12,000,000 pixels, shrunk
// by √(12,000,000 / its pixels); the full size is the shrunk copy scaled to
// cover the area again. At most one of the full size's excesses over the
// area is above 0: a picture wider than the area's proportions is cropped
// left to right, a taller one top to bottom.
CoverSizes cover_sizes(PictureSize upright, PictureSize area);

// Where the area's window lies in the full size (top-left corner) at picture
// `position` (0 … 1000, beyond brought into it): that share of each excess.
struct CropOffset {
    std::uint64_t x = 0, y = 0;
    friend bool operator==(const CropOffset&, const CropOffset&) = default;
};
CropOffset crop_offset(const CoverSizes& sizes, std::int64_t position);

}  // namespace tarnvik::video::hand
