/*
 * Sends a copy of each message, with a note-on's velocity first passed through the touch table.
 */
#include "tarnvik/midiout/sink.hpp"

namespace tarnvik::midiout {

bool Shaped::send(const Bytes& message) {
    Bytes out = message;
    if ((out[0] & 0xF0) == 0x90) out[2] = touch_->note_on(touch::Road::MidiOut, out[2]);
    return port_->send_raw(out);
}

}  // namespace tarnvik::midiout
