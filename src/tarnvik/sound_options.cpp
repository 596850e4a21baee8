// The shared sound options: the steps from parsed options to a parameter set
// and an engine (their declaration to the command-line parser is in
// sound_options_parser.hpp).
//
// Sections: [section] preset and adjustments · [section] engine
#include "tarnvik/sound_options.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/recipe.hpp"
#include "tarnvik_core/selections.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik {

using tarnvik_core::params::Params;

// Maps each enumerator to the level of the same position; Final falls through to the shared
// return, which also answers any value outside the three enumerators.
tarnvik_core::render::QualityLevel quality_level(Quality quality) noexcept {
    switch (quality) {
        case Quality::Draft: return tarnvik_core::render::QualityLevel::Draft;
        case Quality::Regular: return tarnvik_core::render::QualityLevel::Regular;
        case Quality::Final: break;
    }
    return tarnvik_core::render::QualityLevel::Final;
}

// [section] preset and adjustments

std::expected<std::optional<PresetLayers>, std::string> SoundArgs::chosen() const {
    // The typed id and each built-in's name are compared after `plain`, so a built-in is found by
    // any spelling that `plain` maps to the same text.
    const std::string wanted = plain(preset);
    const auto& table = built_ins();
    const auto built_in = std::find_if(table.begin(), table.end(),
                                       [&](const BuiltIn& entry) { return plain(entry.name) == wanted; });
    const bool found = built_in != table.end();
    // A preset file wins over a built-in; when --preset also names a built-in, the file is read on
    // the base "default" rather than on that name.
    if (preset_file) {
        auto read = load_preset_layers(*preset_file, found ? std::string_view("default") : std::string_view(preset));
        if (!read) return std::unexpected(std::move(read.error()));
        return std::optional<PresetLayers>(std::move(*read));
    }
    if (found) {
        auto read = preset_layers(built_in->json, built_in->name, "default");
        if (!read) return std::unexpected(std::move(read.error()));
        return std::optional<PresetLayers>(std::move(*read));
    }
    // No file and no matching built-in gives an empty optional, not an error, so `params` falls
    // back to `program_preset`.
    return std::optional<PresetLayers>();
}

std::expected<void, std::string> SoundArgs::adjust(Params& params) const {
    if (space) {
        const auto& list = tarnvik_core::selections::SPACE;
        const auto* choice = list.find(*space);
        if (choice == nullptr) {
            // The list's name is lowercased for the message byte by byte, passing `tolower` an
            // unsigned char value.
            std::string list_name(list.name);
            std::transform(list_name.begin(), list_name.end(), list_name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return std::unexpected(fmt::format("no {} called '{}' (see `{} selections`)", list_name, *space,
                                               tarnvik_core::params::tool_name()));
        }
        // The Space choice lands before any --set, so a --set on the same key always replaces it.
        list.apply(*choice, params);
    }
    // Stops at the first failing entry; the entries before it stay applied.
    for (const auto& set : sets)
        if (auto applied = params.apply_override(set); !applied) return applied;
    for (const auto& curve : curves)
        if (auto applied = params.apply_curve(curve); !applied) return applied;
    return {};
}

std::expected<Params, std::string> SoundArgs::params() const {
    auto picked = chosen();
    if (!picked) return std::unexpected(std::move(picked.error()));
    Params params;
    if (*picked) {
        // Only the first layer's parameters are kept; the other layers of a layered preset are
        // used only by `engine`.
        params = std::move(picked->value().layers.front().params);
    } else {
        auto named = program_preset(preset);
        if (!named) return std::unexpected(std::move(named.error()));
        params = std::move(*named);
    }
    if (auto adjusted = adjust(params); !adjusted) return std::unexpected(std::move(adjusted.error()));
    return params;
}

// [section] engine

std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> SoundArgs::engine(const Params& params,
                                                                                           double rate) const {
    // The dynamics override is always off here, and this one recipe builds the single engine and
    // every layer, so all of them share the seed and quality.
    const EngineSpec recipe{.seed = seed, .dynamics = 0.0, .quality = quality_level(quality)};
    // The preset is read again so that its layers are fresh copies that `adjust` can change below.
    auto picked = chosen();
    if (!picked) return std::unexpected(std::move(picked.error()));
    // With no preset or a non-layered one, the caller's `params` are built as given, with no
    // further adjusting.
    if (!*picked || !picked->value().layered) return recipe.build(params, rate);

    std::vector<LayerPreset>& layers = picked->value().layers;
    for (auto& layer : layers)
        if (auto adjusted = adjust(layer.params); !adjusted) return std::unexpected(std::move(adjusted.error()));

    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(rate);
    std::uint8_t mask = 0;
    // One bit per occupied slot: layers in slots 0 and 2 give 0b101 = 5. Only slots 0 to 7 show in
    // the byte.
    for (const auto& layer : layers) mask = static_cast<std::uint8_t>(mask | (1u << layer.slot));
    // The first layer flagged `room` picks the room slot; with none flagged, slot 0 is used.
    const auto room = std::find_if(layers.begin(), layers.end(), [](const LayerPreset& layer) { return layer.room; });
    mix->room_mask = mask;
    mix->room_slot = room != layers.end() ? room->slot : 0;
    for (const auto& layer : layers) {
        // The first layer whose build fails ends the call, and the partly filled mix is released.
        auto engine = recipe.build(layer.params, rate);
        if (!engine) return std::unexpected(std::move(engine.error()));
        mix->set(layer.slot, std::move(*engine),
                 {.level_db = layer.level_db, .delay_ms = layer.delay_ms, .channels = layer.channels, .octave = layer.octave});
    }
    return std::unique_ptr<tarnvik_core::stream::Engine>(std::move(mix));
}

}  // namespace tarnvik
