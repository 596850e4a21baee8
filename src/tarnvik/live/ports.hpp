#pragma once
// The MIDI input and OSC side of the live state: the ports the user chose, as
// far as the start knows them (MIDI out keeps its own, midi_out.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/live/clock.hpp"
#include "tarnvik/osc/service.hpp"

namespace tarnvik::live {

struct Ports {
    std::optional<std::string> kept_midi_in;  // the input chosen in an earlier run
    std::uint16_t osc_port = 0;               // 0: no OSC listener
    std::unique_ptr<osc::OscIn> osc;          // the running OSC service
    std::optional<Instant> osc_retry;         // when to try the OSC port again; set after a failure
};

// "OSC is listening on port {}, where Scribbane plays."
std::string osc_listening_text(std::uint16_t port);

}  // namespace tarnvik::live
