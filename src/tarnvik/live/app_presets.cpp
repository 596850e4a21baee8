// The live state's presets: the preset list and its order, opening a preset by
// id (a single sound into the edited slot, a layered preset into the slots:
// `SoundSlots::open_sound`, `SoundSlots::load_layers`), the question before unsaved changes are
// lost, and the kept preset at start. Every preset file is read through the
// one bounded preset reader (`load_preset_layers`).
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tarnvik/base/text.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;

namespace {

// The kept preset's engines are waited for this long at start, at most.
constexpr auto KEPT_PRESET_WAIT = 30s;
constexpr auto START_PUMP_STEP = 2ms;

constexpr std::string_view OPEN_PRESET_QUESTION = "Open this preset? The changes you have made are not saved.";

}  // namespace

// [section] the list and its order

std::vector<dialog::Row> App::preset_items() const { return preset_rows(core.home); }

std::vector<PresetEntry> App::preset_order() const { return preset_entries(core.home); }

std::optional<std::string> App::preset_step(const std::vector<PresetEntry>& order, bool forward) const {
    return step_in(order, presets.opened, sound_.preset_name(), forward);
}

void App::preset_by_letter(char32_t typed) {
    if (!core.dialog) return;
    if (auto* list = std::get_if<dialog::List>(&*core.dialog)) select_by_letter(*list, typed);
}

void App::open_preset_list() {
    dialog::List list;
    list.title = "Preset";
    list.kind = ListKind::Presets;
    list.rows = preset_items();
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const std::string_view label = list.rows[i].label;
        if (!is_heading(list.rows[i]) && label.substr(0, label.find('\t')) == sound_.preset_name()) {
            list.selected = i;
            break;
        }
    }
    core.dialog = Dialog{std::move(list)};
}

// 5. Whether Previous preset and Next preset have somewhere to go: worked out
// again when the preset changes, and at most once a second otherwise.
void App::find_previous_and_next() {
    if (presets.step_at && presets.step_name == sound_.preset_name() && now() - *presets.step_at < 1s) return;
    const std::vector<PresetEntry> order = preset_order();
    presets.has_previous = preset_step(order, false).has_value();
    presets.has_next = preset_step(order, true).has_value();
    presets.step_name = sound_.preset_name();
    presets.step_at = now();
}

// [section] reading and opening

std::expected<ReadPreset, std::string> App::preset_by_id(std::string_view id) const {
    constexpr std::string_view BUILTIN = "builtin:", SET = "set:";
    if (id.starts_with(BUILTIN)) {
        const std::string_view base = id.substr(BUILTIN.size());
        auto params = program_preset(base);
        if (!params) return std::unexpected(std::move(params.error()));
        PresetLayers one;
        one.layers.push_back(LayerPreset{std::move(*params)});
        return ReadPreset{std::move(one),
                          base == "default" ? std::string(product::get().start_preset_name) : std::string(base)};
    }
    if (id.starts_with(SET)) {
        if (const auto n = builtin_number(id.substr(SET.size()))) {
            const BuiltIn& built_in = built_ins()[*n];
            auto read = preset_layers(built_in.json, built_in.name, "default");
            if (!read) return std::unexpected(std::move(read.error()));
            return ReadPreset{std::move(*read), built_in.name};
        }
    }
    const std::filesystem::path file = preset_path(id);
    auto read = load_preset_layers(file, "default");
    if (!read) return std::unexpected(std::move(read.error()));
    return ReadPreset{std::move(*read), shown_stem(file)};
}

void App::opened_as(const std::string& id, const std::string& name) {
    if (core.settings_path) keep_setting(*core.settings_path, "preset", kept_preset_id(id));
    presets.opened = PresetEntry{id, name};
}

void App::unreadable_preset(std::string_view id, const std::string& error) {
    const std::string name = preset_name_of(id);
    // The name comes from a file name or the companion: its control characters are shown as escapes.
    tarnvik_core::realtime::error_line(fmt::format("preset {}: {}", base::printable(name), error));
    core.status.set(fmt::format("Can't open the preset “{}”: the file is damaged or was made by another version of {}.",
                                name, product::get().name));
}

void App::open_preset(std::string id) {
    auto read = preset_by_id(id);
    if (!read) {
        unreadable_preset(id, read.error());
        return;
    }
    if (read->layers.layered) {
        sound_.load_layers(std::move(read->layers.layers), read->name);
        opened_as(id, read->name);
        return;
    }
    sound_.open_sound(std::move(read->layers.layers.front().params), read->name);
    opened_as(id, read->name);
}

void App::ask_or_open(std::string id) {
    if (sound_.unsaved()) {
        core.dialog = Dialog{dialog::Confirm{OPEN_PRESET_LABEL, then::OpenPreset{std::move(id)},
                                             std::string(OPEN_PRESET_QUESTION)}};
    } else {
        open_preset(std::move(id));
    }
}

void App::step_preset(bool forward) {
    auto id = preset_step(preset_order(), forward);
    if (!id) return;
    ask_or_open(std::move(*id));
    presets.step_at.reset();
}

void App::open_kept_preset(std::string_view kept) {
    const std::optional<std::string> id = list_preset_id(kept);
    if (!id) {
        const product::Product& edition = product::get();
        say(fmt::format("The preset “{}” isn't there any more. {} starts on {}.", preset_name_of(kept), edition.name,
                        edition.start_preset_name));
        return;
    }
    open_preset(*id);
    // The window opens with the kept sound's engines built, or after 30 s at most.
    const Instant opened = now();
    while (sound_.settling() && now() - opened < KEPT_PRESET_WAIT) {
        tick();
        seams_.clock->wait(START_PUMP_STEP);
    }
}

void App::confirm_dialog() {
    if (!core.dialog) return;
    if (auto* open = std::get_if<dialog::List>(&*core.dialog)) {
        const bool on_row = open->selected < open->rows.size();
        if (on_row && is_heading(open->rows[open->selected])) return;
        const dialog::List list = std::move(*open);
        core.dialog.reset();
        // A list with no row highlighted (an empty one) just closes.
        if (on_row) confirm_row(list, list.rows[list.selected].key);
        return;
    }
    if (auto* confirm = std::get_if<dialog::Confirm>(&*core.dialog)) {
        Then then = std::move(confirm->then);
        core.dialog.reset();
        if (auto* open = std::get_if<then::OpenPreset>(&then)) open_preset(std::move(open->key));
        if (std::holds_alternative<then::Quit>(then)) core.quit = true;
        if (auto* deleting = std::get_if<then::DeletePreset>(&then)) delete_preset_file(deleting->path, deleting->name);
        return;
    }
    if (auto* box = std::get_if<dialog::SavePreset>(&*core.dialog)) {
        dialog::SavePreset typed = std::move(*box);
        core.dialog.reset();
        save_preset(std::move(typed));
        return;
    }
    // OK closes these; the other boxes stay as they are.
    if (std::holds_alternative<dialog::KeyCurve>(*core.dialog) || std::holds_alternative<dialog::About>(*core.dialog)) {
        core.dialog.reset();
    }
}

}  // namespace tarnvik::live
