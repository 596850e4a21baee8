/*
 * Reads a bounded JSON object and separates the outcomes a write may start afresh after from the
 * read errors it must not overwrite.
 */
#include "tarnvik/base/json_object.hpp"

#include <system_error>
#include <utility>

#include "tarnvik/base/text.hpp"
#include "tarnvik_core/audio.hpp"

namespace tarnvik::base {

JsonObjectRead read_json_object(const std::filesystem::path& path, std::uintmax_t most_bytes, std::size_t most_depth) {
    auto bytes = tarnvik_core::audio::read_whole(path, most_bytes);
    if (!bytes) {
        std::error_code ignored;
        // A missing file is nothing to build on, not an error; any other read failure keeps its
        // reason.
        if (std::filesystem::status(path, ignored).type() == std::filesystem::file_type::not_found) return {};
        return {.object = std::nullopt, .error = std::move(bytes.error())};
    }
    // The nesting is checked on the raw bytes, so a deeply nested file never reaches the parser.
    if (nests_deeper(*bytes, most_depth))
        return {.object = std::nullopt,
                .error = "it nests values more than " + std::to_string(most_depth) + " deep, so it is left as it was"};
    // The parse throws no exception: text that is not JSON comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    // Both fields are empty here, so the write starts afresh.
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    return {.object = std::move(parsed), .error = std::nullopt};
}

}  // namespace tarnvik::base
