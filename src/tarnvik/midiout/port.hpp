#pragma once
// midiout/: MIDI out: the ports, the song follower and its thread, the clock and transport sources it follows.
//
// MIDI output ports as the rest of the system uses them: listing, opening one
// by (part of) its name, and the port interface that MIDI out, thru and take
// replays send through.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/player/out_port.hpp"

namespace tarnvik::midiout {

// The output port interface lives with the player, which sends through it.
using player::Port;

// The output port names, in the system's order.
std::vector<std::string> ports();

// Opens the first port whose name equals `wanted` ignoring case, else the
// first whose name contains it ignoring case; gives the port and its full name.
std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(std::string_view wanted);

}  // namespace tarnvik::midiout
