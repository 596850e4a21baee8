// The make-video box's edits taken into its record, and the last saved video
// as the status line announced it.
#include "tarnvik/video/video_box.hpp"

#include <utility>

namespace tarnvik::video::hand {

void VideoBox::take(BoxEdit edited) {
    title = std::move(edited.title);
    choices = std::move(edited.choices);
    picture_problem = std::move(edited.picture_problem);
}

std::optional<std::filesystem::path> Saved::shown(std::string_view status) const {
    if (!path || status != text) return std::nullopt;
    return path;
}

}  // namespace tarnvik::video::hand
