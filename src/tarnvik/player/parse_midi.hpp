#pragma once
// The one translation of raw MIDI bytes into the engines' event kinds, shared
// by the keyboard input, MIDI carried over OSC and the event-list reader.
#include <cstdint>
#include <span>
#include <vector>

#include "tarnvik_core/midi.hpp"

namespace tarnvik::player {

// One raw message (missing data bytes count as 0) to zero or more kinds; the
// caller takes the channel from the status byte. All-notes-off and
// all-sound-off release every key and pedal before passing the controller on.
std::vector<tarnvik_core::midi::EventKind> parse_midi(std::span<const std::uint8_t> bytes);

}  // namespace tarnvik::player
