#pragma once
// The compare player's screen: a pure function from the App to styled lines,
// which also leaves the click zones and the timeline's place in the App.
// Outside names (files, pieces, ports) are drawn escaped, and zones count the
// characters drawn.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarnvik/compare/app.hpp"
#include "tarnvik/platform/terminal.hpp"

namespace tarnvik::compare {

// The timeline's cells for a terminal `width` columns wide: at least 20, at most 240.
std::uint16_t timeline_width(std::uint16_t width) noexcept;

// The character of one timeline cell whose loudest value is `m` of the overviews' peak `peak`:
// a space 45 dB down and further, then U+2581 up to U+2588 at the peak.
std::string_view timeline_cell(float m, float peak) noexcept;

// Draws the App for a terminal `width` columns wide and `rows` high; `tool` is
// the tool's name, `output` the player's output. Every line fits when the
// pieces do; when the list of pieces would push the rest below the bottom, it
// shows only the pieces around the current one that leave room for the rest
// (at least the current one).
std::vector<platform::terminal::Line> draw(App& app, std::uint16_t width, std::uint16_t rows, std::string_view tool,
                                           std::string_view output);

}  // namespace tarnvik::compare
