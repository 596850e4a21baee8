#pragma once
// The road from a MIDI keyboard into the player: what one open input carries
// (all shared with the player) and what it does with each whole message.
//
//   message ─► touch (note-on velocity through the table) ─► thru lock
//     thru port, passing input: parse ─► key take (now + lead, per kind) ─► the bytes out of the port
//     thru port, not passing:   dropped
//     no thru port:             parse ─► key take and the player's events, all at one frame (now + lead)
//
// Runs on the input's delivery thread, which is not a real-time thread: it may
// allocate (the parsed kinds, the channel's nodes) and takes the thru lock
// only around parse, record and send.
#include <cstdint>
#include <memory>
#include <span>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/keytake.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/thru.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::player {

struct MidiRoad {
    Sender<TimedEvent> events;
    std::shared_ptr<touch::TouchTable> touch;
    std::shared_ptr<ThruPort> thru;
    std::shared_ptr<keytake::KeyTake> take;
    std::shared_ptr<const Clock> clock;
    std::uint64_t lead = 0;  // frames the render thread works ahead of what is heard

    // One whole message from the keyboard; failures to send are ignored.
    void take_message(std::span<const std::uint8_t> bytes) const;
};

}  // namespace tarnvik::player
