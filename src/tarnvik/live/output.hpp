#pragma once
// The output side of the live state: the player and how the sound leaves it.
#include <memory>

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
};

}  // namespace tarnvik::live
