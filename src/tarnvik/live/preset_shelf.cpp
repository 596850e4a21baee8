// The preset shelf (preset_shelf.hpp): the list, opening and stepping.
// Saving and deleting are in save_preset.cpp.
#include "tarnvik/live/preset_shelf.hpp"

#include <chrono>

#include <fmt/format.h>

#include "tarnvik/base/text.hpp"
#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/settings.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::live {

using namespace std::chrono_literals;

namespace {

// The question ask_or_open shows when the slot bank reports unsaved changes.
constexpr std::string_view OPEN_PRESET_QUESTION = "Open this preset? The changes you have made are not saved.";

}  // namespace

// The context is held by value and the bank by reference, so the bank must outlive the shelf.
PresetShelf::PresetShelf(Context ctx, SlotBank& bank) : ctx_(ctx), bank_(bank) {}

// [section] the list and its order

std::vector<dialog::Row> PresetShelf::preset_items() const { return preset_rows(ctx_.core.home); }

std::vector<PresetEntry> PresetShelf::preset_order() const { return preset_entries(ctx_.core.home); }

std::optional<std::string> PresetShelf::preset_step(const std::vector<PresetEntry>& order, bool forward) const {
    // step_in walks `order` from the entry last opened and the bank's current preset name; it
    // returns the id to open, or none when there is nowhere to go that way.
    return step_in(order, opened_, bank_.preset_name(), forward);
}

void PresetShelf::preset_by_letter(char32_t typed) {
    // open_as gives null when the open box is not a list, so a typed letter then does nothing.
    if (!ctx_.box.is_open()) return;
    if (auto* list = ctx_.box.open_as<dialog::List>()) select_by_letter(*list, typed);
}

void PresetShelf::open_preset_list() {
    dialog::List list;
    list.title = "Preset";
    list.kind = ListKind::Presets;
    list.rows = preset_items();
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const std::string_view label = list.rows[i].label;
        // A row label may carry more after a tab, so only the text before the first tab is
        // compared; headings are skipped and the first match wins, and with no match the list
        // keeps its default selection.
        if (!is_heading(list.rows[i]) && label.substr(0, label.find('\t')) == bank_.preset_name()) {
            list.selected = i;
            break;
        }
    }
    ctx_.box.open<dialog::List>(std::move(list));
}

// 5. Whether Previous preset and Next preset have somewhere to go.
void PresetShelf::find_previous_and_next() {
    // The cached flags stand while the preset name is unchanged and less than a second has passed;
    // step_preset clears step_at_ so the next call works them out again at once.
    if (step_at_ && step_name_ == bank_.preset_name() && ctx_.now() - *step_at_ < 1s) return;
    const std::vector<PresetEntry> order = preset_order();
    has_previous_ = preset_step(order, false).has_value();
    has_next_ = preset_step(order, true).has_value();
    step_name_ = bank_.preset_name();
    step_at_ = ctx_.now();
}

// [section] reading and opening

std::expected<ReadPreset, std::string> PresetShelf::preset_by_id(std::string_view id) const {
    // Three id forms: "builtin:" plus a program preset's base name, "set:" plus a built-in number,
    // and anything else as a file path (a "set:" id that is no built-in number falls through to it
    // too).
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
    // Without a settings path the id is not kept for the next start, but opened_ is still set.
    if (ctx_.core.settings_path) keep_setting(*ctx_.core.settings_path, "preset", kept_preset_id(id));
    opened_ = PresetEntry{id, name};
}

void PresetShelf::name_opened(PresetEntry entry) { opened_ = std::move(entry); }

void preset_error_line(std::string_view id, std::string_view error) {
    tarnvik_core::realtime::error_line(
        fmt::format("preset {}: {}", base::printable(preset_name_of(id)), base::printable(error)));
}

void PresetShelf::unreadable_preset(std::string_view id, const std::string& error) {
    const std::string name = preset_name_of(id);
    preset_error_line(id, error);
    // The status line gives only the preset's name; the reader's error text goes to standard error
    // alone.
    ctx_.report.set(
        fmt::format("Can't open the preset “{}”: the file is damaged or was made by another version of {}.", name,
                    product::get().name));
}

void PresetShelf::open_preset(std::string id) {
    auto read = preset_by_id(id);
    if (!read) {
        unreadable_preset(id, read.error());
        return;
    }
    // A layered preset fills the slots; otherwise the first layer's sound goes into the edited
    // slot.
    if (read->layers.layered) {
        bank_.load_layers(std::move(read->layers.layers), read->name);
        opened_as(id, read->name);
        return;
    }
    bank_.open_sound(std::move(read->layers.layers.front().params), read->name);
    opened_as(id, read->name);
}

void PresetShelf::ask_or_open(std::string id) {
    if (bank_.unsaved()) {
        // The confirm box carries the id in then::OpenPreset, so the preset is opened only once
        // the question is answered.
        ctx_.box.open<dialog::Confirm>(OPEN_PRESET_LABEL, then::OpenPreset{std::move(id)},
                                        std::string(OPEN_PRESET_QUESTION));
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
    // list_preset_id turns the kept id into a list id; none means the preset is gone, and the
    // start is told false.
    const std::optional<std::string> id = list_preset_id(kept);
    if (!id) {
        const product::Product& edition = product::get();
        ctx_.report.say(fmt::format("The preset “{}” isn't there any more. {} starts on {}.",
                                         preset_name_of(kept), edition.name, edition.start_preset_name));
        return false;
    }
    open_preset(*id);
    return true;
}

// [section] the view

void PresetShelf::add_view(LiveView& view) const {
    view.top.has_previous = has_previous_;
    view.top.has_next = has_next_;
    // The preset id is set only while the bank still shows the name last opened or saved;
    // otherwise view.panels.preset_id is left untouched.
    if (opened_ && opened_->name == bank_.preset_name()) view.panels.preset_id = opened_->id;
}

}  // namespace tarnvik::live
