// The parameter table (its rows in params_rows.hpp), its aliases, the sister
// edition's names and the rows that the dynamics calibration resets. Static
// data, checked at compile time:
// 181 rows, unique code names, every default within its range, and the three
// name sets (rows, aliases, sister-edition names) disjoint.
//
// Sections: [section] rows · [section] aliases · [section] sister-edition names ·
//           [section] dynamics reset rows · [section] compile-time checks
#include <algorithm>
#include <iterator>

#include "tarnvik_core/params.hpp"
#include "tarnvik_core/params_rows.hpp"

namespace tarnvik_core::params {

// [section] rows
constinit const std::array<ParamSpec, ROW_COUNT> SPECS = std::to_array(ROWS);

// [section] aliases
// Older names of rows that stored presets and requests still use.
namespace {
constexpr Alias ALIAS_LIST[] = {
    {"room", "reverb_amount"},
    {"reverb_mix", "reverb_amount"},
    {"room_size", "reverb_size"},
    {"leslie", "speaker"},
    {"leslie_speed", "speaker_speed"},
    {"leslie_walls", "speaker_walls"},
    {"leslie_width", "speaker_width"},
    {"leslie_balance", "speaker_balance"},
};
}  // namespace
constinit const std::array<Alias, 8> ALIASES = std::to_array(ALIAS_LIST);

// [section] sister-edition names
namespace {
constexpr std::string_view SISTER_LIST[] = {
    "pattern", "size", "hammer_weight", "build_model", "hardness", "velocity_brightness",
    "dynamic_range", "unison", "sustain", "prompt_ratio", "prompt_model", "aftersound",
    "damper", "damper_scale", "release_cutoff", "stretch", "phantom", "resonance_mix",
    "body", "knock", "body_low", "body_ring", "resonance", "stereo_spread",
    "resonance_wash", "resonance_model", "resonance_tone", "width", "strike_position",
    "hammer_noise", "attack", "onset", "transient", "irregularity", "soundboard",
    "string_ring", "treble_taper", "hf_ceiling", "hf_sustain", "hf_register",
    "unison_register", "decay_register", "seed", "character", "variation",
    "variation_seed", "seed_knobs", "seed_spread", "seed_range", "template", "attractor",
    "seed_depth", "seed_texture", "key_variation", "polarization", "rattle", "tone",
    "phase_scatter", "key_phases", "bass_taper", "residual", "hammer_model", "tone_match",
    "purity", "between_keys", "purity_model", "beating", "stereo_low", "top_dampers",
    "beat_model", "ring_model", "ring_tone", "hardness_model", "damper_drop",
    "treble_fall", "top_balance", "treble_motion", "impact", "measured_strike", "strike",
    "even_tone", "even_keys", "strike_level", "unison_strike", "bell", "ping",
    "regulation", "regulation_model", "restrike", "attack_len", "model_mix", "age",
    "tuning", "velocity_curve", "una_corda", "mic_inside", "mic_player", "mic_side",
    "mic_ambient", "mic_width", "presence", "piano_level", "style_level", "instrument",
};
}  // namespace
constinit const std::array<std::string_view, 104> SISTER_NAMES = std::to_array(SISTER_LIST);

// [section] dynamics reset rows
namespace {
constexpr std::string_view RESET_LIST[] = {
    "dynamics", "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay",
    "reverb_character", "reverb_brightness", "gain", "space_level", "eq_63",
    "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k",
};
}  // namespace
constinit const std::array<std::string_view, 17> DYNAMICS_RESET_ROWS = std::to_array(RESET_LIST);

// [section] tonewheel organ's live rows
namespace {
constexpr std::string_view TONEWHEEL_LIVE_LIST[] = {
    "upper_16",  "upper_513", "upper_8",   "upper_4",       "upper_223",       "upper_2",       "upper_135",
    "upper_113", "upper_1",   "lower_16",  "lower_513",     "lower_8",         "lower_4",       "lower_223",
    "lower_2",   "lower_135", "lower_113", "lower_1",       "pedal_16",        "pedal_8",       "manuals",
    "perc",      "perc_third", "perc_fast", "perc_soft",    "vibrato",         "vibrato_upper", "vibrato_lower",
    "key_click", "leakage",   "drive",     "speaker",       "speaker_speed",   "speaker_balance", "speaker_walls",
    "speaker_width", "organ_velocity"};
}  // namespace
constinit const std::array<std::string_view, 37> TONEWHEEL_LIVE_ROWS = std::to_array(TONEWHEEL_LIVE_LIST);

// [section] compile-time checks
namespace {

static_assert(std::size(ROWS) == ROW_COUNT, "the table has exactly ROW_COUNT rows");

constexpr bool rows_are_sound() {
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        const ParamSpec& row = ROWS[i];
        if (row.name.empty() || row.hint.empty()) return false;
        for (char c : row.name) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        if (!(row.min <= row.default_value && row.default_value <= row.max)) return false;
        for (std::size_t j = i + 1; j < std::size(ROWS); ++j) {
            if (ROWS[j].name == row.name) return false;
        }
    }
    return true;
}
static_assert(rows_are_sound(), "code names valid and unique, defaults within range");

// Each name belongs to one kind only, so the order in which names are tried
// never hides one kind behind another.
constexpr bool name_sets_are_disjoint() {
    for (const Alias& alias : ALIAS_LIST) {
        if (!is_row(alias.row) || is_row(alias.alias)) return false;
        if (std::ranges::find(SISTER_LIST, alias.alias) != std::end(SISTER_LIST)) return false;
    }
    for (std::size_t i = 0; i < std::size(SISTER_LIST); ++i) {
        if (is_row(SISTER_LIST[i])) return false;
        for (std::size_t j = i + 1; j < std::size(SISTER_LIST); ++j) {
            if (SISTER_LIST[j] == SISTER_LIST[i]) return false;
        }
    }
    return std::ranges::all_of(RESET_LIST, is_row);
}
static_assert(name_sets_are_disjoint(), "rows, aliases and sister-edition names are disjoint");

// A misspelt live row would silently turn a live change into a rebuild.
constexpr bool live_rows_are_rows() {
    for (std::size_t i = 0; i < std::size(TONEWHEEL_LIVE_LIST); ++i) {
        if (!is_row(TONEWHEEL_LIVE_LIST[i])) return false;
        for (std::size_t j = i + 1; j < std::size(TONEWHEEL_LIVE_LIST); ++j) {
            if (TONEWHEEL_LIVE_LIST[j] == TONEWHEEL_LIVE_LIST[i]) return false;
        }
    }
    return true;
}
static_assert(live_rows_are_rows(), "the tonewheel organ's live rows are rows, each once");

}  // namespace
}  // namespace tarnvik_core::params
