/*
 * Declares the sound options on a CLI11 command and writes the parsed values into a SoundArgs.
 * Text values go through a UTF-8 validator, and the --preset transform also rewrites the text to
 * its preset id before it is stored. CLI11 runs validators before an option's callback, so the
 * --quality and --seed callbacks only ever see text their checks accepted. Each repeatable pair
 * takes one value per occurrence.
 */
#pragma once
// The shared sound options' declaration to the command-line parser, for the
// file that declares the command lines (cli/table.cpp) and no other: it
// includes the parser, which compiles slowly, so that sound_options.cpp need not.
//
// Sections: [section] value checks · [section] declaration
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik {

// [section] value checks

namespace sound_options_parser {

// The one refusal text shared by every UTF-8 check below.
constexpr std::string_view NOT_UTF8 = "invalid UTF-8 in the value";

// A CLI11 validator passes a value by returning an empty string; any other string becomes the
// error shown.
inline CLI::Validator utf8_text() {
    return CLI::Validator(
        [](std::string& value) { return base::valid_utf8(value) ? std::string() : std::string(NOT_UTF8); }, "");
}

struct QualityName {
    std::string_view name;
    Quality quality;
};
// The single table of quality names, read both by the check and by the store below, so a name
// added here reaches both.
constexpr std::array<QualityName, 3> QUALITY_NAMES{{
    {"draft", Quality::Draft},
    {"regular", Quality::Regular},
    {"final", Quality::Final},
}};

// A repeatable option that takes one pair each time it is given.
inline void repeatable_pair(CLI::Option* option, const char* type_name, const char* group) {
    // expected(1) together with allow_extra_args(false) takes exactly one value per occurrence,
    // and TakeAll keeps every occurrence in order in the vector.
    option->type_name(type_name)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->check(utf8_text())
        ->group(group);
}

constexpr std::string_view QUALITY_VALUES =
    "[possible values: draft, regular (Regular quality: about a third of the time of final (high quality)), final]";

}  // namespace sound_options_parser

// [section] declaration

inline void SoundArgs::augment_args(CLI::App& command, SoundArgs& into) {
    using namespace sound_options_parser;
    constexpr const char* group = "Sound";
    // Set before the options are added, so a command that sets its own description afterwards
    // replaces this one.
    command.description("Sound selection shared by `render` and `play`");

    command
        .add_option("-p,--preset", into.preset,
                    fmt::format(R"(Built-in preset ("{}" is `default`))", product::get().start_preset_name))
        ->type_name("PRESET")
        ->default_str("default")
        ->transform(CLI::Validator(
            [](std::string& value) {
                // A transform, unlike a check, may change the value: after the UTF-8 test the text
                // is replaced by its preset id, which is what lands in `into.preset`.
                if (!base::valid_utf8(value)) return std::string(NOT_UTF8);
                value = preset_id(value);
                return std::string();
            },
            ""))
        ->group(group);
    // No UTF-8 check here: the text is turned into a std::filesystem::path as given.
    command
        .add_option_function<std::string>(
            "--preset-file", [&into](const std::string& path) { into.preset_file = std::filesystem::path(path); },
            R"(Preset file (JSON: {"base": "<preset>", "params": {"name": value, ...}}); applied after --preset (or the file's base) and before --set)")
        ->type_name("PRESET_FILE")
        ->group(group);
    // Only the name is stored; whether the Space list knows it is found out later, in `adjust`.
    command
        .add_option_function<std::string>(
            "--space", [&into](const std::string& name) { into.space = name; },
            fmt::format("A choice of the Space list (see `{} selections`): sets the reverb. Applied after the preset "
                        "and before --set",
                        tarnvik_core::params::tool_name()))
        ->type_name("SPACE")
        ->check(utf8_text())
        ->group(group);
    // One pair each time (several after one --set would swallow a following INPUT).
    repeatable_pair(command.add_option("--set", into.sets, "Override a preset parameter (key=value); repeatable"),
                    "KEY=VALUE", group);
    repeatable_pair(
        command.add_option("--curve", into.curves,
                           "A knob's curve along the keyboard: eight bars, on C1 to C8, each the knob's shift on the "
                           "keys there (no knob of the synthesizer takes one: kept for the command line's form)"),
        "KNOB=B1,...,B8", group);
    command
        .add_option_function<std::string>(
            "-q,--quality",
            [&into](const std::string& name) {
                // Runs only after the check accepted the name, so one entry matches and is stored.
                for (const auto& known : QUALITY_NAMES)
                    if (known.name == name) into.quality = known.quality;
            },
            std::string(QUALITY_VALUES))
        ->type_name("QUALITY")
        ->default_str("final")
        ->check(CLI::Validator(
            [](const std::string& value) {
                if (!base::valid_utf8(value)) return std::string(NOT_UTF8);
                const bool known = std::any_of(QUALITY_NAMES.begin(), QUALITY_NAMES.end(),
                                               [&](const QualityName& q) { return q.name == value; });
                return known ? std::string() : std::string("--quality takes draft, regular or final");
            },
            ""))
        ->group(group);
    // The callback dereferences `read_decimal`'s result because the check below has already
    // accepted the same text.
    command
        .add_option_function<std::string>(
            "--seed",
            [&into](const std::string& value) { into.seed = *tarnvik_core::numbers::read_decimal<std::uint64_t>(value); },
            "Seed for randomized variation (tuning scatter, body modes)")
        ->type_name("SEED")
        ->default_str("1")
        ->check(CLI::Validator(
            [](const std::string& value) {
                // Refuses any text for which `read_decimal` gives no value, naming the type's full
                // range in the message.
                if (tarnvik_core::numbers::read_decimal<std::uint64_t>(value)) return std::string();
                return std::string("--seed takes a whole number from 0 to 18446744073709551615");
            },
            ""))
        ->group(group);
    // A flag that writes true into `into.verbose`; a second -v is refused instead of being
    // counted.
    command
        .add_flag("-v,--verbose", into.verbose,
                  "Say more on standard error: ignored MIDI events, the band level's limiting, and the notes, "
                  "length, speed and peak of the render")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)  // given once, as every option
        ->group(group);
}

}  // namespace tarnvik
