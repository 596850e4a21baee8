#pragma once
// The shared sound options: the one declaration of the command-line options
// that choose a sound (a preset by name or file, a Space choice, parameter
// overrides, knob curves, the rendering quality and the seed), and the steps
// that turn them into a parameter set and an engine, the same in every program.
//
// The options are declared to the command-line parser in sound_options_parser.hpp,
// which only the programs' one command-line file (cli/table.cpp) includes to
// call `augment_args` on their commands (the parser compiles slowly).
// Precedence: the preset (or preset file), then --space, then each --set in
// order, then each --curve in order; so a --set wins over the Space choice
// whatever the order they were typed in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/presets.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/render.hpp"

namespace CLI {
class App;
}
namespace tarnvik_core::stream {
class Engine;
}

namespace tarnvik {

// The rendering quality as the command line names it: "draft", "regular", "final".
enum class Quality : std::uint8_t { Draft, Regular, Final };

// The engines' quality level of the same position.
tarnvik_core::render::QualityLevel quality_level(Quality quality) noexcept;

struct SoundArgs {
    std::string preset = "default";                   // a preset id: "default" is the edition's starting preset
    std::optional<std::filesystem::path> preset_file;  // a preset file instead of a built-in
    std::optional<std::string> space;                 // a choice of the Space list
    std::vector<std::string> sets;                    // "key=value" overrides, in the order given
    std::vector<std::string> curves;                  // "knob=b1,...,b8" curves, in the order given
    Quality quality = Quality::Final;
    std::uint64_t seed = 1;                           // the engines' randomised variation
    bool verbose = false;                             // extra notes from the tool's commands

    friend bool operator==(const SoundArgs&, const SoundArgs&) = default;

    // Declares the eight options on `command` (help group "SoundArgs") and gives
    // it the description "Sound selection shared by `render` and `play`" (a
    // command that sets its own description afterwards keeps its own). Parsing
    // the command then writes the values into `into`, which must outlive the
    // parse. Text values that are not UTF-8 are refused; --preset stores the
    // preset id of its text; --quality takes exactly "draft", "regular" or
    // "final"; --seed a decimal unsigned 64-bit number.
    // Defined in sound_options_parser.hpp.
    inline static void augment_args(CLI::App& command, SoundArgs& into);

    // The preset the options name, as layers: the preset file when one is given
    // (on the base "default" when --preset names a built-in, else on the base
    // --preset names), else the built-in --preset names loosely, else none.
    std::expected<std::optional<PresetLayers>, std::string> chosen() const;

    // Applies --space, then every --set, then every --curve to `params`. On a
    // failure `params` is left changed up to the entry that failed.
    std::expected<void, std::string> adjust(tarnvik_core::params::Params& params) const;

    // The parameter set the options choose: the chosen preset's first layer, or
    // the program preset --preset names; then `adjust`.
    std::expected<tarnvik_core::params::Params, std::string> params() const;
    std::expected<tarnvik_core::params::Params, std::string> player_params() const { return params(); }

    // The engine the options choose at `rate` Hz, with the seed and quality and no
    // dynamics override: for a layered preset a layer mixer with every layer (each
    // adjusted alike) in its slot, playing in the room of the layer that has it;
    // otherwise the engine of `params` (as `params()` gave them).
    std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> engine(
        const tarnvik_core::params::Params& params, double rate) const;
};

}  // namespace tarnvik
