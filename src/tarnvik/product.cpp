/*
 * Holds the fixed records of the two editions, each with its names, texts, starting preset and
 * built-in presets, and a process-wide choice between them. `set` stores an edition only when none
 * is stored yet, so later calls change nothing. Only that first successful call tells the engine
 * library the command-line tool's name. `get` reads the choice and answers with SYNTH until `set`
 * has succeeded.
 */
#include "tarnvik/product.hpp"

#include <atomic>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::product {

const Product ORGAN{
    .name = "Bellowyn",
    .cli_name = "bellowyn-cli",
    .help_address = "https://bellowyn.example/guide/",
    .description =
        "Bellowyn is two organs, a tonewheel organ with its rotating speaker and a pipe organ, each modeled from the "
        "parts of the real ones: choose a preset, or switch the organ (Organ, under Synth settings) and pull the "
        "drawbars or draw the stops.",
    .start_preset_name = "Duvovar Edovi",
    .start_preset_description =
        "The all-round tonewheel organ: the first three drawbars out, the chorus on, the speaker turning slowly; "
        "chords for soul, gospel, rock and pop",
    .start_preset_json = builtin::ORGAN_START,
    .built_ins = builtin::ORGAN_PRESETS,
    .icon = builtin::ORGAN_ICON,
    .osc_port = 9323,
};

const Product SYNTH{
    .name = "Quorzel",
    .cli_name = "quorzel-cli",
    .help_address = "https://quorzel.example/guide/",
    .description =
        "Quorzel is a synthesizer of the classic kinds, analog, FM and wavetable: choose a preset, or shape the sound "
        "with the sliders and the Space list.",
    .start_preset_name = "Session Synth",
    .start_preset_description =
        "Two detuned saws through the ladder filter: the warm, all-round polyphonic synth of the late '70s and '80s, "
        "for chords and lines in rock, funk and soul",
    .start_preset_json = builtin::SYNTH_START,
    .built_ins = builtin::SYNTH_PRESETS,
    .icon = builtin::SYNTH_ICON,
    .osc_port = 9319,
};

namespace {
// Null means no edition has been set yet.
std::atomic<const Product*> current{nullptr};
}  // namespace

// Later calls find the pointer non-null, so they leave it as it is and skip name_tool.
void set(const Product& edition) noexcept {
    const Product* none = nullptr;
    // The engine library's refusals name the tool without knowing the edition.
    if (current.compare_exchange_strong(none, &edition)) tarnvik_core::params::name_tool(edition.cli_name);
}

// Never null: callers that read before `set` get SYNTH's fields.
const Product& get() noexcept {
    const Product* p = current.load(std::memory_order_acquire);
    return p ? *p : SYNTH;
}

}  // namespace tarnvik::product
