#include "tarnvik/plugin.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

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

}  // namespace tarnvik::plugin
