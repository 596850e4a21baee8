#include "tarnvik/midiout/sink.hpp"

namespace tarnvik::midiout {

bool Shaped::send(const Bytes& message) {
    Bytes out = message;
    if ((out[0] & 0xF0) == 0x90 && out[2] != 0 && touch_->all()) out[2] = touch_->shape(out[2] & 0x7F);
    return port_->send_raw(out);
}

}  // namespace tarnvik::midiout
