#pragma once
// The text of a MIDI channel mask, as the slot boxes and the status line show it.
#include <cstdint>
#include <string>

namespace tarnvik::live {

// Bit n is MIDI channel n+1. Runs of three or more channels read "first-last",
// shorter runs give each number; the pieces are joined by ",":
// 0 → "", 0xFFFF → "1-16", channels 1-3, 5, 7-10 → "1-3,5,7-10".
std::string channels_label(std::uint16_t mask);

}  // namespace tarnvik::live
