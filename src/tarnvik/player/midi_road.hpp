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
//
// The road keeps what the keyboard holds down (keys, and the pedals that keep
// notes sounding), so that closing the input can let go of exactly those
// through the same road: the input's own note-offs and pedal releases, never
// another source's notes.
#include <array>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <memory>
#include <span>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/keytake.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/thru.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::player {

// What one keyboard holds down through its road. The delivery thread writes;
// the closer reads after the port closed (the lock is never contended then).
struct HeldKeys {
    std::mutex mutex;
    std::array<std::bitset<128>, 16> keys;  // per MIDI channel
    std::array<bool, 16> sustain{};         // the pedals that hold notes: 64 and 66
    std::array<bool, 16> sostenuto{};

    // Follows one parsed message of `channel`.
    void follow(std::uint8_t channel, const tarnvik_core::midi::EventKind& kind);
};

struct MidiRoad {
    Sender<TimedEvent> events;
    std::shared_ptr<touch::TouchTable> touch;
    std::shared_ptr<ThruPort> thru;
    std::shared_ptr<keytake::KeyTake> take;
    std::shared_ptr<const Clock> clock;
    std::uint64_t lead = 0;  // frames the render thread works ahead of what is heard
    std::shared_ptr<HeldKeys> held;  // none: nothing followed, nothing released

    // One whole message from the keyboard; failures to send are ignored.
    void take_message(std::span<const std::uint8_t> bytes) const;
    // Lets go of what the keyboard holds: a note-off for each key down and the
    // sustain and sostenuto pedals up where they are down, as messages of its
    // own through the road (to the player, or the thru port it plays).
    void release_held() const;
};

}  // namespace tarnvik::player
