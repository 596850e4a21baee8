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
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tarnvik/player/touch.hpp"
#include "tarnvik/presets.hpp"

namespace tarnvik::plugin {

// The source the preset reader names in its sentences.
inline constexpr std::string_view PIANO_SOURCE = "piano kept by the host";

// The text's layers, read by `preset_layers` as the "piano kept by the host"
// with the preset id "default"; a text whose top level is no JSON object is
// refused before it is parsed ("piano kept by the host: not a JSON object").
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

}  // namespace tarnvik::plugin
