// The sizes of a background picture's small and cover copies, and the crop.
#include "tarnvik/video/picture_sizes.hpp"

#include <algorithm>
#include <cmath>

#include "tarnvik/video/draw.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::video::hand {
namespace {

// The small copy's bounds: the preview's place in the make-video box.
constexpr double SMALL_COPY_WIDTH = 560.0;
constexpr double SMALL_COPY_HEIGHT = 240.0;
// The cover copy's pixels at most (give or take the rounding of its sides),
// whatever the picture: 48 MB while it is made at 4 bytes a pixel, 36 MB kept.
constexpr double COVER_COPY_PIXELS = 12'000'000.0;

std::uint64_t sizes_rounded(double value) { return tarnvik_core::numbers::round_saturate<std::uint64_t>(value); }

double sizes_side(std::uint64_t side) { return static_cast<double>(side); }

void sizes_need_pixels(PictureSize size) {
    if (size.width == 0 || size.height == 0) tarnvik_core::fatal("sizing a copy of a picture without pixels");
}

}  // namespace

PictureSize upright_size(PictureSize stored, std::uint32_t transform) {
    if ((transform & 1U) != 0) return {stored.height, stored.width};
    return stored;
}

PictureSize picture_area(bool landscape) {
    const draw::Geometry& g = draw::geometry_of(landscape);
    return {static_cast<std::uint64_t>(g.width), static_cast<std::uint64_t>(g.keys_top - g.header_rows)};
}

PictureSize small_size(PictureSize upright) {
    sizes_need_pixels(upright);
    const double w = sizes_side(upright.width), h = sizes_side(upright.height);
    const double s = std::min(SMALL_COPY_WIDTH / w, SMALL_COPY_HEIGHT / h);
    return {std::max<std::uint64_t>(1, sizes_rounded(w * s)), std::max<std::uint64_t>(1, sizes_rounded(h * s))};
}

CoverSizes cover_sizes(PictureSize upright, PictureSize area) {
    sizes_need_pixels(upright);
    const double w = sizes_side(upright.width), h = sizes_side(upright.height);
    const double rw = sizes_side(area.width), rh = sizes_side(area.height);

    const double s = std::max(rw / w, rh / h);
    const std::uint64_t covering_width = std::max(area.width, sizes_rounded(w * s));
    const std::uint64_t covering_height = std::max(area.height, sizes_rounded(h * s));
    const double covering = sizes_side(covering_width) * sizes_side(covering_height);

    CoverSizes out;
    out.area_width = area.width;
    out.area_height = area.height;
    if (covering <= COVER_COPY_PIXELS) {
        out.cover_width = out.full_width = covering_width;
        out.cover_height = out.full_height = covering_height;
        out.reduction = 1.0;
        return out;
    }
    out.reduction = std::sqrt(COVER_COPY_PIXELS / covering);
    out.cover_width = std::max<std::uint64_t>(1, sizes_rounded(sizes_side(covering_width) * out.reduction));
    out.cover_height = std::max<std::uint64_t>(1, sizes_rounded(sizes_side(covering_height) * out.reduction));
    // The full size is made again from the cover copy, so that the crop and
    // the copy agree to the pixel.
    const double cw = sizes_side(out.cover_width), ch = sizes_side(out.cover_height);
    const double s2 = std::max(rw / cw, rh / ch);
    out.full_width = std::max(area.width, sizes_rounded(cw * s2));
    out.full_height = std::max(area.height, sizes_rounded(ch * s2));
    return out;
}

CropOffset crop_offset(const CoverSizes& sizes, std::int64_t position) {
    const double t = static_cast<double>(std::clamp<std::int64_t>(position, 0, 1000)) / 1000.0;
    const auto share = [t](std::uint64_t full, std::uint64_t area) {
        return full > area ? sizes_rounded(t * sizes_side(full - area)) : std::uint64_t{0};
    };
    return {share(sizes.full_width, sizes.area_width), share(sizes.full_height, sizes.area_height)};
}

}  // namespace tarnvik::video::hand
