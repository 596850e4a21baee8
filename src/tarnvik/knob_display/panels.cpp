// The panel table, the panels a sound shows, and their compile-time checks.
//
// Sections: [section] the panel table · [section] the panels a sound shows · [section] compile-time checks
#include "tarnvik/knob_display/panels.hpp"

#include <algorithm>

#include "tarnvik/knob_display/code_names.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::knob_display {

namespace numbers = tarnvik_core::numbers;
using tarnvik_core::params::Params;

namespace {

// [section] the panel table

using Names = std::string_view;

// Each list holds a panel's code names in the order in which visible_knobs returns them.
constexpr Names REVERB[] = {"reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness",
                            "gain"};
constexpr Names EQ[] = {"eq_63", "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k"};
constexpr Names OSCILLATORS[] = {"osc1_wave", "osc1_pw", "osc1_octave", "osc1_level", "wt_table", "wt_position",
                                 "wt_env", "wt_lfo", "osc2_wave", "osc2_pw", "osc2_semi", "osc2_detune",
                                 "osc2_level", "osc_sync", "osc2_env", "ring_level", "sub_level", "noise_level"};
constexpr Names UNISON[] = {"unison_count", "unison_detune", "unison_width", "drift"};
constexpr Names FILTER[] = {"filter_cutoff", "filter_resonance", "filter_drive", "filter_env", "filter_keytrack",
                            "filter_velocity", "fenv_attack", "fenv_decay", "fenv_sustain", "fenv_release"};
constexpr Names AMP_LFO[] = {"amp_attack", "amp_decay", "amp_sustain", "amp_release", "velocity_amp",
                             "lfo_wave", "lfo_sync", "lfo_rate", "lfo_delay", "lfo_pitch", "lfo_filter",
                             "lfo_amp", "lfo_pw"};
constexpr Names ORGAN[] = {"organ_16", "organ_513", "organ_8", "organ_4", "organ_223", "organ_2", "organ_135",
                           "organ_113", "organ_1", "organ_click", "organ_perc", "organ_perc_harmonic",
                           "organ_perc_decay"};
constexpr Names FM[] = {"fm_algorithm", "fm_feedback", "fm_velocity", "op1_ratio", "op1_level", "op1_decay",
                        "op1_sustain", "op2_ratio", "op2_level", "op2_decay", "op2_sustain", "op3_ratio",
                        "op3_level", "op3_decay", "op3_sustain", "op4_ratio", "op4_level", "op4_decay",
                        "op4_sustain"};
constexpr Names UPPER[] = {"upper_16", "upper_513", "upper_8", "upper_4", "upper_223",
                           "upper_2", "upper_135", "upper_113", "upper_1"};
constexpr Names LOWER[] = {"lower_16", "lower_513", "lower_8", "lower_4", "lower_223",
                           "lower_2", "lower_135", "lower_113", "lower_1"};
// PEDALS (the tonewheel organ's panel titled "Pedals") and PEDAL (the pipe organ's panel titled
// "Pedal") are different panels; their titles differ by one letter, and the title is the key a
// panel is found by.
constexpr Names PEDALS[] = {"pedal_16", "pedal_8", "manuals"};
constexpr Names PERCUSSION[] = {"perc", "perc_third", "perc_fast", "perc_soft"};
constexpr Names VIBRATO[] = {"vibrato", "vibrato_upper", "vibrato_lower"};
constexpr Names TONE[] = {"drive", "key_click", "leakage", "organ_velocity"};
constexpr Names SPEAKER[] = {"speaker", "speaker_speed", "speaker_balance", "speaker_width", "speaker_walls"};
constexpr Names GREAT[] = {"pipe_gt_bourdon16", "pipe_gt_principal8", "pipe_gt_rohrflote8", "pipe_gt_octave4",
                           "pipe_gt_spitzflote4", "pipe_gt_twelfth", "pipe_gt_fifteenth", "pipe_gt_mixture",
                           "pipe_gt_trumpet8"};
constexpr Names SWELL[] = {"pipe_sw_gedackt8", "pipe_sw_gamba8", "pipe_sw_celeste8", "pipe_sw_principal4",
                           "pipe_sw_flute4", "pipe_sw_nazard", "pipe_sw_flautino2", "pipe_sw_tierce",
                           "pipe_sw_oboe8"};
constexpr Names PEDAL[] = {"pipe_pd_subbass16", "pipe_pd_violone16", "pipe_pd_octave8", "pipe_pd_choralbass4",
                           "pipe_pd_trombone16"};
constexpr Names COUPLERS[] = {"pipe_sw_to_gt", "pipe_gt_to_pd", "pipe_sw_to_pd", "pipe_manuals", "pipe_auto_pedal"};
constexpr Names VOICING[] = {"pipe_chiff", "pipe_detune", "pipe_temperament", "pipe_width"};
constexpr Names WIND[] = {"pipe_wind", "pipe_tremulant", "pipe_tremulant_depth"};
// A panel of a single knob, shown among the pipe organ's base panels.
constexpr Names SWELL_BOX[] = {"pipe_swell"};
constexpr Names PLAYING[] = {"voice_mode", "polyphony", "glide", "bend_range", "wheel_vibrato"};
constexpr Names CHORUS_ECHO[] = {"chorus_mix", "chorus_rate", "chorus_depth", "delay_mix", "delay_sync",
                                 "delay_ms", "delay_feedback", "delay_pingpong"};

// Views and top rows name these panels by title, as strings; the checks at the end prove that each
// such title exists here.
constexpr std::array<Panel, 24> PANEL_LIST = {{
    {"Reverb & output", REVERB},
    {"EQ", EQ},
    {"Oscillators", OSCILLATORS},
    {"Unison", UNISON},
    {"Filter", FILTER},
    {"Amp & LFO", AMP_LFO},
    {"Organ", ORGAN},
    {"FM", FM},
    {"Upper manual", UPPER},
    {"Lower manual", LOWER},
    {"Pedals", PEDALS},
    {"Percussion", PERCUSSION},
    {"Vibrato", VIBRATO},
    {"Tone", TONE},
    {"Speaker", SPEAKER},
    {"Great", GREAT},
    {"Swell", SWELL},
    {"Pedal", PEDAL},
    {"Couplers", COUPLERS},
    {"Voicing", VOICING},
    {"Wind", WIND},
    {"Swell box", SWELL_BOX},
    {"Playing", PLAYING},
    {"Chorus & echo", CHORUS_ECHO},
}};

// Five titles per engine, in the rows of the synthesizer, the pipe organ and the tonewheel organ,
// shown after the four base titles only when all sliders are shown.
constexpr TopPanels TOP_LIST = {
    {"Oscillators", "Unison", "Filter", "Amp & LFO", "Organ"},
    {"Great", "Swell", "Pedal", "Couplers", "Voicing"},
    {"Upper manual", "Lower manual", "Pedals", "Percussion", "Vibrato"},
};

}  // namespace

// The exported copies; the originals in the unnamed namespace stay usable in constant expressions
// for the checks below.
constinit const std::array<Panel, 24> PANELS = PANEL_LIST;
constinit const TopPanels TOP_PANELS = TOP_LIST;

// Returns the first panel that lists the name; each_once guarantees at most one. A name that no
// panel lists gives none.
std::optional<std::string_view> panel_of(std::string_view name) {
    for (const Panel& panel : PANELS)
        for (std::string_view listed : panel.names)
            if (listed == name) return panel.title;
    return std::nullopt;
}

// [section] the panels a sound shows

namespace {

using Titles = std::array<std::string_view, 4>;
// The four panels each engine shows whenever sliders are at least SLIDERS_MIX; the base row is
// chosen by engine_of.
constexpr Titles SYNTH_BASE = {"Playing", "Reverb & output", "EQ", "Chorus & echo"};
constexpr Titles TONEWHEEL_BASE = {"Tone", "Reverb & output", "EQ", "Speaker"};
constexpr Titles PIPE_BASE = {"Wind", "Reverb & output", "EQ", "Swell box"};

// The knob that chooses the engine, and the synthesizer's first oscillator's
// wave, whose FM value (FM_WAVE) makes its top row show "FM".
constexpr std::string_view ENGINE = "engine";
constexpr std::string_view OSC1_WAVE = "osc1_wave";
// Compared with osc1_wave after round_saturate, so a stored value that converts to this number
// counts as FM.
constexpr std::int64_t FM_WAVE = 5;

}  // namespace

std::uint8_t engine_of(const Params& sound) {
    // The engine knob's value is converted by round_saturate to a byte, which callers compare with
    // TONEWHEEL and PIPE; any other value counts as the synthesizer.
    return numbers::round_saturate<std::uint8_t>(sound.get(ENGINE));
}

std::vector<std::string_view> shown_panels(const Params& sound, std::uint8_t sliders) {
    // Three levels: below SLIDERS_MIX no panels, below SLIDERS_ALL the base four, otherwise base
    // plus top. Example: a synthesizer sound with osc1_wave at FM_WAVE and all sliders gives
    // Playing, Reverb & output, EQ, Chorus & echo, Oscillators, Unison, Filter, Amp & LFO, FM.
    if (sliders < SLIDERS_MIX) return {};
    const std::uint8_t engine = engine_of(sound);
    const Titles& base = engine == TONEWHEEL ? TONEWHEEL_BASE : engine == PIPE ? PIPE_BASE : SYNTH_BASE;
    std::vector<std::string_view> titles(base.begin(), base.end());
    if (sliders < SLIDERS_ALL) return titles;
    // `auto` makes top a copy, so replacing its last title below leaves TOP_PANELS untouched for
    // the next call.
    auto top = engine == TONEWHEEL ? TOP_PANELS.tonewheel
               : engine == PIPE    ? TOP_PANELS.pipe
                                   : TOP_PANELS.synthesizer;
    // Only the synthesizer checks the wave; "Organ" is last in its row, so the FM panel takes the
    // organ panel's place.
    if (engine != TONEWHEEL && engine != PIPE && numbers::round_saturate<std::int64_t>(sound.get(OSC1_WAVE)) == FM_WAVE)
        top.back() = "FM";
    titles.insert(titles.end(), top.begin(), top.end());
    return titles;
}

// Knobs come in PANELS order, not in the order shown_panels gives the titles, and a title that
// names no panel adds nothing.
std::vector<std::string_view> visible_knobs(const Params& sound, std::uint8_t sliders) {
    const auto titles = shown_panels(sound, sliders);
    std::vector<std::string_view> names;
    for (const Panel& panel : PANELS)
        if (std::find(titles.begin(), titles.end(), panel.title) != titles.end())
            names.insert(names.end(), panel.names.begin(), panel.names.end());
    return names;
}

// [section] compile-time checks

namespace {

// The total number of names over every panel; it sizes LISTED so that the list can be a fixed
// array built at compile time.
constexpr std::size_t NAME_COUNT = [] {
    std::size_t count = 0;
    for (const Panel& panel : PANEL_LIST) count += panel.names.size();
    return count;
}();

// Every code name of the table, panel after panel.
constexpr auto LISTED = [] {
    std::array<std::string_view, NAME_COUNT> names{};
    std::size_t at = 0;
    for (const Panel& panel : PANEL_LIST)
        for (std::string_view name : panel.names) names[at++] = name;
    return names;
}();

static_assert(all_rows(LISTED), "every code name in the panel table is a row");
static_assert(each_once(LISTED), "a knob stands in one panel only (panel_of finds the first)");

constexpr auto TITLES = [] {
    std::array<std::string_view, PANEL_LIST.size()> titles{};
    for (std::size_t i = 0; i < titles.size(); ++i) titles[i] = PANEL_LIST[i].title;
    return titles;
}();

// visible_knobs matches panels by title, so two panels that shared one title would always be shown
// together, and panel_of's answer could not tell them apart.
static_assert(each_once(TITLES), "a title is the key a panel is found by");
// Both names are read with sound.get to choose panels; a misspelling here would fail the build
// instead of choosing the wrong view.
static_assert(all_rows(std::array{ENGINE, OSC1_WAVE}), "the knobs that choose the panels are rows");

// The titles a sound's view shows name panels of the table, or that panel would
// silently be missing from the view.
constexpr bool shown_titles_are_panels() {
    const auto is_title = [](std::string_view title) { return std::ranges::find(TITLES, title) != TITLES.end(); };
    for (const Titles& base : {SYNTH_BASE, TONEWHEEL_BASE, PIPE_BASE})
        if (!std::ranges::all_of(base, is_title)) return false;
    for (const auto& top : {TOP_LIST.synthesizer, TOP_LIST.pipe, TOP_LIST.tonewheel})
        if (!std::ranges::all_of(top, is_title)) return false;
    // "FM" stands in no top row, because it only replaces "Organ" at run time, so it is checked on
    // its own.
    return is_title("FM");
}
static_assert(shown_titles_are_panels(), "the panels a view shows are panels of the table");

}  // namespace

}  // namespace tarnvik::knob_display
