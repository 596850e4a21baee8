#pragma once
// The choices a start makes from the command line and the settings file: the
// sliders view, the output mode, the delay and the dynamic range. Each takes
// the setting's text as read (none when the key is missing or there is no
// settings file) and never fails: a setting that cannot be read as its value
// leaves the default.
#include <cstdint>
#include <optional>
#include <string>

#include "tarnvik/player/messages.hpp"

namespace tarnvik::live {

inline constexpr std::uint8_t FIRST_RUN_SLIDERS = 2;  // the view a first run starts in
inline constexpr std::uint8_t USUAL_SLIDERS = 3;      // the view when the setting is unusable
inline constexpr double START_DYNAMICS_DB = 18.0;     // without a usable setting
inline constexpr double MOST_DELAY_S = 2.0;           // the delay setting's range is 0..2 s

// The setting "sliders" read as a whole number 0..255 (one leading "+"
// allowed) is kept when it is 1, 2 or 3; otherwise a first run (no settings
// file yet) gets 2 and any later run 3.
std::uint8_t sliders_view(const std::optional<std::string>& setting, bool file_exists);

// --silent wins, then --exclusive, then the setting "output" when it is exactly
// "exclusive"; otherwise Shared.
player::OutputMode start_output(bool silent, bool exclusive, const std::optional<std::string>& setting);

// The setting "delay" replaces --delay only while --delay is at its default
// (within 1e-9) and the setting reads as a number from 0 to 2.
double start_delay(double delay_option_s, const std::optional<std::string>& setting);

// The setting "dynamics": missing, no number or not finite gives 18 dB; 0 or
// less gives 0 (the sound's own range); anything else is held to 6..60 dB.
double start_dynamics(const std::optional<std::string>& setting);

// Whether the start moves into the data home: only when one was found and the
// command line holds nothing but the program's name, so that relative paths
// given on it keep their meaning.
bool enters_home(bool home_found, std::size_t argument_count);

}  // namespace tarnvik::live
