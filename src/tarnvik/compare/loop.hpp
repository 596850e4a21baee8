#pragma once
// The compare player's interface loop: draw, load a piece asked for, wait up
// to 50 ms for input, handle it; until the listener quits or `stop` says so.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tarnvik/compare/app.hpp"

namespace tarnvik::compare {

struct Terminal {
    int in = 0;    // keys and mouse reports
    int out = 1;   // the screen
};

// Gives the system's sentence when drawing, waiting or reading fails.
std::expected<void, std::string> run_loop(App& app, Terminal terminal, std::string_view tool,
                                          const std::function<bool()>& stop);

// Loads piece `index` and makes it current (its engine to the player, the old
// one paused); a failure goes to the status and the current piece plays on.
void switch_piece(App& app, std::size_t index);

}  // namespace tarnvik::compare
