#pragma once
// A MIDI output port as MIDI out, thru and take replays send through it.
#include <cstdint>
#include <span>

namespace tarnvik::player {

class Port {
public:
    virtual ~Port() = default;
    // True when the port took the message; any length, from any thread.
    virtual bool send_raw(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace tarnvik::player
