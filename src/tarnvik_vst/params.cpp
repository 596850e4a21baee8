/*
 * Turns the parameter tables into what the host reads: each id's row, the parameter a MIDI
 * controller moves, a value shown as text, and typed text turned back into a value. Ids run pedals
 * 0-2, switches 3-4, marker 5 and controls 6-9, and each function picks its case by comparing
 * against FIRST_OFF, EDITED and FIRST_CONTROL. Normalized values become a signed bend for the
 * pitch-bend control and a 0-127 byte elsewhere.
 */
#include "tarnvik_vst/params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_vst/vst3/controller.hpp"

namespace tarnvik_vst {

namespace {

// A host's value held to 0..1; NaN stays NaN for the caller to round to 0.
double params_unit(double value) { return std::isnan(value) ? value : std::clamp(value, 0.0, 1.0); }

// Trims the blanks a user types around a number.
std::string_view params_trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    // A text that is empty or holds only blanks trims to an empty view.
    if (first == std::string_view::npos) return {};
    // For "  64 " the first kept unit is 2 and the last is 3, so the length is 3 - 2 + 1 = 2,
    // giving "64".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

ParameterRow parameter_row(vst3::ParamID id) {
    using vst3::ParameterInfo;
    if (id < FIRST_OFF) return {PEDALS[id].title, 0, 0.0, ParameterInfo::kCanAutomate};
    if (id < EDITED) return {OFFS[id - FIRST_OFF].title, 1, 0.0, ParameterInfo::kIsHidden};
    if (id == EDITED) return {EDITED_TITLE, 1, 0.0, ParameterInfo::kIsHidden};
    // Any id past EDITED indexes CONTROLS, so callers must keep the id below PARAMETER_COUNT.
    const Control& control = CONTROLS[id - FIRST_CONTROL];
    return {control.title, 0, control.default_value, ParameterInfo::kCanAutomate};
}

std::optional<vst3::ParamID> mapped_parameter(std::int32_t bus, std::int16_t controller) {
    if (bus != 0) return std::nullopt;
    // The tables are searched pedals first, then switches, then controls, and the first match
    // wins: controller 123 gives 4, and 74 gives 9.
    for (vst3::ParamID id = 0; id < PEDALS.size(); ++id)
        if (PEDALS[id].controller == controller) return id;
    for (vst3::ParamID i = 0; i < OFFS.size(); ++i)
        if (OFFS[i].controller == controller) return FIRST_OFF + i;
    for (vst3::ParamID i = 0; i < CONTROLS.size(); ++i)
        if (CONTROLS[i].controller == controller) return FIRST_CONTROL + i;
    return std::nullopt;
}

std::int16_t bend_of(double value) {
    // 0.0 gives -8192, and 1.0 gives 16383 - 8192 = 8191.
    return static_cast<std::int16_t>(tarnvik_core::numbers::round_saturate<std::int32_t>(params_unit(value) * 16383.0) - 8192);
}

std::uint8_t byte_of(double value) {
    // For example, 0.25 gives 31.75, which rounds to 32.
    return tarnvik_core::numbers::round_saturate<std::uint8_t>(params_unit(value) * 127.0);
}

std::optional<std::string> value_text(vst3::ParamID id, double value) {
    if (id == FIRST_CONTROL) return fmt::format("{:+}", bend_of(value));
    if (id < FIRST_OFF || (id > FIRST_CONTROL && id < static_cast<vst3::ParamID>(PARAMETER_COUNT)))
        return fmt::format("{}", byte_of(value));
    return std::nullopt;
}

std::optional<double> value_of_text(vst3::ParamID id, std::string_view text) {
    if (id >= FIRST_OFF) return std::nullopt;
    const std::optional<double> number = tarnvik_core::params::read_number(params_trimmed(text));
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // A typed 0-127 value is scaled back to 0..1: 64 gives about 0.504, 200 clamps to 1.0, and -5
    // clamps to 0.0.
    return std::clamp(*number / 127.0, 0.0, 1.0);
}

}  // namespace tarnvik_vst
