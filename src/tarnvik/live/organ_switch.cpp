/*
 * Switches a sound's engine between the tonewheel and the pipe organ while each organ keeps its
 * own knobs in the sound's values. change_organ first stores the outgoing organ's own knob values
 * and gain in an OrganSets, then sets the engine. If every knob of the target organ is at its
 * default, it copies a built-in preset's registration; otherwise it restores only the gain of the
 * newest remembered set whose values match exactly. organ_knobs fixes which knobs count and their
 * order, and every stored vector and comparison relies on that order.
 */
#include "tarnvik/live/organ_switch.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik_core/stream/organ.hpp"

namespace tarnvik::live {

using knob_display::engine_of;
using knob_display::PIPE;
using knob_display::TONEWHEEL;
using tarnvik_core::params::Params;

namespace {

// Names pass in SPECS order, so two calls give the same order; OrganSet values are compared
// position by position and depend on this.
template <typename Own>
std::vector<std::string_view> rows_where(Own own) {
    std::vector<std::string_view> names;
    for (const tarnvik_core::params::ParamSpec& row : tarnvik_core::params::SPECS)
        if (own(row.name)) names.push_back(row.name);
    return names;
}

// The member that marks the pipe organ's starting preset among the built-ins,
// in the exact form the built-in texts write it.
constexpr std::string_view HYMN_MEMBER = R"("name": "Hymn")";

// Any value other than TONEWHEEL is named as the pipe organ.
std::string_view organ_name(std::uint8_t organ) {
    return organ == TONEWHEEL ? "the tonewheel organ" : "the pipe organ";
}

// A preset document and its name.
struct Start {
    std::string name;
    // A view, not a copy: it refers to the product's or the edition's text, which must outlive the
    // Start.
    std::string_view json;
};

// The tonewheel organ always starts from the organ edition's preset, whatever `edition` is. The
// pipe organ takes the first built-in whose text holds HYMN_MEMBER byte for byte, so a name
// written with other spacing is not found and the answer is none.
std::optional<Start> starting_preset(std::uint8_t organ, const product::Product& edition) {
    if (organ == TONEWHEEL) return Start{std::string(product::ORGAN.start_preset_name), product::ORGAN.start_preset_json};
    for (std::string_view json : edition.built_ins)
        if (json.find(HYMN_MEMBER) != std::string_view::npos) return Start{read_built_in(json).name, json};
    return std::nullopt;
}

// An absolute tolerance of 1e-9 per knob: one knob moved by 0.01 makes this false, and the sound
// keeps its registration.
bool at_defaults(const Params& sound, std::uint8_t organ) {
    return std::ranges::all_of(organ_knobs(organ), [&](std::string_view name) {
        return std::abs(sound.get(name) - knob_display::known_row(name).default_value) <= 1e-9;
    });
}

// Copies the organ's own knobs, their per-key curves (none when the preset has
// none) and the level from the first layer of the starting preset; answers the
// preset's name, or none when there is no such preset or it cannot be read.
std::optional<std::string> take_registration(Params& sound, std::uint8_t organ, const product::Product& edition) {
    const auto start = starting_preset(organ, edition);
    if (!start) return std::nullopt;
    const auto read = preset_layers(start->json, start->name, "default");
    if (!read || read->layers.empty()) return std::nullopt;
    const Params& from = read->layers.front().params;
    for (std::string_view name : organ_knobs(organ)) {
        // Each name comes from SPECS, so the index lookup finds a row.
        const std::size_t row = *Params::index(name);
        sound.values[row] = from.get(name);
        // The row's old curves go first, so the preset's curves replace them rather than adding to
        // them.
        std::erase_if(sound.curves, [&](const auto& curve) { return curve.row == row; });
        for (const auto& curve : from.curves)
            if (curve.row == row) sound.curves.push_back(curve);
    }
    sound.values[*Params::index("gain")] = from.get("gain");
    return start->name;
}

}  // namespace

std::span<const std::string_view> organ_knobs(std::uint8_t organ) {
    // Built once, never destroyed.
    static const auto& tonewheel = *new std::vector(rows_where(tarnvik_core::stream::organ::live_knob));
    static const auto& pipe = *new std::vector(rows_where([](std::string_view name) { return name.starts_with("pipe_"); }));
    // Both lists are built on the first call; any organ value other than TONEWHEEL gets the
    // "pipe_" list.
    return organ == TONEWHEEL ? tonewheel : pipe;
}

void OrganSets::remember(OrganSet set) {
    // An equal set is dropped first, so repeating a registration moves it to the newest place
    // instead of taking a second one. Each call adds one set, so at most one pop is needed: a 17th
    // distinct set pushes out the oldest.
    std::erase_if(sets_, [&](const OrganSet& kept) { return kept.organ == set.organ && kept.values == set.values; });
    sets_.push_back(std::move(set));
    if (sets_.size() > ORGAN_SETS_KEPT) sets_.pop_front();
}

const OrganSet* OrganSets::newest(std::uint8_t organ, const std::vector<double>& values) const {
    // Scans from the back, so the latest of several matches wins; values must be exactly equal
    // doubles.
    for (auto set = sets_.rbegin(); set != sets_.rend(); ++set)
        if (set->organ == organ && set->values == values) return &*set;
    return nullptr;
}

// For example, 0 and 1 give the tonewheel organ, and PIPE or any higher value gives the pipe
// organ.
std::uint8_t organ_target(std::uint8_t asked) { return asked >= PIPE ? PIPE : TONEWHEEL; }

std::vector<double> own_values(const Params& sound, std::uint8_t organ) {
    std::vector<double> values;
    for (std::string_view name : organ_knobs(organ)) values.push_back(sound.get(name));
    return values;
}

std::string change_organ(Params& sound, OrganSets& sets, std::uint8_t to, const product::Product& edition) {
    const std::uint8_t from = engine_of(sound);
    // Another engine being left is not remembered.
    if (from == TONEWHEEL || from == PIPE) sets.remember({own_values(sound, from), from, sound.get("gain")});
    sound.values[*Params::index("engine")] = to;

    const std::string_view name = organ_name(to);
    // When no preset can be read, the knobs stay at their defaults and only the organ's name is
    // reported.
    if (at_defaults(sound, to)) {
        if (const auto preset = take_registration(sound, to, edition))
            return fmt::format("Organ: {}, from {}'s {} and its level, to start from.", name, *preset,
                               to == TONEWHEEL ? "drawbars" : "stops");
        return fmt::format("Organ: {}.", name);
    }
    // The knob values are already in the sound, so only the level is brought back. A set whose
    // knobs were changed after leaving finds no match and keeps the current gain.
    if (const OrganSet* kept = sets.newest(to, own_values(sound, to)))
        sound.values[*Params::index("gain")] = kept->gain;
    return fmt::format("Organ: {}, as it was set in this sound.", name);
}

}  // namespace tarnvik::live
