#pragma once
// The rate the output will run at, asked before the engines are built (their
// rate is fixed when they are made) and again when the player starts.
#include <cstdint>
#include <expected>
#include <string>

#include "tarnvik/player/messages.hpp"

namespace tarnvik::player {

// Shared: the system mixer's rate; Exclusive: the first rate the card behind
// the default output takes (its mixer's first, then 48000, 44100, 96000); Silent: 48000 without looking at any
// device; Host: the host's rate unchanged. Or a sentence for the user.
std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate);

}  // namespace tarnvik::player
