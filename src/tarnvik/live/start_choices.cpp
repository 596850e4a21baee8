/*
 * Turns command-line options and raw settings-file text into the values a start uses, never
 * failing: each function falls back to a fixed default when the text is missing or out of range.
 * The file-local `number` helper reads a whole string as a decimal and is shared by the delay and
 * dynamics choices.
 */
#include "tarnvik/live/start_choices.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "tarnvik/live/args.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::live {
namespace {

constexpr double LEAST_DYNAMICS_DB = 6.0;
constexpr double MOST_DYNAMICS_DB = 60.0;
constexpr double DEFAULT_DELAY_SLACK = 1e-9;  // --delay 2e-2 still counts as the default

// The whole text as a decimal number, or none.
std::optional<double> number(const std::optional<std::string>& text) {
    // An empty text is rejected before parsing.
    if (!text || text->empty()) return std::nullopt;
    double value = 0.0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // `stop != end` rejects trailing text, so "1.5s" gives none; `from_chars` also refuses a
    // leading '+'.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::uint8_t sliders_view(const std::optional<std::string>& setting, bool file_exists) {
    std::optional<std::uint8_t> view;
    if (setting) {
        std::string_view digits = *setting;
        // Only here is one '+' allowed, so "+2" reads as 2.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        view = tarnvik_core::numbers::read_decimal<std::uint8_t>(digits);
    }
    // 0, anything above 3 and unreadable text all fall through to the first-run or usual default.
    if (view && *view >= 1 && *view <= 3) return *view;
    return file_exists ? USUAL_SLIDERS : FIRST_RUN_SLIDERS;
}

player::OutputMode start_output(bool silent, bool exclusive, const std::optional<std::string>& setting) {
    if (silent) return player::OutputMode::Silent;
    if (exclusive || setting == "exclusive") return player::OutputMode::Exclusive;
    return player::OutputMode::Shared;
}

double start_delay(double delay_option_s, const std::optional<std::string>& setting) {
    if (!(std::abs(delay_option_s - DEFAULT_DELAY) <= DEFAULT_DELAY_SLACK)) return delay_option_s;
    const std::optional<double> kept = number(setting);
    // NaN fails both comparisons and infinity fails the upper one, so neither replaces the option.
    if (kept && *kept >= 0.0 && *kept <= MOST_DELAY_S) return *kept;
    return delay_option_s;
}

double start_dynamics(const std::optional<std::string>& setting) {
    const std::optional<double> kept = number(setting);
    if (!kept || !std::isfinite(*kept)) return START_DYNAMICS_DB;
    // For example, "-3" gives 0, "3" gives 6, "24" stays 24 and "90" gives 60.
    if (*kept <= 0.0) return 0.0;
    return std::clamp(*kept, LEAST_DYNAMICS_DB, MOST_DYNAMICS_DB);
}

// The count includes the program's own name, so 1 means no arguments were given.
bool enters_home(bool home_found, std::size_t argument_count) { return home_found && argument_count <= 1; }

}  // namespace tarnvik::live
