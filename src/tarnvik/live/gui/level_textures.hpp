#pragma once
// The level pictures' textures: a wide picture compiled into the program for
// each of the "Hidden" and "Mix & touch" views, decoded once per window and
// uploaded reduced by whole-block averaging to the largest side the device
// takes; one that does not decode is remembered as missing.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tarnvik/platform/frame_services.hpp"
#include "tarnvik/platform/png_picture.hpp"

namespace tarnvik::live::gui {

// The pixels of an 8-bit RGB or RGBA PNG (alpha 255 for RGB); none for any
// other kind or a PNG that does not decode.
std::optional<platform::Picture> decode_level_picture(std::span<const unsigned char> png);
// The picture reduced by a whole factor f = max(1, ⌈longest side / max(256, `largest_side`)⌉):
// each pixel the average of an f × f block, rounded down.
platform::Picture box_averaged(const platform::Picture& picture, int largest_side);

// The two views' textures of one window, let go with it.
class LevelPictures {
public:
    struct Texture {
        platform::TextureId id = 0;
        int width = 0;
        int height = 0;
    };
    LevelPictures() = default;
    LevelPictures(const LevelPictures&) = delete;
    LevelPictures& operator=(const LevelPictures&) = delete;
    ~LevelPictures();
    // View 1's (0) or view 2's (1) picture of the running edition; none when missing.
    std::optional<Texture> get(std::size_t which, platform::FrameServices* services);
    // Their device went away with them: uploaded again when next asked for.
    void device_gone() {
        textures_ = {};
        services_ = nullptr;
    }

private:
    std::array<std::optional<std::optional<Texture>>, 2> textures_;  // outer: tried; inner: none when missing
    platform::FrameServices* services_ = nullptr;                    // the one they went up through
};

}  // namespace tarnvik::live::gui
