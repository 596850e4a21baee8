#pragma once
// The knob edits of the edited sound: setting, stepping and resetting knobs,
// the sliders view and the knob chosen for the keyboard, the EQ bar drag, the
// organ switch with the registrations it remembers, and the queries the window
// asks of the knobs. The edits stand above the slot bank: they change the
// bank's edited sound, record it for the bank's Undo and ask the bank for it to
// be heard.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/live/context.hpp"
#include "tarnvik/live/organ_switch.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/live/sound/space_name.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/live/sound/undo.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

// The eight equaliser knobs, low to high.
inline constexpr std::string_view EQ_KNOBS[] = {"eq_63", "eq_125", "eq_250", "eq_500",
                                                "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};

class KnobEdits {
public:
    KnobEdits(Context context, SlotBank& bank);

    // The sliders view (1..3) the live state starts with.
    void start(std::uint8_t sliders) { sliders_ = sliders; }
    std::uint8_t sliders() const { return sliders_; }
    // The code names of the knobs the window shows now, in panel-table order.
    std::vector<std::string_view> visible() const;
    // The knob chosen for the keyboard among the visible ones; none when none shows.
    std::optional<std::string_view> selected() const;
    // Chooses the visible knob at `index` for the keyboard (past the end: the last one).
    void choose(std::size_t index);
    // Sets a knob, put onto its steps (finer for the equaliser when `fine`) and
    // snapped to its default; a name that is no knob changes nothing. Records
    // no undo entry: callers record first.
    void set_knob_to(std::string_view name, double value, bool fine);
    // Moves the chosen knob by whole fine steps, or by a share of its slider's travel.
    void nudge(double steps);
    void adjust(double delta);
    // An EQ bar drag: its first moving frame records the sound for Undo, so
    // a drag is one undo entry however long it lasts; `end_eq_drag` once the
    // button is no longer held on the bars.
    void eq_drag_moved();
    void end_eq_drag() { eq_drag_ = false; }
    bool eq_drag() const { return eq_drag_; }
    // The dispatcher's knob actions: ResetSlider, ResetAll, FlatEq,
    // CycleSliders, SetSliders, SetEngine and SwitchOrgan.
    void reset_slider();
    void reset_all();
    void flat_eq();
    void cycle_sliders();
    void set_sliders(std::uint8_t view);
    // The same without a word and without the settings file, as a kept state is applied.
    void put_sliders(std::uint8_t view);
    void set_organ(std::uint8_t organ);
    void switch_organ();
    // The curve key ("~") and the flat-curve action: no knob takes a curve.
    void curve_key();
    void flat_curve();
    // The Space choice the edited sound matches, or "custom".
    const std::string& selections() const;
    // The reverb type the edited sound's reverb knobs match, if any.
    std::optional<std::string_view> reverb_type() const;
    // The organ switch is offered: always in the organ edition, else while an organ plays.
    bool organ_switch() const;
    // The edited sound's visible knobs, the chosen one marked.
    std::vector<KnobView> knob_views() const;

private:
    Context ctx_;
    SlotBank& bank_;
    std::uint8_t sliders_ = 2;      // the sliders view, 1..3
    std::size_t chosen_slider_ = 0; // index into the visible knobs
    OrganSets organ_sets_;
    SpaceName space_;
    bool eq_drag_ = false;          // an EQ bar drag is under way and its undo entry is pushed
};

}  // namespace tarnvik::live
