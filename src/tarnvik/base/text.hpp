#pragma once
// base/: what every floor shares: text, UTF-8, the thread guard, the ring, saturating sums, option helpers.
//
// Texts the tool prints that hold outside text (file names, event-list lines,
// option values): control characters, direction controls and bytes that are
// not UTF-8 are written as escapes, so a name cannot steer the terminal nor
// show as another name.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnvik::base {

// Whether `c` turns the direction of the text around it (U+061C, U+200E,
// U+200F, U+202A–U+202E, U+2066–U+2069): a name that holds one may show as
// another ("…exe.pdf" for "…fdp.exe").
bool is_direction_control(char32_t c);

// The text with each control character (C0, DEL, C1) written as \t, \n, \r,
// \0 or \u{XX}, each direction control as \u{XXXX}, and each byte of a
// sequence that is not UTF-8 as \xXX (two lower-case hex digits: a byte, not a
// code point); every other character unchanged.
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
