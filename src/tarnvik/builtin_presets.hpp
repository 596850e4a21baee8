#pragma once
// The editions' built-in preset documents and icons, compiled into the programs.
#include <span>
#include <string_view>

namespace tarnvik::builtin {

extern const std::string_view ORGAN_START;
extern const std::span<const std::string_view> ORGAN_PRESETS;
extern const std::span<const unsigned char> ORGAN_ICON;

extern const std::string_view SYNTH_START;
extern const std::span<const std::string_view> SYNTH_PRESETS;
extern const std::span<const unsigned char> SYNTH_ICON;

}  // namespace tarnvik::builtin
