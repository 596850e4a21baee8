/*
 * Decodes PNG bytes into packed, unpremultiplied 8-bit RGBA with libpng's simplified API, and
 * resamples such pictures by area averaging. For each output pixel, `span_of` finds the source
 * rows and columns it covers and how much of each, and `box_scaled` sums the alpha-weighted colour
 * over them.
 */
#include "tarnvik/platform/png_picture.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnvik::platform {

std::optional<Picture> decode_png(std::span<const unsigned char> png) {
    if (png.empty()) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
    // Set after the header is read, so that `PNG_IMAGE_SIZE` reckons four bytes per pixel; a
    // stride of 0 means rows packed edge to edge.
    image.format = PNG_FORMAT_RGBA;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

namespace {

// Where one output pixel's span starts and ends in the source, and how much of
// each source pixel it covers.
struct Span {
    int first = 0;
    int end = 0;  // one past the last
    double from = 0.0;
    double to = 0.0;
    // The part of source pixel [source, source + 1) inside [from, to): with a step of 2.5, output
    // 1 spans 2.5 to 5.0, so source 2 covers 0.5 and sources 3 and 4 cover 1 each.
    double cover(int source) const { return std::min<double>(source + 1, to) - std::max<double>(source, from); }
};

Span span_of(int index, double step, int size) {
    const double from = index * step;
    const double to = (index + 1) * step;
    // `first` truncates `from` and `end` rounds `to` up, capped at `size` so that rounding never
    // reads past the last row or column.
    return {static_cast<int>(from), std::min(size, static_cast<int>(std::ceil(to))), from, to};
}

}  // namespace

Picture box_scaled(const Picture& picture, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    Picture out{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 4, 0)};
    // A picture without pixels gives an output of transparent black.
    if (picture.width <= 0 || picture.height <= 0) return out;
    const double step_x = static_cast<double>(picture.width) / width;
    const double step_y = static_cast<double>(picture.height) / height;
    for (int y = 0; y < height; ++y) {
        const Span rows = span_of(y, step_y, picture.height);
        for (int x = 0; x < width; ++x) {
            const Span columns = span_of(x, step_x, picture.width);
            std::array<double, 3> colour{};  // alpha-weighted
            double alpha = 0.0, area = 0.0;
            for (int sy = rows.first; sy < rows.end; ++sy) {
                for (int sx = columns.first; sx < columns.end; ++sx) {
                    const double w = rows.cover(sy) * columns.cover(sx);
                    const unsigned char* p = &picture.rgba[(static_cast<std::size_t>(sy) * picture.width + sx) * 4];
                    const double a = w * p[3];
                    for (std::size_t c = 0; c < 3; ++c) colour[c] += a * p[c];
                    alpha += a;
                    area += w;
                }
            }
            unsigned char* o = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Colour is divided by the summed alpha, so transparent source pixels add nothing; a
            // fully transparent area stays black.
            if (alpha > 0.0) {
                for (std::size_t c = 0; c < 3; ++c) o[c] = static_cast<unsigned char>(std::lround(colour[c] / alpha));
            }
            // Alpha is the mean over the area covered, which is the step's width times its height.
            o[3] = static_cast<unsigned char>(std::lround(alpha / area));
        }
    }
    return out;
}

}  // namespace tarnvik::platform
