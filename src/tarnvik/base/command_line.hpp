#pragma once
// The command lines' shared reading, for the file that declares the tool's and
// the window's command lines (cli/table.cpp) and no other: it includes the
// parser, which compiles slowly. Numbers are read strictly and
// every refusal is said in the program's own sentence, not the parser's.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/base/text.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::base {

// Every numeric option is declared as text and read here, so that what a
// value must be is said in the program's own sentence and nothing else is taken
// (the parser's own integer reading would take "0x10", "+5" and "012" as octal).

// "--rate takes a whole number from 1 to 4294967295"
template <std::integral Int>
std::string takes_whole(std::string_view option, Int least, Int most) {
    return fmt::format("{} takes a whole number from {} to {}", option, least, most);
}

template <std::integral Int>
std::optional<Int> whole_within(const std::string& text, Int least, Int most) {
    const std::optional<Int> value = tarnvik_core::numbers::read_decimal<Int>(text);
    if (!value || *value < least || *value > most) return std::nullopt;
    return value;
}

// Declares a whole-number option stored into `into` (a number or an optional one).
template <std::integral Int, typename Into>
CLI::Option* add_whole(CLI::App* command, const std::string& names, Into& into, const std::string& help, Int least,
                       Int most) {
    CLI::Option* option = command->add_option_function<std::string>(
        names, [&into, least, most](const std::string& text) { into = *whole_within<Int>(text, least, most); }, help);
    const std::string sentence = takes_whole(option->get_name(), least, most);
    option->check(CLI::Validator(
        [least, most, sentence](std::string& text) {
            return whole_within<Int>(text, least, most) ? std::string() : sentence;
        },
        ""));
    return option;
}

// A finite decimal number within [least, most]; NaN and the infinities are
// refused (they would write a file of NaN and report success).
inline std::optional<double> number_within(const std::string& text, double least, double most) {
    const std::optional<double> value = tarnvik_core::params::read_number(text);
    if (!value || !std::isfinite(*value) || !(*value >= least && *value <= most)) return std::nullopt;
    return value;
}

// Declares a number option within [least, most] (`unit` names what it counts)
// stored as a `Number` into `into` (a number or an optional one).
template <typename Number = double, typename Into>
CLI::Option* add_number(CLI::App* command, const std::string& names, Into& into, const std::string& help, double least,
                        double most, std::string_view unit) {
    CLI::Option* option = command->add_option_function<std::string>(
        names,
        [&into, least, most](const std::string& text) {
            into = static_cast<Number>(*number_within(text, least, most));
        },
        help);
    const bool bounded = std::isfinite(least) || std::isfinite(most);
    const std::string sentence =
        bounded ? fmt::format("{} takes a number of {} from {} to {}", option->get_name(), unit,
                              tarnvik_core::numbers::text(least), tarnvik_core::numbers::text(most))
                : fmt::format("{} takes a number of {}", option->get_name(), unit);
    option->check(CLI::Validator(
        [least, most, sentence](std::string& text) {
            return number_within(text, least, most) ? std::string() : sentence;
        },
        ""));
    return option;
}

// A flag, like every option, is given at most once (`-v -v` is refused).
inline void flags_once(CLI::App& app) {
    for (CLI::Option* option : app.get_options())
        if (option->get_expected_max() == 0) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    for (CLI::App* sub : app.get_subcommands({})) flags_once(*sub);
}

// "a command is needed: render, video, ..."
inline std::string no_command_given(const CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return "a command is needed: " + names;
}

// The text between `from` and `to` in `text` (to the end when `to` is empty or absent).
inline std::string between(const std::string& text, std::string_view from, std::string_view to) {
    std::size_t start = text.find(from);
    if (start == std::string::npos) return {};
    start += from.size();
    const std::size_t end = to.empty() ? std::string::npos : text.find(to, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The parser's error in the program's own words, naming the option or word
// concerned; `command` is the (sub)command being read, `program` the name of
// the top command.
inline std::string sentence_of(const CLI::ParseError& error, const CLI::App& command, const std::string& program) {
    const std::string what = error.what();
    const std::string who = command.get_parent() ? command.get_name() : program;
    if (dynamic_cast<const CLI::ValidationError*>(&error)) {
        // "{option}: {reason}"; the own checks give whole sentences that name the option.
        const std::string option = what.substr(0, what.find(": "));
        const std::string reason = between(what, ": ", "");
        return reason.starts_with(option + " ") ? reason : option + ": " + reason;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        if (what.find(": At Most ") != std::string::npos) return what.substr(0, what.find(':')) + " is given more than once";
        if (what.starts_with("Expected ")) return between(what, " to ", ",") + " needs a value";
        return what.substr(0, what.find(':')) + " needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        if (what.starts_with("A subcommand")) return no_command_given(command);
        return who + " needs " + between(what, "", " is required");
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        const std::string words = between(what, ": ", "");
        const std::string first = words.substr(0, words.find(' '));
        if (first.starts_with("-")) return who + " has no option " + printable(first);
        return who + " does not take '" + printable(first) + "' (one argument too many)";
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error))
        return between(what, "", " requires ") + " is taken only with " + between(what, " requires ", "");
    if (dynamic_cast<const CLI::ConversionError*>(&error)) {
        const std::string option = between(what, "Could not convert: ", " = ");
        if (!option.empty()) return option + " does not take '" + printable(between(what, " = ", "")) + "'";
    }
    return "the command line does not read (" + printable(what) + ")";
}

// The usage line of `command` under `name`, without the blank lines around it.
inline std::string usage_line(const CLI::App& command, const std::string& name) {
    std::string usage = CLI::Formatter().make_usage(&command, name);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    while (!usage.empty() && usage.front() == '\n') usage.erase(usage.begin());
    return usage;
}

}  // namespace tarnvik::base
