#pragma once
// The MIDI side's records (midi_side.hpp): the keyboard listened to (or the
// name waited for), the thru port shared with the input's delivery thread,
// the touch curve of the connected keyboard, and the on-screen keys.
//
//   none ─ connect ─► connected ─ port gone ─► wanted ─ port back ─► connected
//   remembered input missing at start ─► wanted
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnvik/live/clock.hpp"
#include "tarnvik/player/midi_in.hpp"
#include "tarnvik/player/thru.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::live {

struct ConnectedInput {
    player::MidiConnection connection;  // releasing it closes the port
    std::string name;                   // the port's full name, as listed
};

struct MidiIn {
    std::optional<ConnectedInput> connected;
    std::optional<std::string> wanted;  // listened to as soon as a port of this name is there
    Instant check_at{};                 // the next look at the ports present
    // One for the live state's whole life; every input connection shares it.
    std::shared_ptr<player::ThruPort> thru = std::make_shared<player::ThruPort>();
    bool thru_on = false;
    touch::Touch touch;                 // the current curve
    std::string touch_input;            // the input whose curve `touch` is; empty: none connected
};

struct ScreenKeys {
    bool down = false;        // an on-screen key is held
    std::uint8_t key = 0;     // the held, or last held, key
    // Keys let go on the engine path, each with the frame its note-off is
    // heard; the keyboard drawing keeps them held until then.
    std::vector<std::pair<std::uint8_t, std::uint64_t>> released;

    // The keys let go whose note-off is heard after `frame`.
    std::vector<std::uint8_t> letting_go(std::uint64_t frame) const {
        std::vector<std::uint8_t> keys;
        for (const auto& [key, off_at] : released)
            if (off_at > frame) keys.push_back(key);
        return keys;
    }
};

}  // namespace tarnvik::live
