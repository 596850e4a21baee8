#pragma once
// A time typed by a person: seconds ("35.8") or minutes and seconds ("0:35.8").
#include <optional>
#include <string_view>

namespace tarnvik::midiout {

// Seconds, or none when the text is not a time. With a colon, the parts before
// and after the last one are minutes and seconds, each trimmed of blanks and
// read as a decimal number (sign, digits with an optional fraction, an optional
// exponent); without one, the whole trimmed text is seconds. Values are not
// range-checked: "1:75" is 135 and "-1" is -1; but a time is always finite,
// so minutes beyond what seconds can count ("1e307:0") are no time.
std::optional<double> parse_time(std::string_view text) noexcept;

}  // namespace tarnvik::midiout
