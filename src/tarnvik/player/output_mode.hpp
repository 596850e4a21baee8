#pragma once
// How the player's sound leaves it: through the system's mixer, the device
// alone, nowhere, or into a host's buffers. Apart from the player's messages
// so that what only names a mode (the live state's view) needs nothing else.
#include <array>
#include <cstdint>
#include <string_view>

namespace tarnvik::player {

enum class OutputMode : std::uint8_t { Shared = 0, Exclusive = 1, Silent = 2, Host = 3 };

// The mode's name as the window shows it.
constexpr std::string_view output_mode_name(OutputMode mode) noexcept {
    constexpr std::array<std::string_view, 4> names{"Shared", "Exclusive", "Silent", "Host"};
    return names[static_cast<std::uint8_t>(mode) & 3u];
}

}  // namespace tarnvik::player
