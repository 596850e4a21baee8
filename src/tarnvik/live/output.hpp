#pragma once
// The output side of the live state: how the sound leaves the player.
#include "tarnvik/player/messages.hpp"

namespace tarnvik::live {

struct Output {
    player::OutputMode mode = player::OutputMode::Shared;  // the mode that actually started
    double delay_s = 0.02;                                 // render-ahead, at least the mode's floor (0..2 s)
    double rate_hz = 48000.0;                              // the player's rate
};

}  // namespace tarnvik::live
