#include "tarnvik/builtin_presets.hpp"

namespace tarnvik::builtin {

// The synthesizer edition's starting sound until its full preset table is in place.
const std::string_view SYNTH_START =
    R"({"name": "Session Synth", "family": "Polysynths", "part": ["chords", "lead"], "base": "default", "params": {"engine": 0}})";
const std::span<const std::string_view> SYNTH_PRESETS{};

}  // namespace tarnvik::builtin
