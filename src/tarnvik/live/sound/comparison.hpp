#pragma once
// A comparison of the edited sound ("yours") with another preset, which plays
// in the mixer's fifth layer slot. Its rows are the sliders whose values differ;
// each can be moved between yours and the other's value. The comparison stands
// above the knob edits: it puts the other sound into the slot bank's compared
// slot, edits the bank's edited sound, sets knobs and reads the engine builds.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/sound/compare_record.hpp"
#include "tarnvik/live/sound/engine_builds.hpp"
#include "tarnvik/live/sound/knob_edits.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

class Comparison {
public:
    Comparison(Context context, SlotBank& bank, KnobEdits& knobs, const EngineBuilds& builds);

    // The comparison running, or nullptr: also once the slot bank took the
    // compared sound away, the edited sound being replaced under it.
    const Compare* comparing() const { return compare_ && bank_.compared() ? &*compare_ : nullptr; }

    // Compares the edited sound with the preset read, in layer slot 4.
    void start_compare(ReadPreset read);
    // Puts one knob at `t` between yours (0) and the other preset's value (1); a
    // name that is no knob changes nothing.
    void compare_set(std::string_view name, double t);
    // Hears the other preset (true) or yours.
    void compare_hear(bool other);
    void end_compare();
    // The compare box's answers. All at once to `t`: every row not locked follows it.
    void compare_all(double t);
    // Locks a row against All at once, or lets it go again.
    void compare_lock(std::string_view name);
    // Every knob that no panel shows takes the other's value (true) or yours:
    // the seed has no in-between.
    void compare_off_panels(bool other);
    // Every slider back to yours; only All at once moves back when nothing differs.
    void compare_put_back();

private:
    // The first move of a comparison records the sound for Undo.
    void take();
    // The record of the comparison running, or nullptr; one that ended under
    // it (`comparing`) is forgotten.
    Compare* running();

    Context ctx_;
    SlotBank& bank_;
    KnobEdits& knobs_;
    const EngineBuilds& builds_;
    std::optional<Compare> compare_;  // none while no comparison runs
};

}  // namespace tarnvik::live
