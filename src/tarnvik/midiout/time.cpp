#include "tarnvik/midiout/time.hpp"

#include <charconv>
#include <cmath>

namespace tarnvik::midiout {
namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number in the usual syntax; "inf", "nan" and hexadecimal forms,
// which the library reader would also take, are not times.
std::optional<double> read_number(std::string_view text) noexcept {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    std::size_t i = 0;
    bool digits = false;
    while (i < rest.size() && is_digit(rest[i])) ++i, digits = true;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) ++i, digits = true;
    }
    if (!digits) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        const std::size_t first = i;
        while (i < rest.size() && is_digit(rest[i])) ++i;
        if (i == first) return std::nullopt;
    }
    if (i != rest.size()) return std::nullopt;
    // from_chars takes no "+" sign.
    std::string_view body = text.front() == '+' ? text.substr(1) : text;
    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A number beyond the floats' range ("1e400") is no time either.
    if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parse_time(std::string_view text) noexcept {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return read_number(trimmed(text));
    const auto minutes = read_number(trimmed(text.substr(0, colon)));
    const auto seconds = read_number(trimmed(text.substr(colon + 1)));
    if (!minutes || !seconds) return std::nullopt;
    // Each part is finite; their sum may not be ("1e307:0"): that is no time either.
    const double total = *minutes * 60.0 + *seconds;
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

}  // namespace tarnvik::midiout
