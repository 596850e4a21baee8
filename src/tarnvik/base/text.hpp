#pragma once
// base/: what every floor shares: text, UTF-8, the thread guard, the ring, saturating sums, option helpers.
//
// Texts the tool prints that hold outside text (file names, event-list lines,
// option values): control characters are written as escapes, so a name cannot
// steer the terminal.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnvik::base {

// The text with each control character (C0, DEL, C1) written as \t, \n, \r,
// \0 or \u{XX}; every other byte unchanged.
std::string printable(std::string_view text);

// An outside name or line echoed back: `printable` of its first 200 characters,
// and "…" after them when it was longer, so a huge name cannot flood a message.
std::string echoed(std::string_view text);

// The text between double quotes with `"` and `\` escaped and control
// characters as in `printable`: "loud" is "\"loud\"".
std::string quoted(std::string_view text);

// Whether the texts are equal with A–Z and a–z taken as one (file extensions,
// type names); every other byte must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Whether JSON text nests arrays and objects more than `most` deep, counted
// outside strings. Checked before a file is parsed: a deep value costs the
// parser and the pretty writer memory with the square of its depth.
bool nests_deeper(std::span<const std::uint8_t> text, std::size_t most);

}  // namespace tarnvik::base
