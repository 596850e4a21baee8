// Feeds any text to the touch-curve reader (a curve kept in the settings
// file). A curve read keeps its ranges, writes back to a text that reads back
// to the same curve, and gives velocities 1..127 for every played velocity.
#include "tarnvik/player/touch.hpp"
#include "require.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto touch = tarnvik::touch::Touch::from_text(text);
    if (!touch) return 0;
    require(touch->amount >= 0.0 && touch->amount <= 1.0, "the amount is 0..1");
    require(touch->softest >= 1 && touch->softest <= 127 && touch->loudest >= 1 && touch->loudest <= 127,
            "the ends are velocities 1..127");
    for (double point : touch->points) require(point >= 0.0 && point <= 1.0, "custom points are 0..1");
    for (int k = 0; k <= 16; ++k) {
        const double y = touch->curve(k / 16.0);
        require(std::isfinite(y) && y >= 0.0 && y <= 1.0, "the curve gives 0..1");
    }
    require(touch->out(0) == 0, "velocity 0 stays 0");
    for (int v = 1; v <= 255; ++v) {
        const std::uint8_t out = touch->out(static_cast<std::uint8_t>(v));
        require(out >= 1 && out <= 127, "a played velocity gives 1..127");
    }
    const auto again = tarnvik::touch::Touch::from_text(touch->text());
    require(again.has_value(), "a curve's text reads back");
    require(again->text() == touch->text(), "a curve's text reads back to the same text");
    return 0;
}
