#pragma once
// What an upper side of the live state publishes for the sides below it. A
// side holds references only to the sides below it (their order is in app.hpp
// and `tools/check_floors`); what a lower side needs to know of an upper one
// it reads here, in its actions and in the tick's stages
// (`MidiSide::follow_midi_out`). Each record has one writer, named on its
// line, which changes it at the moment its own state changes; the live state
// holds the records and hands the writer the only mutable reference.
#include <string>

namespace tarnvik::live {

// MIDI out's port and switch: MidiOutSide writes them; MidiSide (thru) and OscSide (its notes' route) read them.
struct MidiOutState {
    std::string port;  // the MIDI out port's name; empty: none chosen
    bool on = false;   // MIDI out is switched on; thru follows it
};

// The OSC service: OscSide writes it; MidiSide reads it (thru leaves the notes the service may hold sounding).
struct OscState {
    bool listening = false;  // the service runs
};

}  // namespace tarnvik::live
