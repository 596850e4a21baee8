// The level pictures: decoding, reducing and uploading.
#include "tarnvik/live/gui/level_textures.hpp"

#include <algorithm>

#include "tarnvik/product.hpp"

namespace tarnvik::embedded {
// Drawn at build time (programs/icons/draw_level_pictures.cpp): the organ
// edition's and the synthesizer's, for view 1 and view 2.
extern const std::span<const unsigned char> ORGAN_LEVEL_HIDDEN;
extern const std::span<const unsigned char> ORGAN_LEVEL_MIX;
extern const std::span<const unsigned char> SYNTH_LEVEL_HIDDEN;
extern const std::span<const unsigned char> SYNTH_LEVEL_MIX;
}  // namespace tarnvik::embedded

namespace tarnvik::live::gui {
namespace {

constexpr int SMALLEST_DEVICE_SIDE = 256;  // a device is taken to accept at least this

// PNG's header: the signature, then the IHDR chunk with the bit depth and colour type.
constexpr std::size_t DEPTH_AT = 24;
// PNG's standard layout puts these here: an 8-byte signature, then IHDR's length and type, then
// width and height, leaving the bit depth at offset 24 and the colour type at 25.
constexpr std::size_t COLOUR_AT = 25;
constexpr unsigned char RGB = 2;
constexpr unsigned char RGBA = 6;

}  // namespace

std::optional<platform::Picture> decode_level_picture(std::span<const unsigned char> png) {
    // Input too short to hold the colour type byte is refused without being read. Input that
    // passes can still fail inside decode_png.
    if (png.size() <= COLOUR_AT || png[DEPTH_AT] != 8 || (png[COLOUR_AT] != RGB && png[COLOUR_AT] != RGBA))
        return std::nullopt;
    return platform::decode_png(png);
}

platform::Picture box_averaged(const platform::Picture& picture, int largest_side) {
    // Take a 3000 × 1000 picture on a device that allows 1024: f = ⌈3000/1024⌉ = 3, so the output
    // is 1000 × 333. With 4096 allowed, f = 1 and the picture is returned as it is.
    const int m = std::max(SMALLEST_DEVICE_SIDE, largest_side);
    const int longest = std::max(picture.width, picture.height);
    const int f = std::max(1, (longest + m - 1) / m);
    if (f == 1) return picture;
    // Integer division drops the pixels of a last, partial block.
    platform::Picture out{picture.width / f, picture.height / f, {}};
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    const auto count = static_cast<unsigned>(f * f);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (int by = 0; by < f; ++by) {
                    const std::size_t row = static_cast<std::size_t>(y * f + by) * static_cast<std::size_t>(picture.width);
                    for (int bx = 0; bx < f; ++bx) sum += picture.rgba[(row + static_cast<std::size_t>(x * f + bx)) * 4 + c];
                }
                out.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)) * 4 + c] =
                    static_cast<unsigned char>(sum / count);
            }
        }
    }
    return out;
}

LevelPictures::~LevelPictures() {
    if (services_ == nullptr) return;
    // Only textures that were actually uploaded are released. An attempt that left the texture
    // missing holds an empty inner value.
    for (const auto& tried : textures_)
        if (tried && *tried) services_->release((*tried)->id);
}

std::optional<LevelPictures::Texture> LevelPictures::get(std::size_t which, platform::FrameServices* services) {
    // A cached attempt is returned even when it failed, so a missing picture is not tried again
    // until device_gone clears the cache.
    if (textures_[which]) return *textures_[which];
    // Without services nothing is recorded, so the next call tries again.
    if (services == nullptr) return std::nullopt;
    const bool organ = product::get().name == product::ORGAN.name;
    const std::span<const unsigned char> png =
        organ ? (which == 0 ? embedded::ORGAN_LEVEL_HIDDEN : embedded::ORGAN_LEVEL_MIX)
              : (which == 0 ? embedded::SYNTH_LEVEL_HIDDEN : embedded::SYNTH_LEVEL_MIX);
    std::optional<Texture> made;
    if (const std::optional<platform::Picture> picture = decode_level_picture(png)) {
        const platform::Picture reduced = box_averaged(*picture, services->largest_texture_side());
        if (const auto id = services->upload(reduced.width, reduced.height, reduced.rgba)) {
            made = Texture{*id, reduced.width, reduced.height};
            // The services pointer is set only after a successful upload, and the destructor
            // releases through it.
            services_ = services;
        }
    }
    textures_[which] = made;
    return made;
}

}  // namespace tarnvik::live::gui
