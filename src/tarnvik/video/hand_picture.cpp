// The upright copies of a background picture, and its colour.
#include "tarnvik/video/hand_picture.hpp"

#include "tarnvik/video/hand.hpp"
#include "tarnvik/video/palette.hpp"
#include "tarnvik/video/picture_decode.hpp"
#include "tarnvik_core/fatal.hpp"

#include <algorithm>
#include <utility>

namespace tarnvik::video::hand {
namespace {

// Where upright pixel (x, y) of a picture lies in its stored pixels of
// `stored_width` × `stored_height`, for each EXIF orientation.
std::pair<std::uint64_t, std::uint64_t> hand_stored_of(int orientation, std::uint64_t x, std::uint64_t y,
                                                       std::uint64_t stored_width, std::uint64_t stored_height) {
    // The last column and row of the stored pixels; oriented_copy rejects zero sizes first, so
    // neither index wraps below zero.
    const std::uint64_t w1 = stored_width - 1, h1 = stored_height - 1;
    // Orientation 1 and any value outside 2–8 fall to the default and read the pixel where it
    // lies. For example, with orientation 6 and 4 × 3 stored pixels, upright (0, 0) comes from
    // stored (0, 2) and upright (2, 3) from stored (3, 0).
    switch (orientation) {
        case 2: return {w1 - x, y};       // mirrored
        case 3: return {w1 - x, h1 - y};  // a half turn
        case 4: return {x, h1 - y};       // upside down, mirrored
        case 5: return {y, x};            // mirrored along the diagonal
        case 6: return {y, h1 - x};       // stored a quarter turn anticlockwise
        case 7: return {w1 - y, h1 - x};  // mirrored along the other diagonal
        case 8: return {w1 - y, x};       // stored a quarter turn clockwise
        default: return {x, y};
    }
}

}  // namespace

std::expected<RgbPicture, std::string> oriented_copy(const backdrop::Opened& picture, PictureSize size,
                                                     backdrop::Window window, text::Rgb background,
                                                     std::uint64_t most_scan_blocks) {
    // A zero size, or a window reaching past the upright size, ends the program instead of
    // returning a sentence. It is the caller's rule, not something wrong with the picture.
    if (size.width == 0 || size.height == 0 || window.width == 0 || window.height == 0 ||
        window.x + window.width > size.width || window.y + window.height > size.height)
        tarnvik_core::fatal("making a picture's upright copy outside its size");
    // Bit 1 of the transform marks a quarter turn, so the stored width and height are the upright
    // height and width swapped.
    const bool quarter = (picture.transform & 1) != 0;
    const std::uint64_t stored_width = quarter ? size.height : size.width;
    const std::uint64_t stored_height = quarter ? size.width : size.height;

    // The window in the stored, scaled picture: where its corners lie.
    const int o = picture.orientation;
    // Each orientation only mirrors or turns the picture, so two opposite corners of the window
    // land on opposite corners of a stored rectangle. The minima and distances give that
    // rectangle: a whole 3 × 4 upright window at orientation 6 maps to (0, 2) and (3, 0), which is
    // stored {0, 0, 4, 3}.
    const auto [ax, ay] = hand_stored_of(o, window.x, window.y, stored_width, stored_height);
    const auto [bx, by] = hand_stored_of(o, window.x + window.width - 1, window.y + window.height - 1, stored_width,
                                         stored_height);
    const backdrop::Window stored{std::min(ax, bx), std::min(ay, by), (ax > bx ? ax - bx : bx - ax) + 1,
                                  (ay > by ? ay - by : by - ay) + 1};

    // The picture is decoded at its stored size; any decode failure becomes the same
    // couldn't-be-read sentence for the path.
    const auto decoded = backdrop::decode_pixels(picture.bytes, picture.kind, stored_width, stored_height, most_scan_blocks);
    if (!decoded) return std::unexpected(backdrop::unreadable(picture.path));
    // Only the stored window is scaled. Its RGBA pixels, 4 bytes each, are indexed through
    // part.width below.
    const backdrop::Rgba part = backdrop::scaled_window(*decoded, stored_width, stored_height, stored);

    // Turned upright and laid over the background:
    // c + (bg × (255 − A) + 127) / 255, at most 255.
    RgbPicture out;
    out.width = window.width;
    out.height = window.height;
    out.pixels.resize(window.width * window.height * 3);
    const std::uint8_t ground[3] = {background.r, background.g, background.b};
    std::uint8_t* p = out.pixels.data();
    for (std::uint64_t y = 0; y < window.height; ++y) {
        for (std::uint64_t x = 0; x < window.width; ++x, p += 3) {
            const auto [sx, sy] = hand_stored_of(o, window.x + x, window.y + y, stored_width, stored_height);
            // Every upright pixel of the window maps inside the stored window, so both offsets
            // from stored.x and stored.y stay non-negative.
            const std::uint8_t* q = part.pixels.data() + ((sy - stored.y) * part.width + (sx - stored.x)) * 4;
            // Worked example: channel 100 at alpha 128 over background 15 gives clear = 127, then
            // (15 × 127 + 127) / 255 = 7, so 107. The min keeps the sum within a byte.
            const unsigned clear = 255u - q[3];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::min(255u, q[c] + (ground[c] * clear + 127) / 255));
        }
    }
    return out;
}

std::expected<RgbPicture, std::string> small_picture(const std::filesystem::path& path) {
    const auto opened = backdrop::open(path);
    if (!opened) return std::unexpected(opened.error());
    // Here the window is the whole small size, so the whole picture is made.
    const PictureSize size = small_size(upright_size({opened->width, opened->height}, opened->transform));
    return oriented_copy(*opened, size, {0, 0, size.width, size.height}, SMALL_BACKGROUND);
}

std::expected<CoverCopy, std::string> cover_copy(const std::filesystem::path& path, bool landscape,
                                                 text::Rgb background) {
    const auto opened = backdrop::open(path);
    if (!opened) return std::unexpected(opened.error());
    CoverCopy cover;
    // Only the pixels are kept from the copy; its width and height are already in cover.sizes.
    cover.sizes = cover_sizes(upright_size({opened->width, opened->height}, opened->transform), picture_area(landscape));
    const PictureSize size{cover.sizes.cover_width, cover.sizes.cover_height};
    auto copy = oriented_copy(*opened, size, {0, 0, size.width, size.height}, background);
    if (!copy) return std::unexpected(copy.error());
    cover.pixels = std::move(copy->pixels);
    return cover;
}

std::expected<text::Rgb, std::string> picture_colour(const std::filesystem::path& picture) {
    // The picture is checked before it is opened, so a refusal from backdrop::allowed is returned
    // before any decoding.
    if (const auto checked = backdrop::allowed(picture); !checked) return std::unexpected(checked.error());
    const auto small = small_picture(picture);
    if (!small) return std::unexpected(small.error());
    return palette::vivid(small->pixels);
}

}  // namespace tarnvik::video::hand
