#pragma once
// The output side of the live state: the player and how the sound leaves it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tarnvik/live/meters.hpp"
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
    Meters meters;                                         // levels, held peaks and limiter, as drawn
    std::uint32_t host_rate = 0;                           // the host's rate, Host mode only
    std::optional<std::string> host_label;                 // the host's name and rate, as the plug-in gave it
};

// What a restart of the player came to: success, with the reason the wanted
// output failed when another one runs instead; or why no output opened.
using Restarted = std::expected<std::optional<std::string>, std::string>;

}  // namespace tarnvik::live
