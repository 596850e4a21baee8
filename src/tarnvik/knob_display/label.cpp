/*
 * Maps a parameter's code name to the label shown beside its knob, in three steps. It first looks
 * the name up exactly in the fixed table, then tries a drawbar name built from a row prefix and a
 * footage, and otherwise applies the rule of underscores to blanks with the first character
 * upper-cased. The tables are constexpr, so the checks at the end can prove at build time three
 * things: each fixed code name and each drawbar name is a row of the parameter table, and no fixed
 * name appears twice.
 */
#include "tarnvik/knob_display/label.hpp"

#include <array>
#include <utility>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/knob_display/code_names.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::knob_display {
namespace {

using Fixed = std::pair<std::string_view, std::string_view>;

// Labels that the rule (underscores to blanks, first letter up) would word badly.
constexpr std::array FIXED = {
    Fixed{"reverb_predelay", "Reverb pre-delay"},
    Fixed{"eq_63", "EQ 63 Hz"}, Fixed{"eq_125", "EQ 125 Hz"}, Fixed{"eq_250", "EQ 250 Hz"},
    Fixed{"eq_500", "EQ 500 Hz"}, Fixed{"eq_1k", "EQ 1 kHz"}, Fixed{"eq_2k", "EQ 2 kHz"},
    Fixed{"eq_4k", "EQ 4 kHz"}, Fixed{"eq_8k", "EQ 8 kHz"},
    // Oscillators
    Fixed{"osc1_wave", "Osc 1 wave"}, Fixed{"osc1_pw", "Osc 1 pulse width"}, Fixed{"osc1_octave", "Osc 1 octave"},
    Fixed{"osc1_level", "Osc 1 level"}, Fixed{"wt_table", "Wavetable"}, Fixed{"wt_position", "WT position"},
    Fixed{"wt_env", "WT envelope"}, Fixed{"wt_lfo", "WT LFO"}, Fixed{"osc2_wave", "Osc 2 wave"},
    Fixed{"osc2_pw", "Osc 2 pulse width"}, Fixed{"osc2_semi", "Osc 2 semitones"}, Fixed{"osc2_detune", "Osc 2 detune"},
    Fixed{"osc2_level", "Osc 2 level"}, Fixed{"osc_sync", "Sync"}, Fixed{"osc2_env", "Osc 2 env"},
    Fixed{"ring_level", "Ring mod"}, Fixed{"sub_level", "Sub osc"}, Fixed{"noise_level", "Noise"},
    // Unison
    Fixed{"unison_count", "Unison"}, Fixed{"unison_detune", "Unison detune"}, Fixed{"unison_width", "Unison width"},
    Fixed{"drift", "Analog drift"},
    // Filter
    Fixed{"filter_cutoff", "Cutoff"}, Fixed{"filter_resonance", "Resonance"}, Fixed{"filter_drive", "Drive"},
    Fixed{"filter_env", "Envelope amount"}, Fixed{"filter_keytrack", "Key tracking"},
    Fixed{"filter_velocity", "Velocity"}, Fixed{"fenv_attack", "Env attack"}, Fixed{"fenv_decay", "Env decay"},
    Fixed{"fenv_sustain", "Env sustain"}, Fixed{"fenv_release", "Env release"},
    // Amp & LFO
    Fixed{"amp_attack", "Attack"}, Fixed{"amp_decay", "Decay"}, Fixed{"amp_sustain", "Sustain"},
    Fixed{"amp_release", "Release"}, Fixed{"velocity_amp", "Velocity"}, Fixed{"lfo_wave", "LFO shape"},
    Fixed{"lfo_sync", "LFO by tempo"}, Fixed{"lfo_rate", "LFO rate"}, Fixed{"lfo_delay", "LFO fade in"},
    Fixed{"lfo_pitch", "Vibrato"}, Fixed{"lfo_filter", "LFO to cutoff"}, Fixed{"lfo_amp", "Tremolo"},
    Fixed{"lfo_pw", "LFO to pulse w."},
    // Organ (the synthesizer's drawbar oscillator)
    Fixed{"organ_click", "Key click"}, Fixed{"organ_perc", "Percussion"},
    Fixed{"organ_perc_harmonic", "Perc. harmonic"}, Fixed{"organ_perc_decay", "Perc. decay"},
    // FM
    Fixed{"fm_algorithm", "Algorithm"}, Fixed{"fm_feedback", "Feedback"}, Fixed{"fm_velocity", "Velocity"},
    Fixed{"op1_ratio", "Op 1 ratio"}, Fixed{"op1_level", "Op 1 level"}, Fixed{"op1_decay", "Op 1 decay"},
    Fixed{"op1_sustain", "Op 1 sustain"}, Fixed{"op2_ratio", "Op 2 ratio"}, Fixed{"op2_level", "Op 2 level"},
    Fixed{"op2_decay", "Op 2 decay"}, Fixed{"op2_sustain", "Op 2 sustain"}, Fixed{"op3_ratio", "Op 3 ratio"},
    Fixed{"op3_level", "Op 3 level"}, Fixed{"op3_decay", "Op 3 decay"}, Fixed{"op3_sustain", "Op 3 sustain"},
    Fixed{"op4_ratio", "Op 4 ratio"}, Fixed{"op4_level", "Op 4 level"}, Fixed{"op4_decay", "Op 4 decay"},
    Fixed{"op4_sustain", "Op 4 sustain"},
    // Tonewheel organ
    Fixed{"pedal_16", "Pedal 16'"}, Fixed{"pedal_8", "Pedal 8'"},
    Fixed{"perc_third", "Perc. harmonic"}, Fixed{"perc_fast", "Perc. decay"}, Fixed{"perc_soft", "Perc. volume"},
    Fixed{"vibrato", "Vibrato & chorus"}, Fixed{"vibrato_upper", "On the upper"},
    Fixed{"vibrato_lower", "On the lower"}, Fixed{"organ_velocity", "Velocity"},
    Fixed{"speaker", "Rotating speaker"}, Fixed{"speaker_speed", "Speed"}, Fixed{"speaker_balance", "Horn & drum"},
    Fixed{"speaker_width", "Width"}, Fixed{"speaker_walls", "Cabinet"},
    // Pipe organ
    Fixed{"pipe_gt_bourdon16", "Bourdon 16'"}, Fixed{"pipe_gt_principal8", "Principal 8'"},
    Fixed{"pipe_gt_rohrflote8", "Rohrflöte 8'"}, Fixed{"pipe_gt_octave4", "Octave 4'"},
    Fixed{"pipe_gt_spitzflote4", "Spitzflöte 4'"}, Fixed{"pipe_gt_twelfth", "Twelfth 2 2/3'"},
    Fixed{"pipe_gt_fifteenth", "Fifteenth 2'"}, Fixed{"pipe_gt_mixture", "Mixture IV"},
    Fixed{"pipe_gt_trumpet8", "Trumpet 8'"},
    Fixed{"pipe_sw_gedackt8", "Gedackt 8'"}, Fixed{"pipe_sw_gamba8", "Viola da Gamba 8'"},
    Fixed{"pipe_sw_celeste8", "Voix Céleste 8'"}, Fixed{"pipe_sw_principal4", "Principal 4'"},
    Fixed{"pipe_sw_flute4", "Traverse Flute 4'"}, Fixed{"pipe_sw_nazard", "Nazard 2 2/3'"},
    Fixed{"pipe_sw_flautino2", "Flautino 2'"}, Fixed{"pipe_sw_tierce", "Tierce 1 3/5'"},
    Fixed{"pipe_sw_oboe8", "Oboe 8'"},
    Fixed{"pipe_pd_subbass16", "Subbass 16'"}, Fixed{"pipe_pd_violone16", "Violone 16'"},
    Fixed{"pipe_pd_octave8", "Octave 8'"}, Fixed{"pipe_pd_choralbass4", "Choral Bass 4'"},
    Fixed{"pipe_pd_trombone16", "Trombone 16'"},
    Fixed{"pipe_sw_to_gt", "Swell to Great"}, Fixed{"pipe_gt_to_pd", "Great to Pedal"},
    Fixed{"pipe_sw_to_pd", "Swell to Pedal"}, Fixed{"pipe_manuals", "Divisions"},
    Fixed{"pipe_auto_pedal", "Automatic pedal"},
    Fixed{"pipe_chiff", "Chiff"}, Fixed{"pipe_detune", "Voicing"}, Fixed{"pipe_temperament", "Temperament"},
    Fixed{"pipe_width", "Width"},
    Fixed{"pipe_wind", "Wind"}, Fixed{"pipe_tremulant", "Tremulant"}, Fixed{"pipe_tremulant_depth", "Tremulant depth"},
    Fixed{"pipe_swell", "Swell box"},
    // Playing, Chorus & echo
    Fixed{"voice_mode", "Voices"}, Fixed{"bend_range", "Bend range"}, Fixed{"wheel_vibrato", "Mod wheel vibrato"},
    Fixed{"chorus_mix", "Chorus"}, Fixed{"chorus_rate", "Chorus rate"}, Fixed{"chorus_depth", "Chorus depth"},
    Fixed{"delay_mix", "Echo"}, Fixed{"delay_sync", "Echo by tempo"}, Fixed{"delay_ms", "Echo time"},
    Fixed{"delay_feedback", "Echo feedback"}, Fixed{"delay_pingpong", "Ping-pong"},
};

// The drawbar footages by the digits after "organ_", "upper_" and "lower_".
constexpr std::array FOOTAGES = {
    Fixed{"16", "16'"}, Fixed{"513", "5 1/3'"}, Fixed{"8", "8'"}, Fixed{"4", "4'"}, Fixed{"223", "2 2/3'"},
    Fixed{"2", "2'"}, Fixed{"135", "1 3/5'"}, Fixed{"113", "1 1/3'"}, Fixed{"1", "1'"},
};

// Prefixes are tried in this order, and each word is joined straight to its footage: "lower_135"
// gives "Lower " + "1 3/5'" = "Lower 1 3/5'".
constexpr std::array DRAWBAR_ROWS = {
    Fixed{"organ_", "Drawbar "}, Fixed{"upper_", "Upper "}, Fixed{"lower_", "Lower "},
};

// The first character in its full upper case (which may be several
// characters), the rest unchanged.
std::string upper_first(const std::string& text) {
    const std::size_t first = base::utf8_byte_at(text, 1);
    // The upper-cased part may be longer than the character it came from, so the result is built
    // from two pieces instead of changing the text in place.
    return tarnvik_core::selections::upper(std::string_view(text).substr(0, first)) + text.substr(first);
}

}  // namespace

// FIXED is searched first with a linear scan, so a name listed there wins over both the drawbar
// rule and the general rule.
std::string label(std::string_view name) {
    for (const auto& [code, text] : FIXED)
        if (code == name) return std::string(text);
    for (const auto& [prefix, word] : DRAWBAR_ROWS) {
        // A name that has a prefix but whose rest matches no footage exactly, such as "upper_7",
        // falls through to the general rule and becomes "Upper 7".
        if (!name.starts_with(prefix)) continue;
        for (const auto& [digits, footage] : FOOTAGES)
            if (name.substr(prefix.size()) == digits) return std::string(word) + std::string(footage);
    }
    // General rule: "reverb_amount" becomes "reverb amount" and then "Reverb amount". Only
    // underscores change; every other character is kept.
    std::string text(name);
    for (char& c : text)
        if (c == '_') c = ' ';
    return upper_first(text);
}

// [section] compile-time checks

namespace {

// Collects just the code names, since all_rows and each_once take a span of names.
constexpr auto FIXED_NAMES = [] {
    std::array<std::string_view, FIXED.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = FIXED[i].first;
    return names;
}();
// Either assertion failing stops the build: an unknown code name would label a knob that never
// exists, and a second entry would never be reached by the first-match search in label.
static_assert(all_rows(FIXED_NAMES), "every fixed label belongs to a row");
static_assert(each_once(FIXED_NAMES), "one fixed label per row (the first would win)");

// Each drawbar row has all nine footages as rows of the parameter table.
constexpr bool drawbars_are_rows() {
    // Named members, not structured bindings: a lambda in a constant
    // expression may not capture a binding under clang.
    for (const auto& drawbar : DRAWBAR_ROWS)
        for (const auto& foot : FOOTAGES) {
            const std::string_view prefix = drawbar.first, digits = foot.first;
            const bool found = std::ranges::any_of(tarnvik_core::params::ROWS, [&](const auto& row) {
                // Equal length plus matching prefix and suffix means row.name equals prefix +
                // digits, without building a string in a constant expression; for "upper_223", 6 +
                // 3 = 9 characters.
                return row.name.size() == prefix.size() + digits.size() && row.name.starts_with(prefix) &&
                       row.name.ends_with(digits);
            });
            // The first missing combination fails the whole check; all 3 × 9 = 27 drawbar names
            // must be rows.
            if (!found) return false;
        }
    return true;
}
static_assert(drawbars_are_rows(), "every drawbar the labels name is a row");

}  // namespace

}  // namespace tarnvik::knob_display
