#pragma once
// The preset shelf: the preset list and the order Previous and Next walk,
// opening a preset by id (a single sound into the edited slot, a layered one
// into the slots: `SlotBank::open_sound`, `SlotBank::load_layers`), the
// question before unsaved changes are lost, the kept preset at start, and saving and deleting
// the user's own presets (save_preset.cpp). Every preset file is read through
// the one bounded preset reader (`load_preset_layers`).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarnvik/live/view.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"

namespace tarnvik::live {

class PresetShelf {
public:
    // The shelf opens presets into the slots of `bank` and asks it about unsaved changes.
    PresetShelf(Context ctx, SlotBank& bank);

    // [section] the list and its order

    // The preset list's rows, the order Previous and Next walk, and the step in it.
    std::vector<dialog::Row> preset_items() const;
    std::vector<PresetEntry> preset_order() const;
    std::optional<std::string> preset_step(const std::vector<PresetEntry>& order, bool forward) const;
    // A letter typed in an open list box selects the next row it begins.
    void preset_by_letter(char32_t typed);
    // Opens the preset list with the edited slot's preset selected.
    void open_preset_list();

    // [section] reading and opening

    // A preset by list id, read but not opened: its layers and display name.
    std::expected<ReadPreset, std::string> preset_by_id(std::string_view id) const;
    // Opens a preset: a single sound into the edited slot, a layered one into the slots.
    void open_preset(std::string id);
    // Opens the preset, or first asks whether to lose the unsaved changes.
    void ask_or_open(std::string id);
    // Previous (false) or Next (true); asks first when there are unsaved changes.
    void step_preset(bool forward);
    // At start: opens the kept preset, or says it is gone. True when a preset
    // was opened, whose engines the start then waits for.
    bool open_kept_preset(std::string_view kept);
    // Says on standard error (`preset_error_line`) and the status line that the preset could not be read.
    void unreadable_preset(std::string_view id, const std::string& error);
    // The companion chose this preset for the edited slot's channel: it is the
    // one last opened, without being kept in the settings file.
    void name_opened(PresetEntry entry);

    // [section] saving and deleting (save_preset.cpp)

    // The sound as a preset document, and the slots (0..3) it holds: one sound
    // from the edited slot, or a layer per slot that is on when two or more are.
    std::pair<nlohmann::json, std::vector<std::size_t>> preset_json() const;
    // OK in the name box: saves under the typed name, or reopens the box with
    // the reason or the overwrite question.
    void save_preset(dialog::SavePreset box);
    // Asks whether to delete the user's file of the edited sound's preset.
    void delete_preset();
    // Moves the preset file into the "deleted" folder under a name not yet taken there.
    void delete_preset_file(const std::string& path, const std::string& name);

    // [section] the tick's stage and the queries

    // Works out again whether Previous and Next have somewhere to go: when the
    // preset changes, and at most once a second otherwise.
    void find_previous_and_next();
    // The list id and name last opened or saved.
    const std::optional<PresetEntry>& opened() const { return opened_; }
    bool has_previous() const { return has_previous_; }
    bool has_next() const { return has_next_; }
    // Its part of the window's view: where Previous and Next go, and the
    // edited slot's preset's list id while it is the preset last opened.
    void add_view(LiveView& view) const;

private:
    // Keeps the id in the settings file and as the preset last opened.
    void opened_as(const std::string& id, const std::string& name);

    Context ctx_;
    SlotBank& bank_;

    std::optional<PresetEntry> opened_;  // the list id and name last opened or saved
    bool has_previous_ = false;
    bool has_next_ = false;
    std::string step_name_;              // the preset name the two flags were worked out for
    std::optional<Instant> step_at_;     // when
};

// The one line on standard error for a preset that cannot be read:
// "preset {name}: {reason}". The name comes from a file name and the reason
// may quote the file's bytes (the JSON reader's "last read: '…'"), so both are
// escaped: neither can steer the terminal.
void preset_error_line(std::string_view id, std::string_view error);

}  // namespace tarnvik::live
