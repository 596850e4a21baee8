// The sound side's part of the window's view.
#include "tarnvik/live/sound/sound_slots.hpp"

#include "tarnvik/knob_display/panels.hpp"

namespace tarnvik::live {

// Reads the bank, knob edits, comparison and builds without changing any; the own range,
// comparison and busy fields keep whatever the caller set unless the conditions below fill them.
void SoundSlots::add_view(LiveView& view) const {
    view.preset_name = bank_.preset_name();
    view.top.preset_name = view.preset_name;
    view.unsaved = bank_.unsaved();
    view.dynamics_db = bank_.engine_spec().dynamics;
    // Only a range measured for the edited sound as it is now fills the view; otherwise
    // own_range_db is left untouched.
    if (const OwnRange* own = bank_.own_range_of_edited()) view.own_range_db = own->range_db;
    view.slots = bank_.slot_views();

    view.sliders = knobs_.sliders();
    view.knobs = knobs_.knob_views();
    view.panels.engine = knob_display::engine_of(bank_.edited());
    view.panels.reverb_type = knobs_.reverb_type();
    view.panels.space = knobs_.selections();
    view.panels.organ_switch = knobs_.organ_switch();

    // The comparison fields are filled only while a comparison runs.
    if (const Compare* running = comparison_.comparing()) {
        view.comparing = true;
        view.compare = CompareView{.compare = *running, .edited = bank_.edited()};
    }

    view.stats.building = builds_.building();
    // ORed in, so a busy flag another side already raised stays set.
    view.pacing.busy = view.pacing.busy || builds_.building();
    view.pacing.edit_waiting = bank_.edit_waiting();
}

}  // namespace tarnvik::live
