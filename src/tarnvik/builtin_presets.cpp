#include "tarnvik/builtin_presets.hpp"

namespace tarnvik::builtin {

// The starting sounds until the editions' full preset tables are in place.
const std::string_view ORGAN_START =
    R"({"name": "Duvovar Edovi", "family": "Classic", "part": ["chords"], "base": "default", "params": {"engine": 1}})";
const std::span<const std::string_view> ORGAN_PRESETS{};

}  // namespace tarnvik::builtin
