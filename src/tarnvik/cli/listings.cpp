// The listing commands: presets, parameters, the Space list, and the loudness
// of audio files, plainly for people or as JSON (keys sorted) for scripts.
//
// Sections: [section] presets · [section] params · [section] selections · [section] loudness
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <ostream>

#include "tarnvik/base/text.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/loudness_file.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik {
namespace {

using Json = nlohmann::json;  // members sorted by key in byte order
using tarnvik_core::numbers::text;
using tarnvik_core::params::SPECS;

void print_json(const Json& doc, std::ostream& out) {
    // Indents by two spaces and writes non-ASCII as UTF-8 rather than escapes; invalid UTF-8 in a
    // string becomes U+FFFD instead of making dump throw.
    out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// A level with one decimal in `width` characters (signed when `sign`); NaN is
// the project's "NaN" (the C library would write "-nan" for silence's
// -inf minus -inf), and silence's "-inf" stands in the column as numbers do.
std::string level_text(double value, int width, bool sign = false) {
    // The width pads the words as well as the numbers: level_text(-23.04, 6) gives " -23.0", and
    // level_text(0.5, 5, true) gives " +0.5".
    if (std::isnan(value)) return fmt::format("{:>{}}", "NaN", width);
    if (std::isinf(value)) return fmt::format("{:>{}}", value < 0 ? "-inf" : sign ? "+inf" : "inf", width);
    return sign ? fmt::format("{:+{}.1f}", value, width) : fmt::format("{:{}.1f}", value, width);
}

}  // namespace

// [section] presets

void list_presets(bool json, Streams streams) {
    // The JSON form has just one preset, "default", with every knob at its spec default; the
    // built-in set appears only in the plain listing.
    if (json) {
        Json params = Json::object();
        // Assigning by name means a repeated spec name keeps only its last value, and the keys
        // print sorted whatever the order of SPECS.
        for (const auto& spec : SPECS) params[std::string(spec.name)] = spec.default_value;
        Json preset = {{"description", "The synthesizer with every knob at its default"},
                       {"name", "default"},
                       {"params", std::move(params)}};
        print_json(Json::array({std::move(preset)}), streams.out);
        return;
    }
    const auto& edition = product::get();
    streams.out << fmt::format("{:<14} {} (the player shows it as {})\n", "default", edition.start_preset_description,
                               edition.start_preset_name);
    streams.out << "\nThe set the player lists (--preset \"Durev Izad\"):\n";
    for (const BuiltIn& preset : built_ins()) streams.out << fmt::format("{:<16} {}\n", preset.name, preset.description);
}

// [section] params

void list_params(bool json, Streams streams) {
    // The plain table shows each spec's own default and range, not the start preset's value.
    if (!json) {
        for (const auto& spec : SPECS)
            streams.out << fmt::format("{:<20} {:>7} [{} .. {}]  {}\n", spec.name, text(spec.default_value),
                                       text(spec.min), text(spec.max), spec.hint);
        return;
    }
    // The starting sound: presets::program_preset never fails for "default".
    const auto start = program_preset("default");
    Json rows = Json::array();
    for (const auto& spec : SPECS) {
        const auto panel = knob_display::panel_of(spec.name);
        // Falls back to the spec default when the start preset is not available, so every row
        // still gets a value.
        const double value = start ? start->get(spec.name) : spec.default_value;
        Json curve = nullptr;
        if (start) {
            if (auto bars = start->curve(spec.name)) {
                curve = Json::array();
                // Curve bars are offsets from the knob's value: a value of 0.5 with bars {0.1,
                // -0.2} is written as [0.6, 0.3]; a knob without a curve keeps null.
                for (double bar : *bars) curve.push_back(bar + value);
            }
        }
        rows.push_back({{"curve", false},
                        {"default", spec.default_value},
                        {"hint", spec.hint},
                        {"label", knob_display::label(spec.name)},
                        {"max", spec.max},
                        {"min", spec.min},
                        {"name", spec.name},
                        {"panel", panel ? Json(*panel) : Json(nullptr)},
                        {"zizazid_azerur", value},
                        {"zizazid_azerur_curve", std::move(curve)}});
    }
    print_json(rows, streams.out);
}

// [section] selections

void list_selections(bool json, Streams streams) {
    const auto& space = tarnvik_core::selections::SPACE;
    if (json) {
        Json choices = Json::array();
        for (const auto& choice : space.choices) {
            Json knobs = Json::object();
            // Each choice becomes an object from knob name to the value it sets; a knob set twice
            // keeps its later value.
            for (const auto& setting : space.values(choice)) knobs[std::string(setting.knob)] = setting.value;
            choices.push_back({{"about", choice.description}, {"knobs", std::move(knobs)}, {"name", choice.name}});
        }
        Json panels = Json::array();
        for (std::string_view panel : space.panels) panels.push_back(panel);
        // The one Space is wrapped in a one-element array, giving the same list shape as the other
        // JSON listings.
        print_json(Json::array({{{"choices", std::move(choices)}, {"name", space.name}, {"panels", std::move(panels)}}}),
                   streams.out);
        return;
    }
    std::string lower(space.name);
    // The option name is the Space's name in lower case ("Space" becomes "--space"); the cast to
    // unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string panels;
    // Joins the panel names with ", " and adds no separator before the first.
    for (std::string_view panel : space.panels) panels += (panels.empty() ? "" : ", ") + std::string(panel);
    streams.out << fmt::format("{} (--{}): sets {}\n", space.name, lower, panels);
    for (const auto& choice : space.choices) streams.out << fmt::format("  {:<15} {}\n", choice.name, choice.description);
}

// [section] loudness

namespace {

struct Measured {
    double lufs = 0.0;
    double true_peak = 0.0;
    double seconds = 0.0;
    // Filled only by measure_whole; the block-by-block measurement leaves it empty.
    std::optional<tarnvik_core::loudness::Levelled> levelled;
};

// The file measured block by block, read two or three times over (the true
// peak's passes), so that its memory does not grow with its length; a file
// whose length changes between the reads is refused.
std::expected<Measured, std::string> measure_in_blocks(const std::filesystem::path& path) {
    namespace audio = tarnvik_core::audio;
    // Optional because the integrator needs the sample rate, which is known only when the first
    // block arrives; a file with no blocks leaves it empty and reports -inf LUFS.
    std::optional<tarnvik_core::loudness::Integrator> integrator;
    tarnvik_core::loudness::TruePeakPasses peaks;
    // The first read feeds both the loudness integrator and the true peak's first pass.
    const auto first = audio::read_blocks(path, [&](std::span<const float> stereo, std::uint32_t rate) {
        if (!integrator) integrator.emplace(rate);
        integrator->add_interleaved(stereo);
        peaks.add(stereo);
    });
    if (!first) return std::unexpected(first.error());
    // Each later pass feeds only the true peak, for as many passes as it asks for; every pass must
    // report the first read's frame count and rate.
    while (peaks.another()) {
        const auto again = audio::read_blocks(path, [&](std::span<const float> stereo, std::uint32_t) { peaks.add(stereo); });
        if (!again) return std::unexpected(again.error());
        if (again->frames != first->frames || again->rate != first->rate)
            return std::unexpected(audio::path_text(path) + ": the file changed while it was measured");
    }
    return Measured{integrator ? integrator->lufs() : -std::numeric_limits<double>::infinity(), peaks.db(),
                    static_cast<double>(first->frames) / first->rate, std::nullopt};
}

// The file held whole, for the levelling's passes.
std::expected<Measured, std::string> measure_whole(const std::filesystem::path& path, double to_lufs) {
    // Holds both channels whole, so its memory grows with the file's length, unlike
    // measure_in_blocks.
    auto sound = tarnvik_core::audio::read_audio_file(path);
    if (!sound) return std::unexpected(sound.error());
    Measured measured{tarnvik_core::loudness::integrated(sound->left, sound->right, sound->rate),
                      tarnvik_core::loudness::true_peak_db(sound->left, sound->right),
                      static_cast<double>(sound->left.size()) / sound->rate, std::nullopt};
    measured.levelled =
        tarnvik_core::loudness::level_to_at_most(sound->left, sound->right, sound->rate, to_lufs, -1.0, 12.0);
    return measured;
}

}  // namespace

int measure_loudness(const LoudnessArgs& args, Streams streams) {
    Json measured = Json::array();
    for (const auto& path : args.files) {
        // With a target level every file is held whole so it can be levelled; without one it is
        // measured in blocks.
        const auto sound = args.to ? measure_whole(path, *args.to) : measure_in_blocks(path);
        if (!sound) {
            // The reader's sentence begins with the path: it is printed once.
            streams.err << "error: " << base::printable(sound.error()) << "\n";
            // The first file that fails ends the command: earlier plain lines are already printed,
            // but the JSON array is never printed.
            return 1;
        }
        const double lufs = sound->lufs;
        const double true_peak = sound->true_peak;
        const auto& levelled = sound->levelled;
        if (args.json) {
            Json level = nullptr;
            if (levelled)
                level = {{"gain", levelled->gain_db},
                         {"limited", levelled->limiter_db},
                         {"limited_share", levelled->limiter_share},
                         {"lufs", levelled->lufs},
                         {"true_peak", levelled->true_peak}};
            // JSON names the file by its full path as given, while the plain line shows only its
            // escaped file name.
            measured.push_back({{"file", path.string()},
                                {"levelled", std::move(level)},
                                {"lufs", lufs},
                                {"seconds", sound->seconds},
                                {"true_peak", true_peak}});
            continue;
        }
        streams.out << fmt::format("{:<44} {} LUFS   true peak {} dB   peak over loudness {} dB\n",
                                   base::echoed(path.filename().string()), level_text(lufs, 6),
                                   level_text(true_peak, 5, true), level_text(true_peak - lufs, 4));
        // The empty 44-character first column puts the levelling line under the measurement it
        // belongs to.
        if (args.to) streams.out << fmt::format("{:<44} {}\n", "", levelled ? levelled->says() : std::string("silence"));
    }
    if (args.json) print_json(measured, streams.out);
    return 0;
}

}  // namespace tarnvik
