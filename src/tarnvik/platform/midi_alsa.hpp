#pragma once
// MIDI ports on the ALSA sequencer, over the sequencer seam. Sources are ports
// with read and subscribe-read capabilities, destinations those with write and
// subscribe-write; names "client:port" (numbered when equal). An input is a
// client "tarnvik-in" whose port is subscribed to the source and whose one
// thread reads, assembles and delivers; an output is a client "tarnvik-out"
// subscribed to the destination.
#include <memory>

#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/platform/midi_sequencer.hpp"

namespace tarnvik::platform::midi {

// A backend over the sequencer that `open` makes (one client per listing and per open port).
std::shared_ptr<Backend> make_sequencer_backend(OpenSequencer open);

// The backend over the kernel's sequencer, or null when it cannot be opened.
std::shared_ptr<Backend> make_alsa_backend();

}  // namespace tarnvik::platform::midi
