// The live state's presets: the preset list and its order, opening a preset by
// id (a single sound into the edited slot, a layered preset into the slots as
// one step that one Undo takes back), the question before unsaved changes are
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
using tarnvik_core::stream::layers::LayerSettings;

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
    return step_in(order, presets.opened, sound.preset_name, forward);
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
        if (!is_heading(list.rows[i]) && label.substr(0, label.find('\t')) == sound.preset_name) {
            list.selected = i;
            break;
        }
    }
    core.dialog = Dialog{std::move(list)};
}

// 5. Whether Previous preset and Next preset have somewhere to go: worked out
// again when the preset changes, and at most once a second otherwise.
void App::find_previous_and_next() {
    if (presets.step_at && presets.step_name == sound.preset_name && now() - *presets.step_at < 1s) return;
    const std::vector<PresetEntry> order = preset_order();
    presets.has_previous = preset_step(order, false).has_value();
    presets.has_next = preset_step(order, true).has_value();
    presets.step_name = sound.preset_name;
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
        load_layers(std::move(read->layers.layers), read->name);
        opened_as(id, read->name);
        return;
    }
    if (sound.layered_untouched) {
        // A single sound after an untouched layered preset takes the layers apart.
        sound.layered_untouched = false;
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
            if (s == sound.edit_slot || !sound.on[s]) continue;
            vacate(s);
            sound.on[s] = false;
        }
        sound.mix.fill(LayerSettings{});
        sound.muted = {};
        sound.solo = {};
        sync_layers();
        push_mix(sound.edit_slot);
        push_audible();
    }
    Params& params = read->layers.layers.front().params;
    sound.loaded = params;
    sound.edited = std::move(params);
    sound.preset_name = read->name;
    update_sound(0ms);
    opened_as(id, read->name);
}

void App::ask_or_open(std::string id) {
    if (unsaved()) {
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
    while ((!builds.running.empty() || sound.apply_at) && now() - opened < KEPT_PRESET_WAIT) {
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

// [section] unsaved changes

bool App::slot_changed(std::size_t slot) const {
    if (slot >= SLOT_COUNT) tarnvik_core::fatal("index out of bounds: a sound slot is 4 or more");
    const bool edited = slot == sound.edit_slot;
    const Params& now_sound = edited ? sound.edited : sound.slots[slot].edited;
    const Params& loaded = edited ? sound.loaded : sound.slots[slot].loaded;
    for (const auto& spec : tarnvik_core::params::SPECS) {
        if (std::abs(now_sound.get(spec.name) - loaded.get(spec.name)) > 1e-9) return true;
    }
    return false;
}

bool App::unsaved() const {
    if (changed()) return true;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (s != sound.edit_slot && sound.on[s] && slot_changed(s)) return true;
    }
    return false;
}

// [section] layered presets

void App::load_layers(std::vector<LayerPreset> layers, std::string_view name) {
    if (layers.empty()) tarnvik_core::fatal("a layered preset without layers");
    for (LayerPreset& layer : layers) layer.slot = std::min(layer.slot, SLOT_COUNT - 1);

    // 1. The layout as it is, for the one Undo.
    Layout before{Slot{sound.edited, sound.loaded, sound.preset_name, knobs.undo}, sound.slots, sound.edit_slot,
                  sound.mix, sound.room_slot, sound.on};
    sound.layout_before = std::move(before);

    // 2. Slots of an untouched layered preset that the new one leaves out get the starting preset.
    std::array<bool, SLOT_COUNT> in_new{};
    for (const LayerPreset& layer : layers) in_new[layer.slot] = true;
    std::array<bool, SLOT_COUNT> to_clear{};
    if (sound.layered_untouched) {
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) to_clear[s] = sound.on[s] && !in_new[s];
    }

    // 3. Editing moves to the first layer's slot unless the edited slot is among the layers.
    if (!in_new[sound.edit_slot]) edit_other_slot(layers.front().slot);

    // 4.-6. Exactly the layers' slots on, in the room of the flagged layer (else the first).
    sound.on = {};
    sound.muted = {};
    sound.solo = {};
    const auto room = std::find_if(layers.begin(), layers.end(), [](const LayerPreset& l) { return l.room; });
    sound.room_slot = room != layers.end() ? room->slot : layers.front().slot;
    for (const LayerPreset& layer : layers) {
        const std::size_t s = layer.slot;
        sound.on[s] = true;
        sound.mix[s] = LayerSettings{layer.level_db, layer.delay_ms, layer.channels, layer.octave};
        if (s == sound.edit_slot) {
            sound.loaded = layer.params;
            sound.edited = layer.params;
            sound.preset_name = std::string(name);
            knobs.undo = UndoList{};
        } else {
            sound.slots[s] = Slot{layer.params, layer.params, std::string(name), {}};
        }
    }

    // 7. The slots cleared stay off.
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (to_clear[s]) vacate(s);
    }

    // 8.-9. The chosen room stays at the next push; every slot that is on is built.
    sound.room_on = sound.on;
    sound.apply_at.reset();
    rebuild_all();
    sync_layers();
    sound.keep_status = true;

    std::string letters;
    for (const LayerPreset& layer : layers) {
        if (!letters.empty()) letters += ", ";
        letters += slot_letter(layer.slot);
    }
    core.status.set(fmt::format("Loaded {}: {} layers ({}). Undo brings back the slots as they were.", name,
                                layers.size(), letters));
    sound.layered_untouched = true;
}

void App::restore_layout(Layout layout) {
    sound.layered_untouched = false;
    sound.edit_slot = layout.edit_slot;
    sound.slots = std::move(layout.slots);
    sound.mix = layout.mix;
    sound.room_slot = layout.room_slot;
    sound.on = layout.on;
    sound.muted = {};
    sound.solo = {};
    sound.room_on = layout.on;
    sound.edited = std::move(layout.current.edited);
    sound.loaded = std::move(layout.current.loaded);
    sound.preset_name = std::move(layout.current.name);
    knobs.undo = std::move(layout.current.undo);
    sound.apply_at.reset();
    rebuild_all();
    sync_layers();
    sound.keep_status = true;
}

}  // namespace tarnvik::live
