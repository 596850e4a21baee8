// The picture colours of the video maker (picture_colours.hpp).
#include "tarnvik/live/picture_colours.hpp"

#include <utility>

#include "tarnvik/video/backdrop.hpp"
#include "tarnvik/video/hand.hpp"

namespace tarnvik::live {

// Builds the queue from two functions on the same picture path: one gives the video maker's
// colour, the other is the backdrop's unreadable check.
std::shared_ptr<osc::PictureColours> video_picture_colours() {
    return std::make_shared<osc::PictureColours>(
        [](const std::filesystem::path& picture) -> std::expected<osc::Rgb, std::string> {
            auto colour = video::hand::picture_colour(picture);
            // The video maker's error text is passed on unchanged; otherwise its three channels
            // are copied into the OSC colour.
            if (!colour) return std::unexpected(std::move(colour.error()));
            return osc::Rgb{colour->r, colour->g, colour->b};
        },
        [](const std::filesystem::path& picture) { return video::backdrop::unreadable(picture); });
}

}  // namespace tarnvik::live
