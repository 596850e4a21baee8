#pragma once
// The ten host parameters: three pedals (ids 0-2), two hidden switches that
// silence everything (3, 4), the hidden "Piano edited" marker (5) and four
// performance controllers (6-9). They carry no sound settings: the sound lives
// in the live state. The project keeps the values of the controllers marked
// `kept` beside the state text (state.cpp); the pedals, the switches, the
// marker and the bend are never kept. One table per group; the parameter list, the MIDI mapping
// and the processing of a block all read these.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik_core/midi.hpp"
#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst {

struct Pedal {
    std::string_view title;
    std::int16_t controller;
    tarnvik_core::midi::EventKind (*make)(std::uint8_t value);
};
struct Off {
    std::string_view title;
    std::int16_t controller;
};
struct Control {
    std::string_view title;
    std::int16_t controller;  // 129: the host's pitch-bend number
    double default_value;
    bool kept;  // the project keeps its value with the sound (a bent pitch never comes back)
};

inline constexpr std::array<Pedal, 3> PEDALS{{
    {"Sustain pedal", 64, [](std::uint8_t v) { return tarnvik_core::midi::EventKind(tarnvik_core::midi::EventKind::Sustain{v}); }},
    {"Sostenuto pedal", 66, [](std::uint8_t v) { return tarnvik_core::midi::EventKind(tarnvik_core::midi::EventKind::Sostenuto{v}); }},
    {"Soft pedal", 67, [](std::uint8_t v) { return tarnvik_core::midi::EventKind(tarnvik_core::midi::EventKind::Soft{v}); }},
}};
inline constexpr std::array<Off, 2> OFFS{{{"All sound off", 120}, {"All notes off", 123}}};
inline constexpr std::string_view EDITED_TITLE = "Piano edited";
inline constexpr std::array<Control, 4> CONTROLS{{
    {"Pitch bend", 129, 0.5, false}, {"Mod wheel", 1, 0.0, true}, {"Expression", 11, 1.0, true},
    {"Brightness", 74, 0.5, true}}};

inline constexpr vst3::ParamID FIRST_OFF = 3;
inline constexpr vst3::ParamID EDITED = 5;
inline constexpr vst3::ParamID FIRST_CONTROL = 6;
inline constexpr std::int32_t PARAMETER_COUNT = 10;

// One row of the parameter list as a host reads it.
struct ParameterRow {
    std::string_view title;
    std::int32_t steps;
    double default_value;
    std::int32_t flags;  // kCanAutomate 1 or kIsHidden 16
};
ParameterRow parameter_row(vst3::ParamID id);

// The parameter a MIDI controller moves (bus 0, any channel), or none.
std::optional<vst3::ParamID> mapped_parameter(std::int32_t bus, std::int16_t controller);

// The value as the host shows it: "{:+}" of the bend for id 6, the 0-127
// value for the pedals and ids 7-9; none for ids 3-5 and unknown ones.
std::optional<std::string> value_text(vst3::ParamID id, double value);
// A pedal's value typed by a user (0-127, blanks around), normalized; none
// for other ids, texts that are no number, "nan" and the infinities.
std::optional<double> value_of_text(vst3::ParamID id, std::string_view text);

// The bend of a normalized value: × 16383, rounded, less 8192.
std::int16_t bend_of(double value);
// A normalized value as a 0-127 byte: clamped, × 127, rounded.
std::uint8_t byte_of(double value);

}  // namespace tarnvik_vst
