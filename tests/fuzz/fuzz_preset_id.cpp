// Feeds any text to the readers of preset ids (kept in the settings file, and
// asked for by the companion program over OSC), against a data home holding one
// user preset. A list id's kept form leads back to it; a key the preset list
// offers names a preset that exists; no other text is offered.
#include "tarnvik/live/preset_ids.hpp"
#include "require.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using fuzz::require;
namespace fs = std::filesystem;

// A data home of this process's own in its scratch folder, made once.
const fs::path& home() {
    static const fs::path& made = []() -> const fs::path& {
        const fs::path& path = fuzz::scratch_folder("fuzz-preset-id");
        fs::create_directory(path / "presets");
        std::ofstream(path / "presets" / "Mine.json") << R"({"params": {"gain": 0.5}})";
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string id(reinterpret_cast<const char*>(data), size);
    const std::string kept = tarnvik::live::kept_preset_id(id);
    const auto listed = tarnvik::live::list_preset_id(id);
    if (listed) {
        const auto again = tarnvik::live::list_preset_id(tarnvik::live::kept_preset_id(*listed));
        require(again == listed, "a list id's kept form leads back to it");
    }
    (void)tarnvik::live::list_preset_id(kept);
    (void)tarnvik::live::preset_name_of(id);
    if (tarnvik::live::offered_key(id, home())) {
        require(tarnvik::live::list_preset_id(id).has_value(), "an offered key names a preset");
        const bool known_form = id == tarnvik::live::STARTING_ID || id.starts_with("set:") || id.starts_with("file:");
        require(known_form, "only the list's own forms are offered");
    }
    return 0;
}
