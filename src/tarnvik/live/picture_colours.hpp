#pragma once
// The picture colours that answer the companion's "/tq/picture_color": the
// video maker's own colour of each picture, the one a song video over it gives
// its notes. One is made by the live state's OSC side and one by the tool's
// play command, each kept for as long as its owner runs OSC services.
#include <memory>

#include "tarnvik/osc/picture_colours.hpp"

namespace tarnvik::live {

// A new queue whose job asks the video maker for each picture's colour
// (`video::hand::picture_colour`: checked, read small and upright, its most
// vivid colour).
std::shared_ptr<osc::PictureColours> video_picture_colours();

}  // namespace tarnvik::live
