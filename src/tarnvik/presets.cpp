// The preset document reader, the program presets and the preset names.
//
// Sections: [section] one sound · [section] layers · [section] documents and files ·
//           [section] program presets and names · [section] writing
#include "tarnvik/presets.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarnvik/base/text.hpp"
#include "tarnvik/presets_json.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/selections.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik {

using nlohmann::json;
using tarnvik_core::params::Params;

namespace {

// Each curve in a document must come to exactly this many bars. Entries that are not numbers are
// dropped before counting, so eight numbers with a string among them still pass, and seven numbers
// are refused.
constexpr std::size_t CURVE_BARS = 8;

// The parse fault as the reader describes it, without its internal tag
// ("[json.exception.parse_error.101] "). A number past the float range
// ("1e400") is reported as an out-of-range fault rather than a parse error.
std::string parse_fault(const json::exception& error) {
    // Only a message that opens with '[' is trimmed, up to and through the first "] "; a message
    // without the tag is returned unchanged.
    std::string_view what = error.what();
    if (what.starts_with('[')) {
        if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

// A number written as a whole number (no fraction, no exponent).
bool whole_number(const json& value) { return value.is_number_integer(); }

// A whole number as a 64-bit signed value, saturating (unsigned values past the
// signed range can only be clamped down anyway).
int64_t whole_value(const json& value) {
    // The reader stores non-negative integers as unsigned. Above INT64_MAX, as with 2^64-1, the
    // value saturates to INT64_MAX, and the callers' clamps then bring it down (an octave of it
    // becomes 3).
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
}

// "A" to "D" as 0 to 3; none for anything else (lower case, longer, not a string).
std::optional<std::size_t> slot_letter(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    // "B" gives 1; "b" and "AB" give none.
    if (text.size() != 1 || text[0] < 'A' || text[0] > 'D') return std::nullopt;
    return static_cast<std::size_t>(text[0] - 'A');
}

// A number member of an object, or 0 when absent or not a number.
double number_or_zero(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// [section] one sound

std::expected<Params, std::string> preset_from_json(const json& document, std::string_view default_base) {
    // A "base" that is absent or not a string falls back to `default_base`. An unknown base fails
    // with the engine library's sentence made printable, before anything else is read.
    std::string_view base = default_base;
    if (document.is_object()) {
        if (const auto it = document.find("base"); it != document.end() && it->is_string())
            base = it->get_ref<const std::string&>();
    }
    auto made = tarnvik_core::params::preset(base);
    if (!made) return std::unexpected(base::printable(made.error()));
    Params params = std::move(*made);
    // A document that is an array, a number or null still yields the bare base sound, not an
    // error.
    if (!document.is_object()) return params;

    if (const auto curves = document.find("curves"); curves != document.end() && curves->is_object()) {
        for (const auto& [knob, value] : curves->items()) {
            std::vector<double> bars;
            // A knob whose curve is not an array collects no bars and so fails the count below.
            if (value.is_array()) {
                for (const auto& bar : value)
                    if (bar.is_number()) bars.push_back(bar.get<double>());
            }
            if (bars.size() != CURVE_BARS)
                return std::unexpected(fmt::format("preset file: the curve of '{}' must be {} numbers", base::echoed(knob), CURVE_BARS));
            tarnvik_core::params::Bars fixed{};
            std::copy(bars.begin(), bars.end(), fixed.begin());
            if (auto set = params.set_curve(knob, fixed); !set) return std::unexpected(base::printable(set.error()));
        }
    }

    if (const auto space = document.find("space"); space != document.end() && space->is_string()) {
        const auto& name = space->get_ref<const std::string&>();
        const auto* choice = tarnvik_core::selections::SPACE.find(name);
        if (choice == nullptr) return std::unexpected(fmt::format("preset file: no space called '{}'", base::echoed(name)));
        tarnvik_core::selections::SPACE.apply(*choice, params);
    }

    // "params" is optional, but when present it must be an object of numbers. The first bad entry
    // or unknown name refuses the whole document.
    if (const auto values = document.find("params"); values != document.end()) {
        if (!values->is_object()) return std::unexpected(std::string("preset file: 'params' must be an object"));
        for (const auto& [name, value] : values->items()) {
            if (!value.is_number()) return std::unexpected(fmt::format("preset file: '{}' must be a number", base::echoed(name)));
            if (auto set = params.set(name, value.get<double>()); !set) return std::unexpected(base::printable(set.error()));
        }
        // Documents saved before the reverb had room shapes name no character:
        // they keep the first generator they were voiced with.
        bool names_reverb = false;
        for (const auto& [key, value] : values->items())
            names_reverb = names_reverb || key.starts_with("reverb_") || key == "room_size" || key == "room";
        // A params object without "reverb_character" that has more than 40 entries, or names any
        // reverb or room key, gets it set to 0. For example, {"room_size": 0.5} is pinned to 0,
        // while {"volume": 0.5} keeps the base's value. Failing to set it is fatal, since the name
        // is the program's own and not the document's.
        if (!values->contains("reverb_character") && (values->size() > 40 || names_reverb)) {
            if (auto set = params.set("reverb_character", 0.0); !set) tarnvik_core::fatal(set.error());
        }
    }
    return params;
}

// [section] layers

namespace {

std::expected<LayerPreset, std::string> layer_from_json(const json& element, std::size_t position,
                                                        std::string_view default_base) {
    LayerPreset layer;
    // The slot defaults to the element's position, which the layer-count guard in read_layered
    // keeps at most 3. A "slot" that is not one of A to D keeps this default.
    layer.slot = std::min<std::size_t>(position, 3);
    if (element.is_object()) {
        if (const auto it = element.find("slot"); it != element.end()) {
            if (const auto slot = slot_letter(*it)) layer.slot = *slot;
        }
        // Entries that are not whole numbers, and numbers outside 1..16, are skipped. [1, 3] gives
        // mask 0b101, while [0, 17] or an empty list gives 0, which is read as every channel. The
        // writer's "all" is a string rather than an array, so it leaves the default 0xFFFF.
        if (const auto it = element.find("channels"); it != element.end() && it->is_array()) {
            uint16_t mask = 0;
            for (const auto& channel : *it) {
                if (!whole_number(channel)) continue;
                const int64_t n = whole_value(channel);
                if (n >= 1 && n <= 16) mask |= static_cast<uint16_t>(1u << (n - 1));
            }
            layer.channels = mask == 0 ? 0xFFFF : mask;
        }
        layer.level_db = static_cast<float>(std::clamp(number_or_zero(element, "level"), -40.0, 12.0));
        // Only a number written without a fraction counts: 2 is taken, 2.0 is ignored and the
        // octave stays 0, and 5 is clamped to 3.
        if (const auto it = element.find("octave"); it != element.end() && whole_number(*it))
            layer.octave = static_cast<int8_t>(std::clamp<int64_t>(whole_value(*it), -3, 3));
        layer.delay_ms = static_cast<float>(std::clamp(number_or_zero(element, "delay"), 0.0, 250.0));
    }
    // The same element also carries the layer's sound ("base", "curves", "space", "params"). An
    // element that is not an object gives default settings and the bare base.
    auto params = preset_from_json(element, default_base);
    if (!params) return std::unexpected(std::move(params.error()));
    layer.params = std::move(*params);
    return layer;
}

// Slots A to D: a document with more layers is refused before any of them is read.
constexpr std::size_t MOST_LAYERS = 4;

std::expected<PresetLayers, std::string> read_layered(const json& document, std::string_view source,
                                                      std::string_view named, std::string_view default_base) {
    // The caller has already found "layers" as an array. An empty list is reported under `source`
    // and too many layers under `named`, so a file's two messages differ in their lead.
    const json& list = document["layers"];
    if (list.empty()) return std::unexpected(fmt::format("{}: no layers in it", source));
    if (list.size() > MOST_LAYERS) return std::unexpected(fmt::format("{}: a preset has at most four layers", named));
    PresetLayers read{.layers = {}, .layered = true};
    read.layers.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto layer = layer_from_json(list[i], i, default_base);
        if (!layer) return std::unexpected(std::move(layer.error()));
        read.layers.push_back(std::move(*layer));
    }
    // The room goes to layer 0 unless "room" names a slot that some layer holds. With slots A and
    // C and room "C", index 1 gets it. The first layer with that slot wins, and exactly one layer
    // is marked.
    std::size_t room_layer = 0;
    if (const auto room = document.find("room"); room != document.end()) {
        if (const auto slot = slot_letter(*room)) {
            const auto found = std::find_if(read.layers.begin(), read.layers.end(),
                                            [&](const LayerPreset& layer) { return layer.slot == *slot; });
            if (found != read.layers.end()) room_layer = static_cast<std::size_t>(found - read.layers.begin());
        }
    }
    read.layers[room_layer].room = true;
    return read;
}

}  // namespace

// [section] documents and files

namespace {

// A document read; `named` leads the sentences that name the file itself.
std::expected<PresetLayers, std::string> read_document(std::string_view text, std::string_view source,
                                                       std::string_view named, std::string_view default_base) {
    json document;
    try {
        // A parse failure reads as "invalid {source}: {fault}", with the reader's tag trimmed.
        document = json::parse(text);
    } catch (const json::exception& error) {
        return std::unexpected(fmt::format("invalid {}: {}", source, parse_fault(error)));
    }
    // Only an object whose "layers" is an array takes the layered path. A "layers" member of any
    // other type is ignored, and the document is read as one sound.
    if (document.is_object()) {
        if (const auto layers = document.find("layers"); layers != document.end() && layers->is_array())
            return read_layered(document, source, named, default_base);
    }
    auto params = preset_from_json(document, default_base);
    if (!params) return std::unexpected(std::move(params.error()));
    // The single form becomes one layer with the default settings (slot A, all channels, level 0),
    // marked as the room.
    PresetLayers read{.layers = {}, .layered = false};
    read.layers.push_back(LayerPreset{.params = std::move(*params), .room = true});
    return read;
}

}  // namespace

std::expected<PresetLayers, std::string> preset_layers(std::string_view text, std::string_view source,
                                                       std::string_view default_base) {
    // The source leads both kinds of message here, so an over-long list reads "{source}: a preset
    // has at most four layers".
    return read_document(text, source, source, default_base);
}

std::expected<PresetLayers, std::string> load_preset_layers(const std::filesystem::path& path,
                                                            std::string_view default_base) {
    // Messages about the file as a whole lead with the shown path alone; the others lead with
    // "preset file {path}".
    const std::string shown = base::echoed(tarnvik_core::audio::path_text(path));
    auto bytes = tarnvik_core::audio::read_whole(path, MAX_PRESET_FILE_BYTES);
    if (!bytes) return std::unexpected(fmt::format("cannot read preset file {}: {}", shown, bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return read_document(text, fmt::format("preset file {}", shown), shown, default_base);
}

// [section] program presets and names

std::expected<Params, std::string> program_preset(std::string_view name) {
    // Every name but "default" goes to the engine library's lookup, whose result is passed on
    // unchanged.
    if (name != "default") return tarnvik_core::params::preset(name);
    json document;
    try {
        // The starting sound is the program's own text, so a fault in it is fatal rather than a
        // refusal. It is read in the single form only, with base "default".
        document = json::parse(product::get().start_preset_json);
    } catch (const json::parse_error& error) {
        tarnvik_core::fatal(fmt::format("the starting sound's file: {}", parse_fault(error)));
    }
    auto params = preset_from_json(document, "default");
    if (!params) tarnvik_core::fatal(fmt::format("the starting sound: {}", params.error()));
    return params;
}

std::string preset_id(std::string_view name) {
    // Names are compared in loose form, so a name that differs from the starting preset's only in
    // case, spaces or punctuation still maps to "default".
    if (plain(name) == plain(product::get().start_preset_name)) return "default";
    return std::string(name);
}

std::string shown_name(std::string_view id) {
    // Unlike `preset_id`, only the exact id matches here: "Default" is returned as it is.
    if (id == "default") return std::string(product::get().start_preset_name);
    return std::string(id);
}

std::string plain(std::string_view text) { return tarnvik_core::selections::plain(text); }

// [section] writing

json layer_json(std::size_t slot, const tarnvik_core::stream::layers::LayerSettings& settings, const Params& params) {
    // nlohmann's default object type keeps its keys sorted, so the insertion order below does not
    // decide the written order.
    if (slot > 3) tarnvik_core::fatal(fmt::format("layer_json: slot {} is not one of A to D", slot));
    json layer = json::object();
    layer["base"] = "default";
    // Exactly 0xFFFF writes "all". Any other mask lists its set bits counting from 1, so 0x0005
    // becomes [1, 3], and a zero mask writes an empty list.
    if (settings.channels == 0xFFFF) {
        layer["channels"] = "all";
    } else {
        json channels = json::array();
        for (unsigned n = 0; n < 16; ++n)
            if (settings.channels & (1u << n)) channels.push_back(n + 1);
        layer["channels"] = std::move(channels);
    }
    layer["delay"] = static_cast<double>(settings.delay_ms);
    layer["level"] = static_cast<double>(settings.level_db);
    layer["octave"] = static_cast<int>(settings.octave);
    json values = json::object();
    for (const auto& [name, value] : params.iter()) values[std::string(name)] = std::isfinite(value) ? json(value) : json(nullptr);
    layer["params"] = std::move(values);
    layer["slot"] = std::string(1, static_cast<char>('A' + slot));
    with_curves(layer, params.curves);
    return layer;
}

json preset_document(const std::vector<LayerPreset>& layers, std::size_t room_slot, bool layered) {
    json document = json::object();
    document["base"] = "default";
    if (!layered) {
        if (layers.empty()) tarnvik_core::fatal("preset_document: a single sound needs its layer");
        // The params and curves of one layer object are exactly a single preset's.
        json layer = layer_json(layers.front().slot, {}, layers.front().params);
        document["params"] = std::move(layer["params"]);
        if (layer.contains("curves")) document["curves"] = std::move(layer["curves"]);
        return document;
    }
    json list = json::array();
    for (const LayerPreset& layer : layers) {
        const tarnvik_core::stream::layers::LayerSettings settings{layer.level_db, layer.delay_ms, layer.channels,
                                                                   layer.octave};
        list.push_back(layer_json(layer.slot, settings, layer.params));
    }
    document["layers"] = std::move(list);
    document["room"] = std::string(1, static_cast<char>('A' + room_slot));
    return document;
}

void with_curves(json& document, const std::vector<tarnvik_core::params::Curve>& curves) {
    if (curves.empty()) return;
    json object = json::object();
    for (const auto& curve : curves) {
        json bars = json::array();
        for (const double bar : curve.bars) bars.push_back(std::isfinite(bar) ? json(bar) : json(nullptr));
        // Each curve's `row` indexes SPECS to pick the knob name it is written under.
        object[std::string(tarnvik_core::params::SPECS[curve.row].name)] = std::move(bars);
    }
    document["curves"] = std::move(object);
}

}  // namespace tarnvik
