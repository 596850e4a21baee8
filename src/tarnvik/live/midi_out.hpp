#pragma once
// MIDI out in the live state: the remembered port and the switch (kept with
// the other ports, `Ports::midi_out` and `Ports::midi_out_on`), and the watch
// for a port that goes away. While MIDI out is on, the instrument's own output is muted and
// the loaded file plays on the port through a follower of its transport.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>


namespace tarnvik::live {

struct MidiOut {
    // A copy of the switch for the file's follower thread: it sends only while this is set.
    std::shared_ptr<std::atomic<bool>> shared_on = std::make_shared<std::atomic<bool>>(false);
    bool lost = false;  // the port was found missing while on
};

// Writes "MIDI out {name}: {error}" on standard error (control characters
// written as escapes, so an outside name cannot steer the terminal) and gives
// the status line's "MIDI out can't open “{name}”: it may be in use by another program.".
std::string cannot_send(std::string_view name, std::string_view error);

}  // namespace tarnvik::live
