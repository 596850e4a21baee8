// The synthesizer edition's built-in documents: the starting sound "Session
// Synth" and the 70 presets in menu order. The documents are written by
// builtin_synth.py (beside this file) from each sound's own settings.
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/builtin_synth_documents.hpp"

namespace tarnvik::builtin {

static_assert(synth::PRESETS.size() == 70);

constinit const std::string_view SYNTH_START = synth::START;
constinit const std::span<const std::string_view> SYNTH_PRESETS{synth::PRESETS};

}  // namespace tarnvik::builtin
