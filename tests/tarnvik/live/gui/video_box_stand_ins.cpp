// Stand-ins for the video maker's per-picture memory until they
// are built; weak, so the real ones replace them. (Removed once they land.)
#include "tarnvik/video/video_box.hpp"

namespace tarnvik::video::hand {

__attribute__((weak)) void Choices::keep_for_picture() {
    if (!picture || !note) return;
    const std::string key = picture_key(*picture);
    colours[key] = Kept{note->way, note->colour, position[0], position[1]};
    touched.insert(key);
}

__attribute__((weak)) void Choices::bring_back() {
    note.reset();
    position = {500, 500};
    if (!picture) return;
    const auto kept = colours.find(picture_key(*picture));
    if (kept == colours.end()) return;
    note = NoteColour{kept->second.way, kept->second.colour};
    position = {kept->second.position_tall, kept->second.position_wide};
}

}  // namespace tarnvik::video::hand
