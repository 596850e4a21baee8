// The shared sound options: their declaration to the command-line parser, and
// the steps from parsed options to a parameter set and an engine.
//
// Sections: [section] value checks · [section] declaration · [section] preset and adjustments ·
//           [section] engine
#include "tarnvik/sound_options.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/recipe.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/selections.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik {

using tarnvik_core::params::Params;

tarnvik_core::render::QualityLevel quality_level(Quality quality) noexcept {
    switch (quality) {
        case Quality::Draft: return tarnvik_core::render::QualityLevel::Draft;
        case Quality::Regular: return tarnvik_core::render::QualityLevel::Regular;
        case Quality::Final: break;
    }
    return tarnvik_core::render::QualityLevel::Final;
}

// [section] value checks

namespace {

constexpr std::string_view NOT_UTF8 = "invalid UTF-8 in the value";

CLI::Validator utf8_text() {
    return CLI::Validator(
        [](std::string& value) { return base::valid_utf8(value) ? std::string() : std::string(NOT_UTF8); }, "");
}

struct QualityName {
    std::string_view name;
    Quality quality;
};
constexpr std::array<QualityName, 3> QUALITY_NAMES{{
    {"draft", Quality::Draft},
    {"regular", Quality::Regular},
    {"final", Quality::Final},
}};

constexpr std::string_view QUALITY_VALUES =
    "[possible values: draft, regular (Regular quality: about a third of the time of final (high quality)), final]";

}  // namespace

// [section] declaration

void SoundArgs::augment_args(CLI::App& command, SoundArgs& into) {
    constexpr const char* group = "Sound";
    command.description("Sound selection shared by `render` and `play`");

    command
        .add_option("-p,--preset", into.preset,
                    fmt::format(R"(Built-in preset ("{}" is `default`))", product::get().start_preset_name))
        ->type_name("PRESET")
        ->default_str("default")
        ->transform(CLI::Validator(
            [](std::string& value) {
                if (!base::valid_utf8(value)) return std::string(NOT_UTF8);
                value = preset_id(value);
                return std::string();
            },
            ""))
        ->group(group);
    command
        .add_option_function<std::string>(
            "--preset-file", [&into](const std::string& path) { into.preset_file = std::filesystem::path(path); },
            R"(Preset file (JSON: {"base": "<preset>", "params": {"name": value, ...}}); applied after --preset (or the file's base) and before --set)")
        ->type_name("PRESET_FILE")
        ->group(group);
    command
        .add_option_function<std::string>(
            "--space", [&into](const std::string& name) { into.space = name; },
            fmt::format("A choice of the Space list (see `{} selections`): sets the reverb. Applied after the preset "
                        "and before --set",
                        tarnvik_core::params::tool_name()))
        ->type_name("SPACE")
        ->check(utf8_text())
        ->group(group);
    // One pair each time (several after one --set would swallow a following INPUT).
    command.add_option("--set", into.sets, "Override a preset parameter (key=value); repeatable")
        ->type_name("KEY=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->check(utf8_text())
        ->group(group);
    command
        .add_option("--curve", into.curves,
                    "A knob's curve along the keyboard: eight bars, on C1 to C8, each the knob's shift on the keys "
                    "there (no knob of the synthesizer takes one: kept for the command line's form)")
        ->type_name("KNOB=B1,...,B8")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->check(utf8_text())
        ->group(group);
    command
        .add_option_function<std::string>(
            "-q,--quality",
            [&into](const std::string& name) {
                for (const auto& known : QUALITY_NAMES)
                    if (known.name == name) into.quality = known.quality;
            },
            std::string(QUALITY_VALUES))
        ->type_name("QUALITY")
        ->default_str("final")
        ->check(CLI::Validator(
            [](const std::string& value) {
                if (!base::valid_utf8(value)) return std::string(NOT_UTF8);
                const bool known = std::any_of(QUALITY_NAMES.begin(), QUALITY_NAMES.end(),
                                               [&](const QualityName& q) { return q.name == value; });
                return known ? std::string() : std::string("--quality takes draft, regular or final");
            },
            ""))
        ->group(group);
    command
        .add_option_function<std::string>(
            "--seed",
            [&into](const std::string& value) { into.seed = *tarnvik_core::numbers::read_decimal<std::uint64_t>(value); },
            "Seed for randomized variation (tuning scatter, body modes)")
        ->type_name("SEED")
        ->default_str("1")
        ->check(CLI::Validator(
            [](const std::string& value) {
                if (tarnvik_core::numbers::read_decimal<std::uint64_t>(value)) return std::string();
                return std::string("--seed takes a whole number from 0 to 18446744073709551615");
            },
            ""))
        ->group(group);
    command
        .add_flag("-v,--verbose", into.verbose,
                  "Say more on standard error: ignored MIDI events, the band level's limiting, and the notes, "
                  "length, speed and peak of the render")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)  // given once, as every option
        ->group(group);
}

// [section] preset and adjustments

std::expected<std::optional<PresetLayers>, std::string> SoundArgs::chosen() const {
    const std::string wanted = plain(preset);
    const auto& table = built_ins();
    const auto built_in = std::find_if(table.begin(), table.end(),
                                       [&](const BuiltIn& entry) { return plain(entry.name) == wanted; });
    const bool found = built_in != table.end();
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
    return std::optional<PresetLayers>();
}

std::expected<void, std::string> SoundArgs::adjust(Params& params) const {
    if (space) {
        const auto& list = tarnvik_core::selections::SPACE;
        const auto* choice = list.find(*space);
        if (choice == nullptr) {
            std::string list_name(list.name);
            std::transform(list_name.begin(), list_name.end(), list_name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return std::unexpected(fmt::format("no {} called '{}' (see `{} selections`)", list_name, *space,
                                               tarnvik_core::params::tool_name()));
        }
        list.apply(*choice, params);
    }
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
    const EngineSpec recipe{.seed = seed, .dynamics = 0.0, .quality = quality_level(quality)};
    auto picked = chosen();
    if (!picked) return std::unexpected(std::move(picked.error()));
    if (!*picked || !picked->value().layered) return recipe.build(params, rate);

    std::vector<LayerPreset>& layers = picked->value().layers;
    for (auto& layer : layers)
        if (auto adjusted = adjust(layer.params); !adjusted) return std::unexpected(std::move(adjusted.error()));

    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(rate);
    std::uint8_t mask = 0;
    for (const auto& layer : layers) mask = static_cast<std::uint8_t>(mask | (1u << layer.slot));
    const auto room = std::find_if(layers.begin(), layers.end(), [](const LayerPreset& layer) { return layer.room; });
    mix->room_mask = mask;
    mix->room_slot = room != layers.end() ? room->slot : 0;
    for (const auto& layer : layers) {
        auto engine = recipe.build(layer.params, rate);
        if (!engine) return std::unexpected(std::move(engine.error()));
        mix->set(layer.slot, std::move(*engine),
                 {.level_db = layer.level_db, .delay_ms = layer.delay_ms, .channels = layer.channels, .octave = layer.octave});
    }
    return std::unique_ptr<tarnvik_core::stream::Engine>(std::move(mix));
}

}  // namespace tarnvik
