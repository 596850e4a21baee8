// Feeds any text to the preset-document reader. A document is either refused
// with one sentence or read into one to four layers whose settings and
// parameters all lie within their ranges, with exactly one layer holding the room.
#include "tarnvik/presets.hpp"
#include "require.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = tarnvik::preset_layers(text, "preset file fuzz.json", "default");
    if (!read) {
        require(!read.error().empty(), "a refusal says why");
        return 0;
    }
    require(!read->layers.empty(), "a document reads as at least one layer");
    require(read->layered || read->layers.size() == 1, "the single form is one layer");
    require(read->layers.size() <= 4, "a document holds at most four layers");
    std::size_t rooms = 0;
    for (const tarnvik::LayerPreset& layer : read->layers) {
        rooms += layer.room;
        require(layer.slot < 4, "slots are A to D");
        require(layer.level_db >= -40.0f && layer.level_db <= 12.0f, "levels are -40..12 dB");
        require(layer.delay_ms >= 0.0f && layer.delay_ms <= 250.0f, "delays are 0..250 ms");
        require(layer.octave >= -3 && layer.octave <= 3, "octaves are -3..3");
        require(layer.channels != 0, "a layer hears some channel");
        const auto& values = layer.params.values;
        require(values.size() == tarnvik_core::params::ROW_COUNT, "every parameter has a value");
        for (std::size_t row = 0; row < values.size(); ++row) {
            const auto& spec = tarnvik_core::params::SPECS[row];
            require(std::isfinite(values[row]) && values[row] >= spec.min && values[row] <= spec.max,
                    "every parameter lies within its range");
        }
    }
    require(rooms == 1, "exactly one layer holds the room");
    return 0;
}
