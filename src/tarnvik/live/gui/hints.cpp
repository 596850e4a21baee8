#include "tarnvik/live/gui/hints.hpp"

#include <mutex>
#include <span>

#include <nlohmann/json.hpp>

namespace tarnvik::embedded {
// hints.json, compiled in (cmake/embed.cmake).
extern const std::span<const unsigned char> HINT_TABLE;
}  // namespace tarnvik::embedded

namespace tarnvik::live::gui {

HintMap read_hints(std::string_view json) {
    // No exceptions: a text that does not parse gives a discarded value.
    const nlohmann::json table = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    HintMap hints;
    if (!table.is_object()) return hints;
    // The parser keeps the later member of two with the same key.
    for (const auto& [key, value] : table.items()) {
        if (key.starts_with('_') || !value.is_string()) continue;
        hints.insert_or_assign(key, value.get<std::string>());
    }
    return hints;
}

std::string_view hint_of(std::string_view name) {
    static std::once_flag once;
    static const HintMap* hints = nullptr;  // built once and kept for the process
    std::call_once(once, [] {
        const auto bytes = embedded::HINT_TABLE;
        hints = new HintMap(read_hints({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    });
    const auto found = hints->find(name);
    return found == hints->end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace tarnvik::live::gui
