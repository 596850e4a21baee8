#pragma once
// The two JSON files a render can leave beside its audio: the render report
// (what was rendered, with which sound, how long it took, what was done to the
// level) and the block-load report (what each 1024-frame block cost).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik_core::stream {
struct BlockCost;
}

namespace tarnvik {

struct Report {
    std::string input;    // the paths as passed
    std::string output;
    std::string preset;   // the --preset text, "default" when not given
    std::string quality;  // "draft", "regular" or "final"
    std::uint32_t sample_rate = 0;
    std::vector<std::pair<std::string, double>> params;  // table order
    std::uint64_t notes = 0;
    std::uint64_t oscillators = 0;
    double duration_seconds = 0.0;
    double peak_dbfs = 0.0;  // -inf is written as null
    double render_seconds = 0.0;
    double realtime_factor = 0.0;
    std::optional<double> normalized_gain_db;
    std::vector<std::string> warnings;
};

// Indented by two blanks, members in field order, numbers in their shortest
// form with a fraction ("1.0"), values that are not finite as null; no final
// line break. Text that is not UTF-8 is written with replacement characters.
std::string report_json(const Report& report);

// One line, no blanks, no final line break:
// {"block_seconds":...,"blocks":[{"load":...,"note_ons":...,"voices":...},...]}
std::string load_report_json(std::span<const tarnvik_core::stream::BlockCost> blocks, std::uint32_t rate);

}  // namespace tarnvik
