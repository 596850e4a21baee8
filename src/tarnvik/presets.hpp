#pragma once
// Preset documents: the JSON form of a sound, read into layers.
//
// A document is either one sound (the single form: "base", "space", "curves"
// and "params" at the top level) or up to four layered sounds (a "layers" list,
// each layer with its slot A to D, level, channels, octave, delay and its own
// sound, and a top-level "room" naming the slot whose room they play in). The
// built-in presets, the user's preset files, the command line's preset file,
// the plug-in's saved state and the companion program's requests all use it.
//
// Also here: the preset id "default" (the edition's starting sound) and the
// loose form of names that preset lookups match on. The writers of one layer
// object and of the curves are in presets_json.hpp, beside the JSON type.
//
// Every function is a pure transformation of its inputs plus reads of the
// current edition: safe on any thread without locks.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik {

// One layer as read from a document; the settings are those of the layer mixer's
// `LayerSettings`.
struct LayerPreset {
    tarnvik_core::params::Params params;  // the layer's sound
    std::size_t slot = 0;                 // 0..3: slot A to D
    float level_db = 0.0f;                // -40..12
    float delay_ms = 0.0f;                // 0..250
    std::uint16_t channels = 0xFFFF;      // bit n: MIDI channel n+1 is heard
    std::int8_t octave = 0;               // -3..3
    bool room = false;                    // the layers play in this layer's room; one layer has it
};

// What a document reads as: its layers in document order, and whether it was in
// the layered form (a "layers" list).
struct PresetLayers {
    std::vector<LayerPreset> layers;
    bool layered = false;
};

// Reads a document. `source` names where it came from in messages ("preset file
// {path}", or a built-in's name); `default_base` serves where a sound names no
// "base". Fails with one finished sentence, and then nothing is returned.
std::expected<PresetLayers, std::string> preset_layers(std::string_view text, std::string_view source,
                                                       std::string_view default_base);

// Reads a preset file through the bounded reader and hands it to `preset_layers`
// as "preset file {path}". Only regular files of at most MAX_PRESET_FILE_BYTES
// are read (a file named by a peer may be a pipe or a device); else "cannot read
// preset file {path}: {why}". More than four layers: "{path}: a preset has at
// most four layers" (any other source: "{source}: ...").
inline constexpr std::uintmax_t MAX_PRESET_FILE_BYTES = tarnvik_core::audio::MOST_TEXT_BYTES;
std::expected<PresetLayers, std::string> load_preset_layers(const std::filesystem::path& path,
                                                            std::string_view default_base);

// A program preset by name: "default" is the current edition's starting sound;
// every other name is refused with "unknown preset '{name}' (see `{tool} presets`)".
std::expected<tarnvik_core::params::Params, std::string> program_preset(std::string_view name);

// "default" when `name` loosely names the current edition's starting preset,
// else `name` itself.
std::string preset_id(std::string_view name);

// The name shown for a preset id: the starting preset's name for exactly
// "default", any other id unchanged.
std::string shown_name(std::string_view id);

// The loose form of a name: its letters and digits (in the Unicode sense), each
// in its full lower-case form; everything else dropped. "Back Pew" → "backpew".
std::string plain(std::string_view text);

}  // namespace tarnvik
