#pragma once
// The MIDI side of the live state's ports: the ports the user chose, as far as
// the start knows them. (The OSC port is the OSC side's, osc_side.hpp.)
#include <optional>
#include <string>

namespace tarnvik::live {

struct Ports {
    std::string midi_out;                     // the MIDI out port's name; empty: none chosen
    std::optional<std::string> kept_midi_in;  // the input chosen in an earlier run
    bool midi_out_on = false;                 // MIDI out is switched on; thru follows it
};

}  // namespace tarnvik::live
