// Feeds any bytes as the time text of `send --from` and `compare --origin`.
// A time read is a finite number of seconds, the same every time; a text
// without a colon is its own trimmed decimal number; with colons, the parts
// around the last one are minutes and seconds (the seconds' part read alone
// gives the same seconds); "inf", "nan" and hexadecimal forms are never times.
#include "require.hpp"
#include "tarnvik/midiout/time.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::require;
using tarnvik::midiout::parse_time;

bool holds_letters_of_a_non_number(std::string_view text) {
    for (const char c : text)
        if (c == 'n' || c == 'N' || c == 'x' || c == 'X' || c == 'i' || c == 'I') return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seconds = parse_time(text);
    require(parse_time(text) == seconds, "the same text reads the same way");
    if (!seconds) return 0;
    require(std::isfinite(*seconds), "a time is a finite number of seconds");
    require(!holds_letters_of_a_non_number(text), "inf, nan and hexadecimal forms are no times");
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return 0;
    const auto minutes = parse_time(text.substr(0, colon));
    const auto rest = parse_time(text.substr(colon + 1));
    require(minutes && rest && text.substr(0, colon).find(':') == std::string_view::npos,
            "minutes and seconds are each a time of their own, the minutes without a colon");
    require(*seconds == *minutes * 60.0 + *rest, "minutes count sixty seconds each");
    return 0;
}
