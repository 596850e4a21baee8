#pragma once
// Number texts and safe conversions shared by every module.
//
// Texts: the shortest decimal that reads back to the same value, never with an
// exponent; "inf", "-inf" and "NaN" for the values that are not finite. Whole
// numbers are written either bare ("3") or with a point ("3.0"), as each text
// format asks.
//
// Reading: `read_decimal` takes whole numbers strictly, as typed by people and
// scripts: plain decimal digits, a leading "-" only for signed types.
//
// Conversions: a C++ cast of NaN or of an out-of-range float to an integer is
// undefined, so every float-to-integer conversion goes through `saturate` (NaN
// gives 0, out-of-range values give the nearest end) or `round_saturate`
// (std::round, halves away from zero, then saturate) or `round_even_saturate`
// (halves to even).
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik_core::numbers {

// "3", "0.1", "-2.5", "100000000000000000000", "inf", "-inf", "NaN".
std::string text(double value);
std::string text(float value);

// As `text`, but whole finite numbers keep a point: "3.0", "-0.0", "1e20" is
// "100000000000000000000.0".
std::string text_point(double value);
std::string text_point(float value);

// A value a sentence refuses for lying outside [least, most]: its `text` when
// that is short ("99", "-40.5", "inf", "NaN"), else the bound it passes ("more
// than 30", "less than -40"), so that a number of hundreds of digits never
// fills the sentence.
std::string refused_text(double value, double least, double most);

// The whole number `text` spells in decimal digits ("00012" is 12), with a
// leading "-" for signed types ("-0" is 0); none for anything else: blanks,
// "+", hex or octal forms, a point, an empty text, or a value outside the type.
template <std::integral Int>
std::optional<Int> read_decimal(std::string_view text) noexcept {
    Int value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Truncates toward zero; NaN gives 0; values beyond the type's range give its ends.
template <std::integral Int, std::floating_point Float>
constexpr Int saturate(Float value) noexcept {
    if (value != value) return 0;
    // The type's ends as floats: the low end is exact (a power of two or 0);
    // the high end of 64-bit types rounds up to 2^63 or 2^64, hence ">=".
    constexpr Float lo = static_cast<Float>(std::numeric_limits<Int>::min());
    constexpr Float hi = static_cast<Float>(std::numeric_limits<Int>::max());
    if (value <= lo) return std::numeric_limits<Int>::min();
    if (value >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// Rounds to nearest, halves away from zero, then saturates.
template <std::integral Int, std::floating_point Float>
Int round_saturate(Float value) noexcept {
    return saturate<Int>(std::round(value));
}

// Rounds to nearest, halves to the even neighbour (2.5 gives 2, 3.5 gives 4),
// whatever the floating-point rounding mode, then saturates. Pixel coordinates
// round this way.
template <std::integral Int, std::floating_point Float>
Int round_even_saturate(Float value) noexcept {
    Float nearest = std::round(value);  // halves away from zero
    if (std::fabs(nearest - value) == Float(0.5)) nearest = Float(2) * std::round(value / Float(2));
    return saturate<Int>(nearest);
}

// Minimum and maximum that pass over NaN: the other value wins; NaN only when
// both are NaN.
template <std::floating_point Float>
constexpr Float min_number(Float a, Float b) noexcept {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}
template <std::floating_point Float>
constexpr Float max_number(Float a, Float b) noexcept {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? b : a;
}

// Clamps into [lo, hi]; NaN gives `if_nan`.
template <std::floating_point Float>
constexpr Float clamp_number(Float value, Float lo, Float hi, Float if_nan) noexcept {
    if (value != value) return if_nan;
    return value < lo ? lo : (hi < value ? hi : value);
}

}  // namespace tarnvik_core::numbers
