#pragma once
// MIDI thru: the output port that what comes in on MIDI input is passed to,
// shared behind one lock by the live state, the input's delivery thread and
// the take replay. The delivery thread holds the lock across one whole message
// (parse, record, send), so switching thru never splits a message.
#include <memory>

#include "tarnvik/player/out_port.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::player {

struct ThruPort {
    tarnvik_core::realtime::Mutex mutex;     // guards the two fields below
    std::unique_ptr<Port> port;              // empty while thru is off
    bool pass_input = false;                 // false when the thru port is the keyboard itself
};

}  // namespace tarnvik::player
