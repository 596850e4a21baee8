#pragma once
// The JSON side of preset documents: reading one sound from a parsed document,
// and writing a whole document, one layer object and the curves. Kept apart from presets.hpp so
// that only the few files that build documents see the JSON type.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarnvik/presets.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik_core::stream::layers {
struct LayerSettings;
}

namespace tarnvik {

// One sound (a single-form document, or one element of "layers"): the base
// ("base" when it is a string, else `default_base`; only "default" exists), then
// "curves", then the "space" choice, then "params", each applied in key order,
// so explicit parameters override what the Space choice set. A document that is
// not an object gives the base.
std::expected<tarnvik_core::params::Params, std::string> preset_from_json(const nlohmann::json& document,
                                                                          std::string_view default_base);

// One layer object for slot 0..3 (A to D): "base" "default", "channels" ("all"
// or the channel numbers), "curves" when there are any, "delay", "level",
// "octave", "params" (every row; a value that is not finite as null) and "slot".
nlohmann::json layer_json(std::size_t slot, const tarnvik_core::stream::layers::LayerSettings& settings,
                          const tarnvik_core::params::Params& params);

// A whole document of `layers` (in slot order, each with its slot and settings),
// the reader's counterpart: with `layered` false the single form, the first
// layer's sound alone ("base", "curves" when there are any, "params"); else
// "base", a "layers" list of `layer_json` objects and "room", the letter of
// `room_slot`. The layered form serves one layer as well (the plug-in's state).
nlohmann::json preset_document(const std::vector<LayerPreset>& layers, std::size_t room_slot, bool layered);

// Sets the document's "curves" to the set's curves when it has any (the later of
// two curves of one knob wins); leaves it untouched when it has none.
void with_curves(nlohmann::json& document, const std::vector<tarnvik_core::params::Curve>& curves);

}  // namespace tarnvik
