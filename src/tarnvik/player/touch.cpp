/*
 * Turns a touch curve into sent velocities and reads and writes its one-line text. Touch::curve
 * maps a touch in 0..1 through the chosen shape, out scales that between softest and loudest, and
 * TouchTable::fill stores out for every velocity in relaxed atomics so a note thread needs a
 * single lookup. note_on also packs the last shaped note into one word for readers.
 */
#include "tarnvik/player/touch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::touch {

namespace {

using tarnvik_core::numbers::clamp_number;

std::string_view lower_name(Shape shape) noexcept {
    constexpr std::array<std::string_view, 5> names{"linear", "light", "heavy", "fixed", "custom"};
    // The modulo keeps an out-of-range Shape value inside the array; such a value still gets one
    // of the five names, for example 7 gives "heavy".
    return names[static_cast<std::uint8_t>(shape) % names.size()];
}

// ASCII-only case folding, so from_text accepts "LINEAR", "Linear" or "linear" as the shape word.
bool same_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Splits on the six C whitespace characters; runs of blanks and leading or trailing blanks yield
// no empty words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A finite decimal number; the text is refused otherwise.
std::optional<double> finite_number(std::string_view word) {
    const std::optional<double> value = tarnvik_core::params::read_number(word);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// A velocity 1..127 written as an unsigned whole number 0..255 with an optional "+".
std::optional<std::uint8_t> velocity(std::string_view word) {
    if (word.starts_with('+')) word.remove_prefix(1);
    const std::optional<std::uint8_t> value = tarnvik_core::numbers::read_decimal<std::uint8_t>(word);
    // Anything that fails to read, or reads as 0 or above 127, refuses the whole text rather than
    // being clamped.
    if (!value || *value == 0 || *value > 127) return std::nullopt;
    return value;
}

// Maps 0 to 1 and anything above 127 to 127, so the bounds out uses are always valid velocities.
std::uint8_t velocity_bound(std::uint8_t v) noexcept { return v == 0 ? 1 : (v > 127 ? 127 : v); }

}  // namespace

std::optional<Shape> shape_named(std::string_view name) noexcept {
    for (const ShapeName& s : SHAPES) {
        if (s.name == name) return s.shape;
    }
    return std::nullopt;
}

double Touch::curve(double x) const noexcept {
    // Both the touch and the amount are clamped, with NaN falling to 0.
    x = clamp_number(x, 0.0, 1.0, 0.0);
    const double a = clamp_number(amount, 0.0, 1.0, 0.0);
    switch (shape) {
        case Shape::Linear: return x;
        // Light uses a power below 1, lifting soft touches: at amount 0.5, x = 0.25 gives 0.25^0.5
        // = 0.5, while Heavy gives 0.25^2 = 0.0625.
        case Shape::Light: return std::pow(x, std::exp2(-2.0 * a));
        case Shape::Heavy: return std::pow(x, std::exp2(2.0 * a));
        case Shape::Fixed: return 1.0;
        case Shape::Custom: break;
    }
    // Straight lines through (0, 0), (1/8, points[0]), ..., (1, points[7]);
    // x in (k/8, (k+1)/8] lies on segment k, and x = 0 on the first.
    const int k = x <= 0.0 ? 0 : std::min(7, static_cast<int>(std::ceil(x * 8.0)) - 1);
    // Example: x = 0.3 gives ceil(2.4) − 1 = 2, the line from point(1) at 2/8 to point(2) at 3/8;
    // with the default points that is 0.25 + 0.05 × 0.125 × 8 = 0.3. Index −1 stands for the
    // origin's 0.
    auto point = [this](int i) { return i < 0 ? 0.0 : clamp_number(points[static_cast<std::size_t>(i)], 0.0, 1.0, 0.0); };
    const double before = point(k - 1);
    const double value = before + (x - k / 8.0) * (point(k) - before) * 8.0;
    return clamp_number(value, 0.0, 1.0, 0.0);
}

std::array<double, 8> Touch::as_drawn() const noexcept {
    std::array<double, 8> out{};
    // Samples at the eight knot positions, so a Light or Heavy curve turned into Custom with these
    // points keeps its values at each k/8 and runs straight between them.
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = curve(static_cast<double>(k + 1) / 8.0);
    return out;
}

std::uint8_t Touch::out(std::uint8_t v) const noexcept {
    // Velocity 0 is a note-off and passes untouched.
    if (v == 0) return 0;
    v = v > 127 ? 127 : v;
    const double lo = velocity_bound(softest);
    const double hi = velocity_bound(loudest);
    // Played 1..127 maps onto x 0..1: v = 64 gives 63/126 = 0.5, and with Linear, softest 1 and
    // loudest 127, sent = round(1 + 126 × 0.5) = 64. A loudest below softest makes hi − lo
    // negative and turns the response over.
    const double c = curve(static_cast<double>(v - 1) / 126.0);
    // curve() is never NaN; a NaN here would still give lo.
    const double sent = clamp_number(std::round(lo + (hi - lo) * c), 1.0, 127.0, lo);
    return static_cast<std::uint8_t>(sent);
}

std::string Touch::text() const {
    return fmt::format("{} {:.3f} {} {} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f}{}", lower_name(shape),
                       amount, softest, loudest, points[0], points[1], points[2], points[3], points[4], points[5],
                       points[6], points[7], all ? " all" : "");
}

std::optional<Touch> Touch::from_text(std::string_view text) {
    const std::vector<std::string_view> w = words(text);
    // Fewer than twelve words refuses the text; words past the twelfth matter only for the "all"
    // check.
    if (w.size() < 12) return std::nullopt;
    Touch t;
    bool named = false;
    // The match is against the lowercase names, without case, so both the written form and the
    // display names read; the names differ, so at most one matches.
    for (const ShapeName& s : SHAPES) {
        if (same_ignoring_case(w[0], lower_name(s.shape))) {
            t.shape = s.shape;
            named = true;
        }
    }
    const std::optional<double> amount = finite_number(w[1]);
    const std::optional<std::uint8_t> softest = velocity(w[2]);
    const std::optional<std::uint8_t> loudest = velocity(w[3]);
    if (!named || !amount || !softest || !loudest) return std::nullopt;
    // A finite amount or point outside 0..1 is clamped, not refused: 2.5 reads as 1.
    t.amount = std::clamp(*amount, 0.0, 1.0);
    t.softest = *softest;
    t.loudest = *loudest;
    for (std::size_t k = 0; k < t.points.size(); ++k) {
        const std::optional<double> p = finite_number(w[4 + k]);
        if (!p) return std::nullopt;
        t.points[k] = std::clamp(*p, 0.0, 1.0);
    }
    // Only the exact lowercase word "all" as the thirteenth word sets it; anything else leaves the
    // curve for this keyboard's own notes.
    t.all = w.size() > 12 && w[12] == "all";
    return t;
}

void shape_render(const Touch& curve, std::span<tarnvik_core::midi::Event> events) noexcept {
    using tarnvik_core::midi::EventKind;
    // Render is neither Keyboard nor Host, so an offline song is shaped only when the curve's all
    // flag is set.
    if (!shapes(Road::Render, curve.all)) return;
    for (auto& event : events) {
        if (const auto* on = event.kind.get_if<EventKind::NoteOn>())
            event.kind = EventKind::NoteOn{on->key, curve.out(on->velocity)};
    }
}

TouchTable::TouchTable() noexcept {
    // Starts as the identity, so notes pass unchanged until the first fill; fill never writes
    // entry 0, which stays 0.
    for (std::size_t v = 0; v < table_.size(); ++v) table_[v].store(static_cast<std::uint8_t>(v), std::memory_order_relaxed);
}

void TouchTable::fill(const Touch& curve) noexcept {
    // Entries are separate relaxed atomics, so a reader during fill can see some old and some new
    // entries, each one a whole velocity.
    for (std::uint8_t v = 1; v <= 127; ++v) table_[v].store(curve.out(v), std::memory_order_relaxed);
    all_.store(curve.all, std::memory_order_relaxed);
}

std::uint8_t TouchTable::at(std::uint8_t v) const noexcept {
    return table_[v > 127 ? 127 : v].load(std::memory_order_relaxed);
}

std::uint8_t TouchTable::note_on(Road road, std::uint8_t v) noexcept {
    if (v == 0 || !shapes(road, all())) return v;
    // Masking keeps the index inside the table: 200 looks up entry 72.
    v &= 0x7F;
    const std::uint8_t sent = at(v);
    // Bits 16-31 count shaped notes and wrap to 0 after 65535; played 100 sent as 90 on the third
    // note packs as 0x0003645A.
    const std::uint32_t count = ((last_.load(std::memory_order_relaxed) >> 16) + 1) & 0xFFFFu;
    last_.store(sent | (static_cast<std::uint32_t>(v) << 8) | (count << 16), std::memory_order_relaxed);
    return sent;
}

}  // namespace tarnvik::touch
