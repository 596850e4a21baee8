#pragma once
// The plug-in's state text as the application reads it: the check a text
// passes before anything changes, and the four keys besides the layers.
//
// The state text is one compact JSON object that the host keeps in its
// project: the layered preset of the slots that are on ("base", "layers",
// "room"), with "volume", "dynamics", "touch" and "sliders". It comes from
// project files, so it is outside input: `check` reads it whole with the one
// preset reader, and each key below takes a default for any value it cannot use.
//
// Every function is a pure function of its text: safe on any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/player/touch.hpp"
#include "tarnvik/presets.hpp"

namespace tarnvik::plugin {

// The source the preset reader names in its sentences.
inline constexpr std::string_view PIANO_SOURCE = "piano kept by the host";

// How deep a state text may nest arrays and objects. The deepest text the
// program writes nests 5 deep (the text, "layers", a layer, its "curves", a
// curve's bars); the rest is margin for texts edited by hand or written by a
// later version, far below the depth whose parse costs anything.
inline constexpr std::size_t MOST_PIANO_DEPTH = 16;

// The text's layers, read by `preset_layers` as the "piano kept by the host"
// with the preset id "default"; a text whose top level is no JSON object is
// refused before it is parsed ("piano kept by the host: not a JSON object"),
// and so is one that nests deeper than MOST_PIANO_DEPTH ("invalid piano kept by
// the host: it nests values more than 16 deep").
std::expected<PresetLayers, std::string> piano_layers(std::string_view text);

// Nothing when the text loads, else the sentence of its refusal; the layers are dropped.
std::expected<void, std::string> check(std::string_view text);

// The four keys besides the layers, each as the text gives it or its default.
struct PianoKeys {
    double volume_db = 0.0;       // "volume": a number clamped to -18..18, else 0
    double dynamics_db = 18.0;    // "dynamics": at or below 0 → 0, else clamped to 6..60; not a finite number → 18
    touch::Touch touch;           // "touch": the curve its text reads as, else the default curve
    std::uint8_t sliders = 3;     // "sliders": a whole number 1 to 3, else 3
};
inline constexpr double VOLUME_MOST_DB = 18.0;
inline constexpr double DYNAMICS_LEAST_DB = 6.0;
inline constexpr double DYNAMICS_MOST_DB = 60.0;
inline constexpr double DYNAMICS_UNTOLD_DB = 18.0;

// Reads the four keys; a text that is not a JSON object gives every default.
PianoKeys piano_keys(std::string_view text);

// The host parameters the project keeps with the sound travel under a key of
// their own: an object of the parameters' titles to their values 0..1, only
// those away from their start values. The plug-in adds it to the text it gives
// the host and reads it back; the live state's own text (the one whose hash
// tells an edit) never has it, so automation never marks the project edited.
inline constexpr std::string_view CONTROLS_KEY = "controls";
struct KeptControl {
    std::string_view title;
    double value = 0.0;
};
// `text` (a state text the live state wrote) with `controls` under CONTROLS_KEY,
// its keys still in byte order; the text itself when `controls` is empty.
std::string with_controls(std::string_view text, std::span<const KeptControl> controls);
// The value kept for each title, in the titles' order: a number clamped to
// 0..1, or none (no key, no such title, not a finite number).
std::vector<std::optional<double>> kept_controls(std::string_view text, std::span<const std::string_view> titles);

}  // namespace tarnvik::plugin
