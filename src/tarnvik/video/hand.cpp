// Words of a video request that name a colour.
#include "tarnvik/video/hand.hpp"

#include <array>
#include <charconv>
#include <cstddef>

namespace tarnvik::video::hand {

std::optional<text::Rgb> hex_colour(std::string_view word) {
    if (word.size() != 7 || word.front() != '#') return std::nullopt;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Two digits of an unsigned byte: from_chars takes no sign and no "0x".
        const char* first = word.data() + 1 + 2 * i;
        const auto [stop, error] = std::from_chars(first, first + 2, channels[i], 16);
        if (error != std::errc() || stop != first + 2) return std::nullopt;
    }
    return text::Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace tarnvik::video::hand
