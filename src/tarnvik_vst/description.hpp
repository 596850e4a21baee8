#pragma once
// What the module says of itself: the one class, its fixed identifier and texts.
#include <string_view>

#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst {

// The class identifier: saved projects name the instrument by it, so it never changes.
// Its bytes spell "BellowynMirelund".
inline constexpr vst3::Tuid CLASS_ID = vst3::tuid(0x42656C6C, 0x6F77796E, 0x4D697265, 0x6C756E64);

inline constexpr std::string_view CLASS_NAME = "Bellowyn";
inline constexpr std::string_view CATEGORY = "Audio Module Class";
inline constexpr std::string_view SUB_CATEGORIES = "Instrument|Synth";
inline constexpr std::string_view VENDOR = "Mirelund";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view SDK_VERSION = "VST 3.8.0";
inline constexpr std::string_view SUPPORT_EMAIL = "";

}  // namespace tarnvik_vst
