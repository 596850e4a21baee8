#pragma once
// The level picture: fills the free space of the "Hidden" and "Mix & touch"
// views, cropped to cover it; where it is missing, a card with the preset's
// name and description.
#include "tarnvik/live/gui/gui.hpp"

namespace tarnvik::live::gui {

// The part of a texture of size (tw, th) shown in an area (aw, ah), in
// texture coordinates: cropped to cover the area, centred across and a fifth
// of the spare height from the top.
struct Crop {
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 1.0f;
    float v1 = 1.0f;
};
Crop cover_crop(float aw, float ah, float tw, float th);

// The picture, or the preset card, in the free area.
void level_picture(Gui& gui, const LiveView& view, const Rect& area);

}  // namespace tarnvik::live::gui
