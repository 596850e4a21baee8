#pragma once
// The MIDI input side of the live state's ports: the input the user chose, as
// far as the start knows it (MIDI out keeps its own, midi_out.hpp; the OSC
// port is the OSC side's, osc_side.hpp).
#include <optional>
#include <string>

namespace tarnvik::live {

struct Ports {
    std::optional<std::string> kept_midi_in;  // the input chosen in an earlier run
};

}  // namespace tarnvik::live
