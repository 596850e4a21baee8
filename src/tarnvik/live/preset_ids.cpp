/*
 * Converts preset ids between their list form, kept form and file path, and builds the preset list
 * and the Previous/Next order from `built_ins()` and the sorted ".json" files in home's "presets".
 * `builtin_number` is the one parser of "set:" numbers behind the kept name, the shown name and
 * the offered check, while `list_preset_id` turns a kept name back into its table index.
 * `preset_rows` and `preset_entries` walk the same sequence (starting preset, built-ins in table
 * order, user files), so `step_in` moves through what the list shows. Nothing is cached: each call
 * reads the folder again.
 */
#include "tarnvik/live/preset_ids.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/selections.hpp"

namespace tarnvik::live {

namespace fs = std::filesystem;

namespace {

// A file id is this prefix plus the path's native bytes unchanged, so `preset_path` gives back
// exactly the same path.
constexpr std::string_view BUILTIN = "builtin:";
constexpr std::string_view SET = "set:";
constexpr std::string_view FILE_ID = "file:";

// A character in lower case: A-Z, and from code 192 up its Unicode lower case
// when that is one character; all others unchanged.
std::string lowered(std::string_view character) {
    if (character.size() == 1) {
        const char c = character[0];
        return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::string low = tarnvik_core::selections::lower(character);
    // The lowered text is used only when it is exactly one whole character; if lowering gives
    // nothing or more than one character, the original is kept, so both sides are still compared
    // one character at a time.
    if (low.empty() || base::utf8_length(low) != low.size()) return std::string(character);
    return low;
}

std::string first_character(std::string_view text) {
    if (text.empty()) return {};
    const std::size_t n = base::utf8_length(text);
    // When `utf8_length` gives 0, one byte is taken, so a label starting with a byte that is not
    // valid text still has a first character to compare.
    return std::string(text.substr(0, n == 0 ? 1 : n));
}

// All chosen marks are removed before any unchosen ones, one prefix kind after the other.
std::string_view without_marks(std::string_view label) {
    constexpr std::string_view CHOSEN = "(•) ", NOT_CHOSEN = "( ) ";
    while (label.starts_with(CHOSEN)) label.remove_prefix(CHOSEN.size());
    while (label.starts_with(NOT_CHOSEN)) label.remove_prefix(NOT_CHOSEN.size());
    return label;
}

std::string file_id(const fs::path& file) { return std::string(FILE_ID) + file.native(); }

}  // namespace

std::string shown_stem(const fs::path& file) {
    // A path with no file name, such as one ending in a separator, shows as empty text.
    if (!file.has_filename()) return "";
    return base::lossy(file.stem().native());
}

std::optional<std::size_t> builtin_number(std::string_view text) {
    // `from_chars` does not accept a leading "+", so it is removed here; the digit check then
    // refuses "-", spaces and hex, e.g. "+07" gives 7 but "0x1" gives none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;  // past 64 bits
    // Keeps the result a valid index into `built_ins()`: with N built-ins, "N" itself is none.
    if (n >= built_ins().size()) return std::nullopt;
    return static_cast<std::size_t>(n);
}

fs::path preset_path(std::string_view id) {
    // Only one "file:" is removed; any other text, even one starting with "set:", is taken as a
    // path as it stands.
    if (id.starts_with(FILE_ID)) id.remove_prefix(FILE_ID.size());
    return fs::path(std::string(id));
}

std::string kept_preset_id(std::string_view id) {
    if (id.starts_with(SET)) {
        // Only a valid number is turned into a name; "set:" plus a name or an out-of-range number
        // passes through unchanged.
        if (const auto n = builtin_number(id.substr(SET.size()))) return std::string(SET) + built_ins()[*n].name;
    }
    return std::string(id);
}

std::optional<std::string> list_preset_id(std::string_view id) {
    if (id.starts_with(BUILTIN)) {
        if (!program_preset(id.substr(BUILTIN.size()))) return std::nullopt;
        return std::string(id);
    }
    if (id.starts_with(SET)) {
        const std::string_view name = id.substr(SET.size());
        const auto& all = built_ins();
        // The first built-in with that name wins, so a repeated name always maps to its lowest
        // index.
        for (std::size_t n = 0; n < all.size(); ++n) {
            if (all[n].name == name) return fmt::format("{}{}", SET, n);
        }
        return std::nullopt;
    }
    std::error_code unknown;
    // `symlink_status` does not follow a link, so a link, even one to a regular file, is refused;
    // a status error also counts as no such preset.
    if (!fs::is_regular_file(fs::symlink_status(preset_path(id), unknown))) return std::nullopt;
    return std::string(id);
}

std::string preset_name_of(std::string_view id) {
    // Checked before the "builtin:" prefix so that the starting id shows the edition's own preset
    // name.
    if (id == STARTING_ID) return std::string(product::get().start_preset_name);
    if (id.starts_with(BUILTIN)) return std::string(id.substr(BUILTIN.size()));
    if (id.starts_with(SET)) {
        if (const auto n = builtin_number(id.substr(SET.size()))) return built_ins()[*n].name;
        // Text that is not a valid number is the kept name form and is shown as written.
        return std::string(id.substr(SET.size()));
    }
    return shown_stem(preset_path(id));
}

std::vector<fs::path> preset_files(const fs::path& home) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(home / "presets", error);
    if (error) return files;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        // A failed step ends the scan and keeps the files found so far.
        if (error) break;
        const fs::path& path = it->path();
        std::error_code kind_error;
        // Folders are skipped, and so are entries whose kind cannot be read.
        if (it->is_directory(kind_error) || kind_error) continue;
        // The extension must match byte for byte, so ".JSON" is left out.
        if (path.extension().native() != ".json") continue;
        files.push_back(path);
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return files;
}

std::optional<std::size_t> layers_in(const fs::path& file) {
    auto read = load_preset_layers(file, "default");
    if (!read || !read->layered) return std::nullopt;
    return read->layers.size();
}

std::vector<dialog::Row> preset_rows(const fs::path& home) {
    const product::Product& edition = product::get();
    std::vector<dialog::Row> rows;
    rows.push_back({std::string(STARTING_ID),
                    fmt::format("{}\t{}", edition.start_preset_name, edition.start_preset_description)});
    std::string family;
    const auto& all = built_ins();
    for (std::size_t n = 0; n < all.size(); ++n) {
        // A heading is added each time the family changes from the previous built-in, so a family
        // split by another in the table gets a heading for each run.
        if (all[n].family != family) {
            family = all[n].family;
            rows.push_back({std::string(HEADING_KEY) + family, family});
        }
        rows.push_back({fmt::format("{}{}", SET, n), fmt::format("{}\t{}", all[n].name, all[n].description)});
    }
    const std::vector<fs::path> files = preset_files(home);
    // The "Your presets" heading appears only when there is at least one file.
    if (!files.empty()) rows.push_back({std::string(HEADING_KEY) + "saved", "Your presets"});
    for (const fs::path& file : files) {
        // Every file is read on each listing to count its layers; an unlayered or unreadable one
        // gets the plain description.
        const auto layers = layers_in(file);
        rows.push_back({file_id(file), fmt::format("{}\t{}", shown_stem(file),
                                                   layers ? fmt::format("Your saved preset, {} layers.", *layers)
                                                          : std::string("Your saved preset."))});
    }
    return rows;
}

std::vector<PresetEntry> preset_entries(const fs::path& home) { return preset_entries(preset_files(home)); }

std::vector<PresetEntry> preset_entries(const std::vector<fs::path>& files) {
    std::vector<PresetEntry> order;
    order.push_back({std::string(STARTING_ID), std::string(product::get().start_preset_name)});
    const auto& all = built_ins();
    for (std::size_t n = 0; n < all.size(); ++n) order.push_back({fmt::format("{}{}", SET, n), all[n].name});
    for (const fs::path& file : files) order.push_back({file_id(file), shown_stem(file)});
    return order;
}

std::optional<std::string> step_in(const std::vector<PresetEntry>& order, const std::optional<PresetEntry>& opened,
                                   std::string_view preset_name, bool forward) {
    if (order.empty()) return std::nullopt;
    auto at = order.end();
    // The opened entry is used only while its name still matches the current preset; otherwise the
    // lookup falls back to the first entry with that name.
    if (opened && opened->name == preset_name) {
        at = std::find_if(order.begin(), order.end(), [&](const PresetEntry& e) { return e.id == opened->id; });
    }
    if (at == order.end()) {
        at = std::find_if(order.begin(), order.end(), [&](const PresetEntry& e) { return e.name == preset_name; });
    }
    // Example: order [A, B, C] and an unknown current preset step to A going forward and to C
    // going back.
    if (at == order.end()) return forward ? order.front().id : order.back().id;
    // There is no wrap: forward from the last entry, or back from the first, gives none.
    if (forward) return at + 1 == order.end() ? std::nullopt : std::optional<std::string>((at + 1)->id);
    return at == order.begin() ? std::nullopt : std::optional<std::string>((at - 1)->id);
}

std::optional<std::size_t> first_selectable(const std::vector<dialog::Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!is_heading(rows[i])) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> last_selectable(const std::vector<dialog::Row>& rows) {
    // `i-- > 0` counts down from the last index to 0 without the unsigned index wrapping.
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (!is_heading(rows[i])) return i;
    }
    return std::nullopt;
}

void select_by_letter(dialog::List& list, char32_t typed) {
    const std::size_t n = list.rows.size();
    if (n == 0) return;
    const std::string wanted = lowered(base::utf8_of(typed));
    for (std::size_t step = 1; step <= n; ++step) {
        // Starts just after the selected row and wraps, so the selected row is checked last; e.g.
        // with 5 rows and row 3 selected, the order is 4, 0, 1, 2, 3.
        const std::size_t row = (list.selected + step) % n;
        if (is_heading(list.rows[row])) continue;
        if (lowered(first_character(without_marks(list.rows[row].label))) == wanted) {
            list.selected = row;
            return;
        }
    }
}

bool offered_key(std::string_view key, const std::filesystem::path& home) {
    if (key == STARTING_ID) return true;
    // A numeric "set:" key is refused; a name is accepted only if `list_preset_id` finds a
    // built-in of that name.
    if (key.starts_with("set:")) return !builtin_number(key.substr(4)) && list_preset_id(key).has_value();
    if (!key.starts_with("file:")) return false;
    const std::filesystem::path asked(std::string(key.substr(5)));
    const std::vector<std::filesystem::path> files = preset_files(home);
    // The path must equal one of the listed files exactly, and must then be a regular file when
    // not followed as a link.
    if (std::find(files.begin(), files.end(), asked) == files.end()) return false;
    std::error_code error;
    return std::filesystem::symlink_status(asked, error).type() == std::filesystem::file_type::regular;
}

}  // namespace tarnvik::live
