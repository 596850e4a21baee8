/*
 * Prints floating-point values in fixed notation with the fewest digits that read back equal;
 * `text` and `text_point` for both widths share one template, and `refused_text` shortens long
 * output for out-of-range values.
 */
#include "tarnvik_core/numbers.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tarnvik_core::numbers {
namespace {

template <std::floating_point Float>
std::string shortest_fixed(Float value, bool keep_point) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest text that reads back
    // equal; the largest double has 309 digits before the point.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // A failed conversion gives empty text.
    std::string out(buffer, error == std::errc{} ? end : buffer);
    // Whole values gain ".0": 3 prints "3.0", while 2.5 stays "2.5".
    if (keep_point && out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

std::string text(double value) { return shortest_fixed(value, false); }
std::string text(float value) { return shortest_fixed(value, false); }
std::string text_point(double value) { return shortest_fixed(value, true); }
std::string text_point(float value) { return shortest_fixed(value, true); }

std::string refused_text(double value, double least, double most) {
    constexpr std::size_t MOST_CHARACTERS = 16;
    std::string shown = text(value);
    if (shown.size() <= MOST_CHARACTERS) return shown;
    // Only text over 16 characters is replaced: 1e20 prints 21 digits, so with most 100 it gives
    // "more than 100".
    if (value > most) return "more than " + text(most);
    if (value < least) return "less than " + text(least);
    return shown;
}

}  // namespace tarnvik_core::numbers
