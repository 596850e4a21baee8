#pragma once
// The player of the live state and how it runs, shared by every side
// (`Context::output`); only the output side (output_side.hpp) replaces it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/player/messages.hpp"

namespace tarnvik::player {
class Player;
}

namespace tarnvik::live {

struct Output {
    std::unique_ptr<player::Player> player;                // the running player; owns the engines
    player::OutputMode mode = player::OutputMode::Shared;  // the mode that actually started
    double delay_s = 0.02;                                 // render-ahead, at least the mode's floor (0..2 s)
    double rate_hz = 48000.0;                              // the player's rate
    std::uint32_t host_rate = 0;                           // the host's rate, Host mode only
    bool muted = false;  // the Mute switch; the output side writes it, MIDI out reads it (the player stays silent while either holds)
};

// What a restart of the player came to: success, with the reason the wanted
// output failed when another one runs instead; or why no output opened.
using Restarted = std::expected<std::optional<std::string>, std::string>;

}  // namespace tarnvik::live
