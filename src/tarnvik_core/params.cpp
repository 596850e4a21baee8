// The parameter set: addressing by name, the range check, the refusal
// sentences and the command line's two small text forms.
//
// Sections: [section] names · [section] texts and numbers · [section] Params
#include "tarnvik_core/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <locale.h>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::params {

// Listings walk a set with the standard range algorithms.
static_assert(std::forward_iterator<Entries::iterator>);

namespace {

// [section] names

bool is_sister_name(std::string_view name) {
    for (std::string_view sister : SISTER_NAMES) {
        if (sister == name) return true;
    }
    return false;
}

std::string_view resolve_alias(std::string_view name) {
    for (const Alias& alias : ALIASES) {
        if (alias.alias == name) return alias.row;
    }
    return name;
}

// [section] texts and numbers

// Bytes of the white-space character that `text` starts with (from its front, or
// from its back when `at_back`), 0 if it does not. White space is Unicode's, in
// UTF-8, so a no-break space pasted into a command line trims like a plain one.
std::size_t space_length(std::string_view text, bool at_back) {
    static constexpr std::string_view wide_spaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    if (text.empty()) return 0;
    const char edge = at_back ? text.back() : text.front();
    if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
    for (std::string_view space : wide_spaces) {
        if (at_back ? text.ends_with(space) : text.starts_with(space)) return space.size();
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = space_length(text, false)) text.remove_prefix(n);
    while (std::size_t n = space_length(text, true)) text.remove_suffix(n);
    return text;
}

// Numbers too large or too small for a double read as an infinity or as zero, as
// a decimal reader rounds them; the text was already checked to be a number.
double read_out_of_range(std::string_view number) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});  // kept for the process
    const std::string copy(number);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// [section] Params

// The row of a name that must be a row, or the end of the program.
std::size_t row_of(std::string_view name) {
    const std::optional<std::size_t> row = Params::index(name);
    if (!row) fatal("unknown param " + std::string(name));
    return *row;
}

void check_size(const Params& params) {
    if (params.values.size() < ROW_COUNT) {
        fatal("a parameter set has " + std::to_string(params.values.size()) + " values for " +
              std::to_string(ROW_COUNT) + " rows");
    }
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
    std::string_view body = text;
    // The standard reader takes no "+"; a sign may appear once.
    if (body.starts_with('+')) {
        body.remove_prefix(1);
        if (body.starts_with('+') || body.starts_with('-')) return std::nullopt;
    }
    // "nan(...)" payload spellings are not decimal numbers.
    if (body.empty() || body.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0.0;
    const char* end = body.data() + body.size();
    const auto [stop, error] = std::from_chars(body.data(), end, value);
    if (stop != end) return std::nullopt;
    if (error == std::errc::result_out_of_range) return read_out_of_range(body);
    if (error != std::errc{}) return std::nullopt;
    return value;
}

Params::Params() {
    values.reserve(ROW_COUNT);
    for (const ParamSpec& spec : SPECS) values.push_back(spec.default_value);
}

std::optional<std::size_t> Params::index(std::string_view name) {
    const std::string_view row_name = resolve_alias(name);
    for (std::size_t row = 0; row < SPECS.size(); ++row) {
        if (SPECS[row].name == row_name) return row;
    }
    return std::nullopt;
}

std::optional<Row> Params::row(std::string_view name) {
    const std::optional<std::size_t> found = index(name);
    if (!found) return std::nullopt;
    return Row(*found);
}

double Params::get(std::string_view name) const {
    const std::size_t row = row_of(name);
    check_size(*this);
    return values[row];
}

std::expected<void, std::string> Params::set(std::string_view name, double value) {
    if (is_sister_name(name)) return {};
    const std::optional<std::size_t> row = index(name);
    if (!row) {
        return std::unexpected("unknown parameter " + quoted(name) + " (see `" + std::string(tool_name()) + " params`)");
    }
    const ParamSpec& spec = SPECS[*row];
    if (!(std::isfinite(value) && spec.min <= value && value <= spec.max)) {
        return std::unexpected("parameter " + quoted(name) + " = " + numbers::refused_text(value, spec.min, spec.max) +
                               " out of range [" + numbers::text(spec.min) + ", " +
                               numbers::text(spec.max) + "]");
    }
    check_size(*this);
    values[*row] = value;
    return {};
}

std::expected<void, std::string> Params::set_curve(std::string_view name, const Bars&) {
    if (is_sister_name(name)) return {};
    // The list of rows that take a curve is empty.
    return std::unexpected(quoted(name) + " takes no curve (those that do: )");
}

std::optional<Bars> Params::curve(std::string_view name) const {
    const std::optional<std::size_t> row = index(name);
    if (!row) return std::nullopt;
    for (const Curve& entry : curves) {
        if (entry.row == *row) return entry.bars;
    }
    return std::nullopt;
}

std::expected<void, std::string> Params::apply_curve(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return std::unexpected("expected knob=b1,...,b" + std::to_string(Bars{}.size()) + ", got " +
                               quoted(text));
    }
    std::vector<double> numbers;
    std::string_view rest = text.substr(equals + 1);
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::optional<double> number = read_number(trim(rest.substr(0, comma)));
        if (!number) return std::unexpected("invalid number in " + quoted(text));
        numbers.push_back(*number);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    Bars bars{};
    if (numbers.size() != bars.size()) {
        return std::unexpected("a curve has " + std::to_string(bars.size()) + " bars (C1 to C8): " +
                               quoted(text));
    }
    std::copy(numbers.begin(), numbers.end(), bars.begin());
    return set_curve(trim(text.substr(0, equals)), bars);
}

std::expected<void, std::string> Params::apply_override(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return std::unexpected("expected key=value, got " + quoted(text));
    }
    const std::optional<double> value = read_number(trim(text.substr(equals + 1)));
    if (!value) return std::unexpected("invalid number in " + quoted(text));
    return set(trim(text.substr(0, equals)), *value);
}

double Params::output_gain_db() const {
    static const std::size_t gain_row = row_of("gain");
    static const std::size_t space_row = row_of("space_level");
    check_size(*this);
    return values[gain_row] + values[space_row];
}

Entries Params::iter() const {
    return Entries(values.data(), std::min(SPECS.size(), values.size()));
}

std::string Params::text() const {
    std::string out = "Params { values: [";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += numbers::text_point(values[i]);
    }
    out += "], curves: [";
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (i > 0) out += ", ";
        out += "(" + std::to_string(curves[i].row) + ", [";
        for (std::size_t bar = 0; bar < curves[i].bars.size(); ++bar) {
            if (bar > 0) out += ", ";
            out += numbers::text_point(curves[i].bars[bar]);
        }
        out += "])";
    }
    out += "] }";
    return out;
}

namespace {
std::string_view the_tool = "bellowyn-cli";
}  // namespace

void name_tool(std::string_view cli_name) noexcept { the_tool = cli_name; }

std::string_view tool_name() noexcept { return the_tool; }

std::expected<Params, std::string> preset(std::string_view name) {
    if (name == "default") return Params{};
    return std::unexpected("unknown preset " + quoted(name) + " (see `" + std::string(tool_name()) + " presets`)");
}

}  // namespace tarnvik_core::params
