// The separable cubic scaler of background pictures.
#include "tarnvik/video/picture_scale.hpp"

#include "tarnvik_core/fatal.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tarnvik::video::backdrop {
namespace {

// The cubic convolution kernel with a = −0.5.
double scale_cubic(double t) {
    t = std::abs(t);
    if (t < 1.0) return (1.5 * t - 2.5) * t * t + 1.0;
    if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return 0.0;
}

// The source pixels and weights of `count` output pixels from `first` on,
// along one axis scaled from `in` to `out` pixels.
struct ScaleTaps {
    std::vector<std::int64_t> start;  // the first source pixel of each output pixel
    std::vector<float> weights;       // `per` weights for each output pixel, from its start
    std::size_t per = 0;
};

ScaleTaps scale_taps(std::uint64_t in, std::uint64_t out, std::uint64_t first, std::uint64_t count) {
    const double ratio = static_cast<double>(in) / static_cast<double>(out);
    const double widen = std::max(1.0, ratio);
    const double support = 2.0 * widen;
    ScaleTaps taps;
    taps.per = static_cast<std::size_t>(std::ceil(2.0 * support)) + 2;
    taps.start.resize(count);
    taps.weights.assign(count * taps.per, 0.0f);
    const auto last = static_cast<std::int64_t>(in) - 1;
    std::vector<double> w(taps.per);
    for (std::uint64_t k = 0; k < count; ++k) {
        const double centre = (static_cast<double>(first + k) + 0.5) * ratio - 0.5;
        const auto lo = static_cast<std::int64_t>(std::ceil(centre - support));
        const auto hi = static_cast<std::int64_t>(std::floor(centre + support));
        const std::int64_t from = std::clamp<std::int64_t>(lo, 0, last);
        const std::int64_t to = std::clamp<std::int64_t>(hi, 0, last);
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0.0;
        for (std::int64_t i = lo; i <= hi; ++i) {
            const double weight = scale_cubic((static_cast<double>(i) - centre) / widen);
            // Beyond the ends the edge pixel stands in.
            w[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last) - from)] += weight;
            sum += weight;
        }
        if (to - from + 1 > static_cast<std::int64_t>(taps.per)) tarnvik_core::fatal("scaling a picture");
        taps.start[k] = from;
        for (std::size_t j = 0; j < taps.per; ++j) taps.weights[k * taps.per + j] = static_cast<float>(w[j] / sum);
    }
    return taps;
}

}  // namespace

Rgba scaled_window(const Rgba& from, std::uint64_t to_width, std::uint64_t to_height, Window window) {
    if (from.width == 0 || from.height == 0 || window.width == 0 || window.height == 0 ||
        window.x + window.width > to_width || window.y + window.height > to_height)
        tarnvik_core::fatal("scaling a picture to a window outside it");
    const ScaleTaps across = scale_taps(from.width, to_width, window.x, window.width);
    const ScaleTaps down = scale_taps(from.height, to_height, window.y, window.height);

    // The source rows the window's rows reach (a tap may weigh nothing, but
    // reads nothing past the picture: its start is kept inside).
    const std::int64_t last_row = std::int64_t{from.height} - 1;
    const std::int64_t row0 = down.start.front();
    const std::int64_t row1 = std::min<std::int64_t>(last_row, down.start.back() + std::int64_t(down.per) - 1);
    const std::size_t columns = window.width;
    const std::size_t rows = static_cast<std::size_t>(row1 - row0 + 1);

    // Along the rows: every needed source row to the window's columns.
    const std::int64_t last_column = std::int64_t{from.width} - 1;
    std::vector<float> across_rows(rows * columns * 4);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* source = from.pixels.data() + (std::size_t(row0) + r) * from.width * 4;
        float* out = across_rows.data() + r * columns * 4;
        for (std::size_t k = 0; k < columns; ++k) {
            const std::int64_t start = across.start[k];
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(across.per, last_column - start + 1));
            const float* w = across.weights.data() + k * across.per;
            const std::uint8_t* p = source + std::size_t(start) * 4;
            float c0 = 0, c1 = 0, c2 = 0, c3 = 0;
            for (std::size_t j = 0; j < n; ++j, p += 4) {
                c0 += w[j] * p[0];
                c1 += w[j] * p[1];
                c2 += w[j] * p[2];
                c3 += w[j] * p[3];
            }
            out[k * 4] = c0, out[k * 4 + 1] = c1, out[k * 4 + 2] = c2, out[k * 4 + 3] = c3;
        }
    }

    // Down the columns: those rows to the window's rows, rounded and kept
    // premultiplied (no colour above its alpha).
    Rgba result;
    result.width = static_cast<std::uint32_t>(window.width);
    result.height = static_cast<std::uint32_t>(window.height);
    result.pixels.resize(std::size_t(window.width) * window.height * 4);
    std::vector<float> sums(columns * 4);
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
    for (std::size_t y = 0; y < window.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        const std::int64_t start = down.start[y];
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(down.per, last_row - start + 1));
        const float* w = down.weights.data() + y * down.per;
        for (std::size_t j = 0; j < n; ++j) {
            const float* row = across_rows.data() + (std::size_t(start - row0) + j) * columns * 4;
            const float weight = w[j];
            for (std::size_t i = 0; i < columns * 4; ++i) sums[i] += weight * row[i];
        }
        std::uint8_t* out = result.pixels.data() + y * columns * 4;
        for (std::size_t k = 0; k < columns; ++k) {
            const std::uint8_t a = byte(sums[k * 4 + 3]);
            out[k * 4 + 3] = a;
            for (int c = 0; c < 3; ++c) out[k * 4 + c] = std::min(byte(sums[k * 4 + c]), a);
        }
    }
    return result;
}

}  // namespace tarnvik::video::backdrop
