// Feeds any bytes to the plug-in's state text reader as setState sees them:
// the check, then the four keys besides the layers and the kept controllers'
// values. A text is either refused with one sentence or read into one to four
// layers; every key's value lies in its range whatever the text, and reading
// it twice gives the same values.
#include "tarnvik/plugin.hpp"
#include "require.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto layers = tarnvik::plugin::piano_layers(text);
    const auto checked = tarnvik::plugin::check(text);
    require(checked.has_value() == layers.has_value(), "the check is the reading of the layers");
    if (layers) {
        require(!layers->layers.empty() && layers->layers.size() <= 4, "a text holds one to four layers");
    } else {
        require(!layers.error().empty() && layers.error() == checked.error(), "a refusal says why, once");
    }
    const tarnvik::plugin::PianoKeys keys = tarnvik::plugin::piano_keys(text);
    require(std::isfinite(keys.volume_db) && std::abs(keys.volume_db) <= 18.0, "the volume is -18..18 dB");
    require(keys.dynamics_db == 0.0 || (keys.dynamics_db >= 6.0 && keys.dynamics_db <= 60.0),
            "the dynamic range is 0 or 6..60 dB");
    require(keys.sliders >= 1 && keys.sliders <= 3, "the sliders view is 1..3");
    const tarnvik::touch::Touch& touch = keys.touch;
    require(touch.amount >= 0.0 && touch.amount <= 1.0, "the curve's amount is 0..1");
    require(touch.softest >= 1 && touch.softest <= 127 && touch.loudest >= 1 && touch.loudest <= 127,
            "the curve's velocities are 1..127");
    for (const double point : touch.points) require(point >= 0.0 && point <= 1.0, "the curve's points are 0..1");
    const tarnvik::plugin::PianoKeys again = tarnvik::plugin::piano_keys(text);
    require(again.volume_db == keys.volume_db && again.dynamics_db == keys.dynamics_db &&
                again.sliders == keys.sliders && again.touch == keys.touch,
            "the keys are a function of the text");
    constexpr std::string_view titles[] = {"Mod wheel", "Expression", "Brightness"};
    const auto controls = tarnvik::plugin::kept_controls(text, titles);
    require(controls.size() == std::size(titles), "a value or none for each title");
    for (const auto& value : controls) require(!value || (*value >= 0.0 && *value <= 1.0), "a kept value is 0..1");
    return 0;
}
