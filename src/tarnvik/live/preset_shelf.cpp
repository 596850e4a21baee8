// The preset shelf (preset_shelf.hpp): the list, opening, stepping, unsaved
// changes and layered presets. Saving and deleting are in save_preset.cpp.
#include "tarnvik/live/preset_shelf.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tarnvik/base/text.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;
using tarnvik_core::params::Params;
using tarnvik_core::stream::layers::LayerSettings;

namespace {

constexpr std::string_view OPEN_PRESET_QUESTION = "Open this preset? The changes you have made are not saved.";

}  // namespace

PresetShelf::PresetShelf(Context ctx, Slots& sound, KnobEdits& knobs, SlotCalls slots)
    : ctx_(ctx), sound_(sound), knobs_(knobs), slots_(std::move(slots)) {}

// [section] the list and its order

std::vector<dialog::Row> PresetShelf::preset_items() const { return preset_rows(ctx_.core.home); }

std::vector<PresetEntry> PresetShelf::preset_order() const { return preset_entries(ctx_.core.home); }

std::optional<std::string> PresetShelf::preset_step(const std::vector<PresetEntry>& order, bool forward) const {
    return step_in(order, opened_, sound_.preset_name, forward);
}

void PresetShelf::preset_by_letter(char32_t typed) {
    if (!ctx_.core.dialog) return;
    if (auto* list = std::get_if<dialog::List>(&*ctx_.core.dialog)) select_by_letter(*list, typed);
}

void PresetShelf::open_preset_list() {
    dialog::List list;
    list.title = "Preset";
    list.kind = ListKind::Presets;
    list.rows = preset_items();
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const std::string_view label = list.rows[i].label;
        if (!is_heading(list.rows[i]) && label.substr(0, label.find('\t')) == sound_.preset_name) {
            list.selected = i;
            break;
        }
    }
    ctx_.core.dialog = Dialog{std::move(list)};
}

// 5. Whether Previous preset and Next preset have somewhere to go.
void PresetShelf::find_previous_and_next() {
    if (step_at_ && step_name_ == sound_.preset_name && ctx_.now() - *step_at_ < 1s) return;
    const std::vector<PresetEntry> order = preset_order();
    has_previous_ = preset_step(order, false).has_value();
    has_next_ = preset_step(order, true).has_value();
    step_name_ = sound_.preset_name;
    step_at_ = ctx_.now();
}

// [section] reading and opening

std::expected<ReadPreset, std::string> PresetShelf::preset_by_id(std::string_view id) const {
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

void PresetShelf::opened_as(const std::string& id, const std::string& name) {
    if (ctx_.core.settings_path) keep_setting(*ctx_.core.settings_path, "preset", kept_preset_id(id));
    opened_ = PresetEntry{id, name};
}

void PresetShelf::name_opened(PresetEntry entry) { opened_ = std::move(entry); }

void PresetShelf::unreadable_preset(std::string_view id, const std::string& error) {
    const std::string name = preset_name_of(id);
    // The name comes from a file name or the companion: its control characters are shown as escapes.
    tarnvik_core::realtime::error_line(fmt::format("preset {}: {}", base::printable(name), error));
    ctx_.core.status.set(
        fmt::format("Can't open the preset “{}”: the file is damaged or was made by another version of {}.", name,
                    product::get().name));
}

void PresetShelf::open_preset(std::string id) {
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
    if (sound_.layered_untouched) {
        // A single sound after an untouched layered preset takes the layers apart.
        sound_.layered_untouched = false;
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
            if (s == sound_.edit_slot || !sound_.on[s]) continue;
            slots_.vacate(s);
            sound_.on[s] = false;
        }
        sound_.mix.fill(LayerSettings{});
        sound_.muted = {};
        sound_.solo = {};
        slots_.sync_layers();
        slots_.push_mix(sound_.edit_slot);
        slots_.push_audible();
    }
    Params& params = read->layers.layers.front().params;
    sound_.loaded = params;
    sound_.edited = std::move(params);
    sound_.preset_name = read->name;
    slots_.update_sound(0ms);
    opened_as(id, read->name);
}

void PresetShelf::ask_or_open(std::string id) {
    if (unsaved()) {
        ctx_.core.dialog = Dialog{dialog::Confirm{OPEN_PRESET_LABEL, then::OpenPreset{std::move(id)},
                                             std::string(OPEN_PRESET_QUESTION)}};
    } else {
        open_preset(std::move(id));
    }
}

void PresetShelf::step_preset(bool forward) {
    auto id = preset_step(preset_order(), forward);
    if (!id) return;
    ask_or_open(std::move(*id));
    step_at_.reset();
}

bool PresetShelf::open_kept_preset(std::string_view kept) {
    const std::optional<std::string> id = list_preset_id(kept);
    if (!id) {
        const product::Product& edition = product::get();
        ctx_.core.status.say(fmt::format("The preset “{}” isn't there any more. {} starts on {}.",
                                         preset_name_of(kept), edition.name, edition.start_preset_name));
        return false;
    }
    open_preset(*id);
    return true;
}

// [section] unsaved changes

bool PresetShelf::slot_changed(std::size_t slot) const {
    if (slot >= SLOT_COUNT) tarnvik_core::fatal("index out of bounds: a sound slot is 4 or more");
    const bool edited = slot == sound_.edit_slot;
    const Params& now_sound = edited ? sound_.edited : sound_.slots[slot].edited;
    const Params& loaded = edited ? sound_.loaded : sound_.slots[slot].loaded;
    for (const auto& spec : tarnvik_core::params::SPECS) {
        if (std::abs(now_sound.get(spec.name) - loaded.get(spec.name)) > 1e-9) return true;
    }
    return false;
}

bool PresetShelf::unsaved() const {
    if (slots_.changed()) return true;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (s != sound_.edit_slot && sound_.on[s] && slot_changed(s)) return true;
    }
    return false;
}

// [section] layered presets

void PresetShelf::load_layers(std::vector<LayerPreset> layers, std::string_view name) {
    if (layers.empty()) tarnvik_core::fatal("a layered preset without layers");
    for (LayerPreset& layer : layers) layer.slot = std::min(layer.slot, SLOT_COUNT - 1);

    // 1. The layout as it is, for the one Undo.
    Layout before{Slot{sound_.edited, sound_.loaded, sound_.preset_name, knobs_.undo}, sound_.slots, sound_.edit_slot,
                  sound_.mix, sound_.room_slot, sound_.on};
    sound_.layout_before = std::move(before);

    // 2. Slots of an untouched layered preset that the new one leaves out get the starting preset.
    std::array<bool, SLOT_COUNT> in_new{};
    for (const LayerPreset& layer : layers) in_new[layer.slot] = true;
    std::array<bool, SLOT_COUNT> to_clear{};
    if (sound_.layered_untouched) {
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) to_clear[s] = sound_.on[s] && !in_new[s];
    }

    // 3. Editing moves to the first layer's slot unless the edited slot is among the layers.
    if (!in_new[sound_.edit_slot]) slots_.edit_other_slot(layers.front().slot);

    // 4.-6. Exactly the layers' slots on, in the room of the flagged layer (else the first).
    sound_.on = {};
    sound_.muted = {};
    sound_.solo = {};
    const auto room = std::find_if(layers.begin(), layers.end(), [](const LayerPreset& l) { return l.room; });
    sound_.room_slot = room != layers.end() ? room->slot : layers.front().slot;
    for (const LayerPreset& layer : layers) {
        const std::size_t s = layer.slot;
        sound_.on[s] = true;
        sound_.mix[s] = LayerSettings{layer.level_db, layer.delay_ms, layer.channels, layer.octave};
        if (s == sound_.edit_slot) {
            sound_.loaded = layer.params;
            sound_.edited = layer.params;
            sound_.preset_name = std::string(name);
            knobs_.undo = UndoList{};
        } else {
            sound_.slots[s] = Slot{layer.params, layer.params, std::string(name), {}};
        }
    }

    // 7. The slots cleared stay off.
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        if (to_clear[s]) slots_.vacate(s);
    }

    // 8.-9. The chosen room stays at the next push; every slot that is on is built.
    sound_.room_on = sound_.on;
    sound_.apply_at.reset();
    slots_.rebuild_all();
    slots_.sync_layers();
    sound_.keep_status = true;

    std::string letters;
    for (const LayerPreset& layer : layers) {
        if (!letters.empty()) letters += ", ";
        letters += slot_letter(layer.slot);
    }
    ctx_.core.status.set(fmt::format("Loaded {}: {} layers ({}). Undo brings back the slots as they were.", name,
                                layers.size(), letters));
    sound_.layered_untouched = true;
}

void PresetShelf::restore_layout(Layout layout) {
    sound_.layered_untouched = false;
    sound_.edit_slot = layout.edit_slot;
    sound_.slots = std::move(layout.slots);
    sound_.mix = layout.mix;
    sound_.room_slot = layout.room_slot;
    sound_.on = layout.on;
    sound_.muted = {};
    sound_.solo = {};
    sound_.room_on = layout.on;
    sound_.edited = std::move(layout.current.edited);
    sound_.loaded = std::move(layout.current.loaded);
    sound_.preset_name = std::move(layout.current.name);
    knobs_.undo = std::move(layout.current.undo);
    sound_.apply_at.reset();
    slots_.rebuild_all();
    slots_.sync_layers();
    sound_.keep_status = true;
}

}  // namespace tarnvik::live
