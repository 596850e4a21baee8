/*
 * Turns a finished render's Report and its per-block costs into JSON text, using nlohmann's
 * ordered_json so members come out in the order they are assigned. Every double passes through
 * number() first, so no value that is not finite reaches the writer.
 */
#include "tarnvik/cli/report.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik {
namespace {

using Ordered = nlohmann::ordered_json;

// JSON cannot hold NaN or infinity, so those become null; a silent piece's -inf peak is one such
// value.
Ordered number(double value) { return std::isfinite(value) ? Ordered(value) : Ordered(nullptr); }

}  // namespace

std::string report_json(const Report& report) {
    Ordered params = Ordered::array();
    // Each parameter is a two-item array [name, value], keeping the table's order.
    for (const auto& [name, value] : report.params) params.push_back(Ordered::array({name, number(value)}));
    Ordered stats;
    stats["notes"] = report.notes;
    stats["oscillators"] = report.oscillators;
    stats["duration_seconds"] = number(report.duration_seconds);
    stats["peak_dbfs"] = number(report.peak_dbfs);
    Ordered doc;
    doc["input"] = report.input;
    doc["output"] = report.output;
    doc["preset"] = report.preset;
    doc["quality"] = report.quality;
    doc["sample_rate"] = report.sample_rate;
    doc["params"] = std::move(params);
    doc["stats"] = std::move(stats);
    doc["render_seconds"] = number(report.render_seconds);
    doc["realtime_factor"] = number(report.realtime_factor);
    doc["normalized_gain_db"] = report.normalized_gain_db ? number(*report.normalized_gain_db) : Ordered(nullptr);
    doc["warnings"] = report.warnings;
    // An indent of 2 gives the two-blank layout; the replace handler puts replacement characters
    // in for bytes that are not UTF-8 instead of throwing.
    return doc.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

std::string load_report_json(std::span<const tarnvik_core::stream::BlockCost> blocks, std::uint32_t rate) {
    Ordered list = Ordered::array();
    for (const auto& block : blocks) {
        Ordered one;
        one["load"] = number(static_cast<double>(block.load));
        one["note_ons"] = block.note_ons;
        one["voices"] = block.voices;
        list.push_back(std::move(one));
    }
    Ordered doc;
    // 1024 frames at 48000 Hz gives about 0.0213 s a block.
    doc["block_seconds"] = static_cast<double>(tarnvik_core::stream::BLOCK_FRAMES) / static_cast<double>(rate);
    doc["blocks"] = std::move(list);
    // An indent of -1 writes everything on one line with no blanks.
    return doc.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace tarnvik
