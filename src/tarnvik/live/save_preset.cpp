// Saving and deleting the user's presets. A save writes the whole file through
// the one whole-file writer, so a failed write leaves any old preset whole; an
// old file whose name differs only in letter case goes only once the new one is
// in place. A delete moves the file into "deleted", claiming its name there
// atomically so that nothing already there is ever replaced.
#include "tarnvik/live/save_preset.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/base/utf8.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/preset_shelf.hpp"
#include "tarnvik/platform/claim.hpp"
#include "tarnvik/platform/write_whole.hpp"
#include "tarnvik/presets_json.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t MAX_NAME_CHARACTERS = 100;
constexpr std::size_t MAX_FILE_NAME_BYTES = 255;  // the system's limit on one name, in bytes
constexpr std::string_view EXTENSION = ".json";
constexpr std::string_view DROPPED = "\\/:*?\"<>|";
// Moves into "deleted" tried at most, each taken meanwhile by another file.
constexpr std::uint64_t MOST_DELETED_CLAIMS = 1000;

// The text's characters with their bytes, walked as the application reads
// outside text: an ill-formed sequence comes as one character, not valid.
template <typename Each>
void each_character(std::string_view text, Each each) {
    for (std::size_t at = 0; at < text.size();) {
        const base::Utf8Character c = base::utf8_character_at(text, at);
        each(c, text.substr(at, c.end - at));
        at = c.end;
    }
}

bool is_white(const base::Utf8Character& c) { return c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.code)); }

// The text without `drop`-characters at its end.
std::string_view trim_end(std::string_view text, bool (*drop)(const base::Utf8Character&)) {
    std::size_t keep = 0;
    each_character(text, [&](const base::Utf8Character& c, std::string_view piece) {
        if (!drop(c)) keep = static_cast<std::size_t>(piece.data() + piece.size() - text.data());
    });
    return text.substr(0, keep);
}

bool reserved_device_name(std::string_view name) {
    const std::string upper = tarnvik_core::selections::upper(name);
    for (const std::string_view word : {"CON", "PRN", "AUX", "NUL"}) {
        if (upper == word) return true;
    }
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
           upper[3] <= '9';
}

std::string layer_letters(const std::vector<std::size_t>& slots) {
    std::string joined;
    for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
        if (!joined.empty()) joined += ", ";
        joined += slot_letter(slots[i]);
    }
    return joined;
}

// The first file of the folder, in its own order, that a preset of this file
// name would take the place of: extension exactly ".json", stem equal in lower case.
std::optional<fs::path> same_name_in(const fs::path& folder, std::string_view file_name) {
    const std::string wanted = tarnvik_core::selections::lower(file_name);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        const fs::path& path = it->path();
        if (path.extension().native() != EXTENSION) continue;
        if (tarnvik_core::selections::lower(path.stem().native()) == wanted) return path;
    }
    return std::nullopt;
}

}  // namespace

std::string preset_file_name(std::string_view typed) {
    std::string kept;
    each_character(typed, [&](const base::Utf8Character& c, std::string_view piece) {
        const bool printable = c.valid && c.code >= 32 && !(c.code >= 127 && c.code <= 159);
        if (printable && !(c.code < 128 && DROPPED.find(static_cast<char>(c.code)) != std::string_view::npos)) kept += piece;
    });
    std::string name(trim_end(kept, [](const base::Utf8Character& c) { return c.code == '.' || c.code == ' '; }));
    name = trim_name(name);
    if (reserved_device_name(name)) name += " preset";
    return name;
}

std::string trim_name(std::string_view typed) {
    std::size_t first = typed.size();
    bool found = false;
    each_character(typed, [&](const base::Utf8Character& c, std::string_view piece) {
        if (!found && !is_white(c)) {
            first = static_cast<std::size_t>(piece.data() - typed.data());
            found = true;
        }
    });
    return std::string(trim_end(typed.substr(first), is_white));
}

std::optional<std::string> name_refusal(std::string_view trimmed) {
    if (trimmed.empty()) return "Type a name for the preset first.";
    if (base::utf8_characters(trimmed) > MAX_NAME_CHARACTERS || tarnvik_core::selections::plain(trimmed).empty()) {
        return "Give the preset a name of 1–100 characters with a letter or a number in it.";
    }
    bool turns = false;
    each_character(trimmed, [&](const base::Utf8Character& c, std::string_view) {
        turns = turns || base::is_direction_control(c.code);
    });
    if (turns) return "Give the preset a name without direction controls: they can make it show as another name.";
    // A hundred characters of up to four bytes each may not fit one file name.
    if (preset_file_name(trimmed).size() + EXTENSION.size() > MAX_FILE_NAME_BYTES) {
        return "Give the preset a shorter name: this one is too long for a file name.";
    }
    return std::nullopt;
}

void sweep_left_parts(const fs::path& home, const fs::path& recordings, const std::optional<fs::path>& settings) {
    // What the program saves in each: presets; takes (".flac" with its ".mid")
    // and renders (".flac"). Beside the settings file, only that file: the
    // folder may be one other programs write in.
    constexpr std::array<std::string_view, 1> PRESETS{EXTENSION};
    constexpr std::array<std::string_view, 2> RECORDINGS{".flac", ".mid"};
    platform::sweep_parts_in(home / "presets", PRESETS);
    platform::sweep_parts_in(recordings, RECORDINGS);
    if (settings) platform::sweep_parts_of(*settings, platform::PartAge::Stale);
}

// [section] the preset shelf's saving and deleting

std::pair<json, std::vector<std::size_t>> PresetShelf::preset_json() const {
    std::vector<std::size_t> on;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (bank_.on()[s]) on.push_back(s);
    }
    const bool layered = on.size() >= 2;
    if (!layered) on = on.empty() ? std::vector<std::size_t>{} : std::vector<std::size_t>{bank_.edit_slot()};
    std::vector<LayerPreset> layers;
    for (const std::size_t s : layered ? on : std::vector<std::size_t>{bank_.edit_slot()}) {
        const auto& mix = bank_.mix(s);
        layers.push_back(LayerPreset{bank_.layer_sound(s), s, mix.level_db, mix.delay_ms, mix.channels, mix.octave,
                                     s == bank_.room_slot()});
    }
    return {preset_document(layers, bank_.room_slot(), layered), std::move(on)};
}

void PresetShelf::save_preset(dialog::SavePreset box) {
    const std::string name = trim_name(box.name);
    if (auto refusal = name_refusal(name)) {
        ctx_.report.set(std::move(*refusal));
        box.question.reset();
        ctx_.box.open<dialog::SavePreset>(std::move(box));
        return;
    }
    const std::string file_name = preset_file_name(name);
    const fs::path folder = ctx_.core.home / "presets";
    const std::optional<fs::path> existing = same_name_in(folder, file_name);
    if (existing && !box.question) {
        box.question = name;
        ctx_.box.open<dialog::SavePreset>(std::move(box));
        return;
    }

    const fs::path target = folder / (file_name + std::string(EXTENSION));
    const auto [document, slots] = preset_json();
    const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (auto written = platform::write_whole(target, text, platform::WriteMode::Kept); !written) {
        ctx_.report.set(fmt::format("The preset could not be saved: {}.", written.error()));
        return;
    }
    if (existing && existing->filename() != target.filename()) {
        if (fs::equivalent(*existing, target, ignored)) {
            // A folder that ignores letter case holds one file: give it the new spelling.
            fs::rename(*existing, target, ignored);
        } else {
            fs::remove(*existing, ignored);
        }
    }

    bank_.saved_as(file_name, slots);
    opened_as("file:" + target.native(), file_name);
    ctx_.report.set(fmt::format("Preset saved: {}.", file_name));
    if (slots.size() >= 2) {
        ctx_.report.set(fmt::format("Preset saved: {} (layers {} and {}).", file_name, layer_letters(slots),
                                    slot_letter(slots.back())));
    }
}

void PresetShelf::delete_preset() {
    const std::string wanted = tarnvik_core::selections::lower(bank_.preset_name());
    for (const fs::path& file : preset_files(ctx_.core.home)) {
        if (tarnvik_core::selections::lower(file.stem().native()) != wanted) continue;
        ctx_.box.open<dialog::Confirm>(DELETE_LABEL, then::DeletePreset{file.native(), bank_.preset_name()},
                                        fmt::format("Delete the preset “{}”?", bank_.preset_name()));
        return;
    }
    ctx_.report.set("A built-in preset can't be deleted. Only your own presets can.");
}

void PresetShelf::delete_preset_file(const std::string& path, const std::string& name) {
    const fs::path folder = ctx_.core.home / "presets" / "deleted";
    // A link in its place would move the preset out of the data home.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        ctx_.report.set(
            fmt::format("The preset {} could not be deleted: {}: not a folder.", name, folder.string()));
        return;
    }
    fs::create_directories(folder, error);
    if (error) {
        ctx_.report.set(fmt::format("The preset {} could not be deleted: {}.", name, error.message()));
        return;
    }
    // The name is claimed by the move itself: a file that appears meanwhile is never replaced.
    const auto moved = platform::claim_numbered(
        1,
        [&](std::uint64_t k) {
            // A numbered name still fits a file name's 255 bytes: the name gives way.
            const std::string number = k == 1 ? "" : fmt::format("_{}", k);
            const std::size_t room = MAX_FILE_NAME_BYTES - number.size() - EXTENSION.size();
            return folder / (std::string(base::utf8_prefix(name, room)) + number + std::string(EXTENSION));
        },
        [](const fs::path&) { return false; },
        [&](const fs::path& target) { return platform::move_unreplaced(path, target); },
        [](const fs::path&, int error) { return error == EEXIST; }, MOST_DELETED_CLAIMS);
    if (!moved) {
        ctx_.report.set(fmt::format("The preset {} could not be deleted: {}.", name, std::strerror(moved.error())));
        return;
    }
    ctx_.report.set(fmt::format("Preset deleted: {}.", name));
}

}  // namespace tarnvik::live
