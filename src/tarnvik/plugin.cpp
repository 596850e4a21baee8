#include "tarnvik/plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>

#include "tarnvik/base/text.hpp"

namespace tarnvik::plugin {

using nlohmann::json;

namespace {

// Whether the JSON text's top level is an object: its first byte after the
// blanks JSON allows (and a byte-order mark, which the reader skips) opens one.
bool piano_is_object(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && text[first] == '{';
}

// A finite number under `key`, if the object has one.
std::optional<double> piano_number(const json& document, const char* key) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::expected<PresetLayers, std::string> piano_layers(std::string_view text) {
    // Looked at before the reader parses anything: a hostile text need not be parsed to be refused.
    if (!piano_is_object(text)) return std::unexpected(fmt::format("{}: not a JSON object", PIANO_SOURCE));
    // The reader builds every level it parses: a text nested millions deep held
    // the host's thread for seconds and hundreds of megabytes before it failed.
    if (base::nests_deeper(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), MOST_PIANO_DEPTH))
        return std::unexpected(
            fmt::format("invalid {}: it nests values more than {} deep", PIANO_SOURCE, MOST_PIANO_DEPTH));
    return preset_layers(text, PIANO_SOURCE, "default");
}

std::expected<void, std::string> check(std::string_view text) {
    auto read = piano_layers(text);
    if (!read) return std::unexpected(std::move(read.error()));
    return {};
}

PianoKeys piano_keys(std::string_view text) {
    PianoKeys keys;
    if (!piano_is_object(text)) return keys;
    json document;
    try {
        // Only the top level's values are kept: what nests deeper (the layers,
        // a hostile value under some other key) is parsed past, never built.
        document = json::parse(text, [](int depth, json::parse_event_t, json&) { return depth < 2; });
    } catch (const json::exception&) {
        return keys;
    }
    if (!document.is_object()) return keys;
    if (const auto volume = piano_number(document, "volume")) keys.volume_db = std::clamp(*volume, -VOLUME_MOST_DB, VOLUME_MOST_DB);
    if (const auto dynamics = piano_number(document, "dynamics")) {
        keys.dynamics_db = *dynamics <= 0.0 ? 0.0 : std::clamp(*dynamics, DYNAMICS_LEAST_DB, DYNAMICS_MOST_DB);
    }
    if (const auto touch = document.find("touch"); touch != document.end() && touch->is_string()) {
        if (auto curve = touch::Touch::from_text(touch->get_ref<const std::string&>())) keys.touch = *curve;
    }
    if (const auto sliders = piano_number(document, "sliders");
        sliders && *sliders >= 1.0 && *sliders <= 3.0 && std::trunc(*sliders) == *sliders) {
        keys.sliders = static_cast<std::uint8_t>(*sliders);
    }
    return keys;
}

std::string with_controls(std::string_view text, std::span<const KeptControl> controls) {
    if (controls.empty()) return std::string(text);
    json document = json::parse(text);
    json kept = json::object();
    for (const KeptControl& control : controls) kept[std::string(control.title)] = control.value;
    document[std::string(CONTROLS_KEY)] = std::move(kept);
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::optional<double>> kept_controls(std::string_view text, std::span<const std::string_view> titles) {
    std::vector<std::optional<double>> values(titles.size());
    if (!piano_is_object(text)) return values;
    json document;
    try {
        // The top level's values and the plain values one level down are
        // kept; whatever nests deeper (the layers, a hostile value) is parsed
        // past, never built.
        document = json::parse(text, [](int depth, json::parse_event_t event, json&) {
            return depth < 2 || (depth == 2 && event != json::parse_event_t::object_start &&
                                 event != json::parse_event_t::array_start);
        });
    } catch (const json::exception&) {
        return values;
    }
    if (!document.is_object()) return values;
    const auto kept = document.find(CONTROLS_KEY);
    if (kept == document.end() || !kept->is_object()) return values;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        if (const auto value = piano_number(*kept, std::string(titles[i]).c_str()))
            values[i] = std::clamp(*value, 0.0, 1.0);
    }
    return values;
}

}  // namespace tarnvik::plugin
