#pragma once
// The file row (not inside a host): Play, Render and Make video, the
// position bar of the loaded MIDI file with its activity columns, start point
// and play position, and the times under the buttons. Drawn by `Gui::file_row`
// (file_row.cpp); the bar's arithmetic is apart so that it can be checked.
#include <optional>
#include <span>
#include <vector>

namespace tarnvik::live::gui {

// The heights of the bar's columns, 0 to 1 of the loudest part, one column
// every 3 points of the usable width `usable` (none when it is not wider than
// 0); every column takes at least one value, so on a wide bar neighbours repeat.
std::vector<float> activity_columns(std::span<const float> activity, float usable);

// The start point a pointer at `x` on the bar asks for, held within the file;
// none on a bar with no usable width or a pointer that is not a number.
std::optional<double> origin_at(float x, float inner_left, float usable, double length_s);

}  // namespace tarnvik::live::gui
