#pragma once
// MIDI input ports: listing, and opening one by part of its name.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/player/thru.hpp"

namespace tarnvik::player {

class Player;

// An open MIDI input; releasing it closes the port and returns after its last message.
using MidiConnection = std::unique_ptr<platform::midi::Input>;

// The MIDI input port names, in the system's order.
std::vector<std::string> midi_ports();

// How a wanted name picks its port: the first whose name contains it, or
// (for a name remembered whole) the first equal to it before that.
enum class NameMatch : bool { Part, WholeFirst };

// Opens the first input port whose name contains `wanted` ignoring case (an
// empty text takes the first port) with `on_message`; gives the connection and
// the port's full name.
std::expected<std::pair<MidiConnection, std::string>, std::string> open_midi_input(
    std::string_view wanted, platform::midi::OnMessage on_message, NameMatch match = NameMatch::Part);

// Opens the chosen input into `player`: each message goes through the touch
// table, then out of `thru`'s port or to the player, and into the key take.
std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi_thru(
    Player& player, std::string_view wanted, std::shared_ptr<ThruPort> thru, NameMatch match = NameMatch::Part);
// The same with a thru holder of its own that never holds a port.
std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi(Player& player, std::string_view wanted);

}  // namespace tarnvik::player
