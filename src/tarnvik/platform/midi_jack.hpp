#pragma once
// MIDI ports on a JACK server. Sources are the MIDI output ports of other
// clients, destinations their MIDI input ports, under JACK's own "client:port"
// names. An input is a client "tarnvik-in" with one port connected from the
// source: its process callback only copies events into a preallocated ring
// and wakes the input's delivery thread. An output is a client "tarnvik-out"
// whose process callback empties a ring that `send` fills from any thread.
#include <memory>

#include "tarnvik/platform/midi_ports.hpp"

namespace tarnvik::platform::midi {

// Keeps the JACK library's own lines ("Cannot connect to server socket", and
// so on) off standard error for the whole process, whoever opens JACK: the
// MIDI ports here, or the ALSA library's JACK plugin under an output. Callers
// say what was lost in a line of their own. Once per process; any thread.
void silence_jack_library();

// True when a JACK server answers (never starts one).
bool jack_server_runs();

std::shared_ptr<Backend> make_jack_backend();

}  // namespace tarnvik::platform::midi
