// The picture colours of the video maker (picture_colours.hpp).
#include "tarnvik/live/picture_colours.hpp"

namespace tarnvik::live {

std::shared_ptr<osc::PictureColours> video_picture_colours() {
    // Pictures are read by the video maker; until it reads them, every request gets this answer.
    return std::make_shared<osc::PictureColours>(
        [](const std::filesystem::path&) -> std::expected<osc::Rgb, std::string> {
            return std::unexpected("This version can't read pictures yet.");
        });
}

}  // namespace tarnvik::live
