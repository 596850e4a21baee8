// The value texts, the slider travel and the steps of the knobs, with the
// compile-time checks of their lists.
//
// Sections: [section] value words · [section] value text · [section] slider travel · [section] steps ·
//           [section] compile-time checks
#include "tarnvik/knob_display/values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/knob_display/code_names.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::knob_display {

namespace numbers = tarnvik_core::numbers;
using tarnvik_core::params::ParamSpec;
using tarnvik_core::params::SPECS;

namespace {

// [section] value words

using Words = std::span<const std::string_view>;

constexpr std::string_view OSC1_WAVES[] = {"Saw", "Pulse", "Triangle", "Sine", "Organ", "FM", "Table"};
constexpr std::string_view OSC2_WAVES[] = {"Saw", "Pulse", "Triangle", "Sine"};
constexpr std::string_view TABLES[] = {"Classic", "Harmonics", "Vowels", "Sync", "FM", "Fold"};
constexpr std::string_view LFO_WAVES[] = {"Sine", "Triangle", "Square", "Saw down", "Random"};
constexpr std::string_view SYNCS[] = {"Free", "1/1",        "1/2",        "1/4",         "1/8",
                                      "1/16", "1/4 dotted", "1/8 dotted", "1/4 triplet", "1/8 triplet"};
constexpr std::string_view VOICE_MODES[] = {"Poly", "Mono", "Legato"};
constexpr std::string_view ALGORITHMS[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr std::string_view ENGINES[] = {"Synthesizer", "Tonewheel organ", "Pipe organ"};
constexpr std::string_view MANUALS[] = {"One", "By channel"};
constexpr std::string_view PERC_HARMONICS[] = {"2nd", "3rd"};
constexpr std::string_view PERC_DECAYS[] = {"Slow", "Fast"};
constexpr std::string_view PERC_VOLUMES[] = {"Normal", "Soft"};
constexpr std::string_view VIBRATOS[] = {"Off", "V1", "V2", "V3", "C1", "C2", "C3"};
constexpr std::string_view SPEEDS[] = {"Slow", "Fast", "Stop"};
constexpr std::string_view TEMPERAMENTS[] = {"Equal", "Werckmeister III", "Meantone"};
constexpr std::string_view AUTO_PEDALS[] = {"Off", "Under C3", "Under middle C", "Under C5"};
constexpr std::string_view SWITCH[] = {"Off", "On"};

constexpr std::pair<std::string_view, Words> NAMED_CHOICES[] = {
    {"osc1_wave", OSC1_WAVES},      {"osc2_wave", OSC2_WAVES},     {"wt_table", TABLES},
    {"lfo_wave", LFO_WAVES},        {"lfo_sync", SYNCS},           {"delay_sync", SYNCS},
    {"voice_mode", VOICE_MODES},    {"fm_algorithm", ALGORITHMS},  {"engine", ENGINES},
    {"manuals", MANUALS},           {"pipe_manuals", MANUALS},     {"perc_third", PERC_HARMONICS},
    {"perc_fast", PERC_DECAYS},     {"perc_soft", PERC_VOLUMES},   {"vibrato", VIBRATOS},
    {"speaker_speed", SPEEDS},      {"pipe_temperament", TEMPERAMENTS}, {"pipe_auto_pedal", AUTO_PEDALS},
    {"perc", SWITCH},               {"osc_sync", SWITCH},          {"delay_pingpong", SWITCH},
    {"vibrato_upper", SWITCH},      {"vibrato_lower", SWITCH},     {"speaker", SWITCH},
};

// Pipe knobs over 0..1 that are levels, not switches.
constexpr std::string_view PIPE_LEVELS[] = {"pipe_wind",  "pipe_chiff",  "pipe_swell",
                                            "pipe_width", "pipe_detune", "pipe_tremulant_depth"};

// Knobs whose values are times in seconds.
constexpr std::string_view TIMES[] = {"fenv_attack", "fenv_decay", "fenv_release", "amp_attack", "amp_decay",
                                      "amp_release", "lfo_delay",  "glide",        "organ_perc_decay",
                                      "op1_decay",   "op2_decay",  "op3_decay",    "op4_decay"};

// Knobs whose slider travels logarithmically: their values span decades.
constexpr std::string_view LOGARITHMIC[] = {
    "glide",      "lfo_rate",    "delay_ms",    "amp_attack", "amp_decay",   "amp_release",
    "fenv_attack", "fenv_decay", "fenv_release", "lfo_delay", "polyphony",   "op1_ratio",
    "op2_ratio",  "op3_ratio",   "op4_ratio",   "op1_decay",  "op2_decay",   "op3_decay",
    "op4_decay",  "chorus_rate", "filter_cutoff", "organ_perc_decay"};
// The logarithmic travel starts here when a knob's minimum is lower.
constexpr double LOG_FLOOR = 0.001;

// Knobs whose values have a unit of their own: the echo's time in ms, the
// cutoff in kHz from 1 kHz.
constexpr std::string_view ECHO_TIME = "delay_ms";
constexpr std::string_view CUTOFF = "filter_cutoff";

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

const ParamSpec& known_row(std::string_view name) {
    for (const ParamSpec& row : SPECS)
        if (row.name == name) return row;
    tarnvik_core::fatal(fmt::format("known parameter: {}", name));
}

// [section] value text

std::string fmt_knob(double v, const ParamSpec& row) {
    const std::string_view name = row.name;
    const auto n = numbers::round_saturate<std::uint64_t>(v);  // below zero and NaN give 0
    for (const auto& [knob, words] : NAMED_CHOICES)
        if (knob == name) return std::string(words[std::min<std::uint64_t>(n, words.size() - 1)]);
    if (name.starts_with("pipe_") && row.min == 0.0 && row.max == 1.0 && !listed(PIPE_LEVELS, name))
        return std::string(SWITCH[n == 0 ? 0 : 1]);
    if (listed(TIMES, name))
        return v >= 1.0 ? fmt::format("{:.2f} s", v) : numbers::text(v * 1000.0) + " ms";
    if (name == ECHO_TIME) return numbers::text(v) + " ms";
    if (name == CUTOFF) return v >= 1000.0 ? fmt::format("{:.1f}k", v / 1000.0) : numbers::text(v);
    if (!std::isfinite(v)) return numbers::text(v);

    // As many decimals as the range asks for (range 1 two, range 100 none), but
    // never fewer than the value's own short form shows.
    const double decimals_wanted = -std::floor(std::log10((row.max - row.min) / 100.0));
    const auto wanted = static_cast<std::size_t>(std::max(0.0, decimals_wanted));
    const double size = std::abs(v);
    const std::string s = size >= 100.0                     ? numbers::text(v)
                          : size >= 10.0 && v == std::trunc(v) ? numbers::text(v)
                          : size >= 10.0                    ? fmt::format("{:.1f}", v)
                                                            : fmt::format("{:.2f}", v);
    const auto point = s.find('.');
    const std::size_t shown = point == std::string::npos ? 0 : s.size() - point - 1;
    return wanted <= shown ? s : fmt::format("{:.{}f}", v, wanted);
}

// [section] slider travel

double knob_at(std::string_view name, double position) {
    const ParamSpec& row = known_row(name);
    const double p = numbers::clamp_number(position, 0.0, 1.0, 0.0);
    if (!listed(LOGARITHMIC, name)) return row.min + p * (row.max - row.min);
    if (p == 0.0) return row.min;
    const double lo = std::max(row.min, LOG_FLOOR);
    return lo * std::pow(row.max / lo, p);
}

double knob_frac(std::string_view name, double value) {
    const ParamSpec& row = known_row(name);
    double p = 0.0;
    if (listed(LOGARITHMIC, name)) {
        const double lo = std::max(row.min, LOG_FLOOR);
        p = std::log(numbers::max_number(value, lo) / lo) / std::log(row.max / lo);
    } else {
        p = (value - row.min) / (row.max - row.min);
    }
    return numbers::clamp_number(p, 0.0, 1.0, 0.0);
}

// [section] steps

double quantised(const ParamSpec& row, double value, bool fine) {
    if (row.min > row.max) tarnvik_core::fatal(fmt::format("parameter {}: its minimum exceeds its maximum", row.name));
    const double quantum = (row.max - row.min) / 1000.0;
    double v = std::clamp(value, row.min, row.max);  // NaN stays NaN: the store refuses it
    if (row.name.starts_with("eq_"))
        v = fine ? std::round(v * 10.0) / 10.0 : std::round(v * 2.0) * 0.5;
    else
        v = std::round(v / quantum) * quantum;
    if (std::abs(v - row.default_value) < quantum / 2.0) v = row.default_value;
    return std::clamp(v, row.min, row.max);
}

double nudged(const ParamSpec& row, double current, double steps) {
    const double step = std::pow(10.0, std::floor(std::log10((row.max - row.min) / 100.0)));
    return std::clamp((std::round(current / step) + steps) * step, row.min, row.max);
}

// [section] compile-time checks

namespace {

using tarnvik_core::params::find_row;

// A named choice has one word for each whole value of its range, from 0.
constexpr bool choices_fit_their_rows() {
    std::array<std::string_view, std::size(NAMED_CHOICES)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [name, words] = NAMED_CHOICES[i];
        const ParamSpec* row = find_row(name);
        if (row == nullptr || row->min != 0.0 || row->max != static_cast<double>(words.size() - 1)) return false;
        names[i] = name;
    }
    return each_once(names);
}
static_assert(choices_fit_their_rows(), "each named choice is a row, once, with one word per value");

// A pipe level is a pipe knob over 0..1, which would otherwise show as a switch.
constexpr bool pipe_levels_are_pipe_knobs() {
    return std::ranges::all_of(PIPE_LEVELS, [](std::string_view name) {
        const ParamSpec* row = find_row(name);
        return row != nullptr && name.starts_with("pipe_") && row->min == 0.0 && row->max == 1.0;
    });
}
static_assert(pipe_levels_are_pipe_knobs(), "each pipe level is a pipe knob over 0..1");

static_assert(all_rows(TIMES), "every time knob is a row");
static_assert(all_rows(std::array{ECHO_TIME, CUTOFF}), "the knobs with a unit of their own are rows");

// A logarithmic knob's values lie at or above zero and reach past the floor.
constexpr bool logarithmic_knobs_span_decades() {
    return std::ranges::all_of(LOGARITHMIC, [](std::string_view name) {
        const ParamSpec* row = find_row(name);
        return row != nullptr && row->min >= 0.0 && row->max > LOG_FLOOR;
    });
}
static_assert(logarithmic_knobs_span_decades(), "every logarithmic knob is a row whose range is above zero");

}  // namespace

}  // namespace tarnvik::knob_display
