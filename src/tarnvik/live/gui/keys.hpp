#pragma once
// What each key does where: the main window's shortcuts while no box is open,
// else the open box's keys and nothing else. The rules read the view (the open
// box, the chosen slider, the file) and give one effect; `Gui::key` carries it
// out on the live state, through the dispatcher wherever an action exists.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/gui/frame_steps.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

// One key's effect on the live state.
struct KeyEffect {
    enum class Kind : std::uint8_t {
        nothing,
        action,         // `action`, through the dispatcher
        nudge,          // the chosen slider by `amount` fine steps
        adjust,         // the chosen slider by `amount` of its travel
        choose_slider,  // the visible slider `index` becomes the chosen one
        by_letter,      // the open list selects its next row beginning with `letter`
        curve_key,      // the status line names the sliders that take a curve
        quit_now,       // the window closes without asking about unsaved changes
    };
    Kind kind = Kind::nothing;
    Action action{Action::Kind::ConfirmDialog};  // read only for `Kind::action`
    double amount = 0.0;
    std::size_t index = 0;
    char32_t letter = 0;
    friend bool operator==(const KeyEffect&, const KeyEffect&) = default;
};

// What a press does given the view; `organ_switch`: the organ switch is offered
// (an organ plays, or the organ edition runs).
KeyEffect key_effect(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers);

// The parts of `key_effect`, one per place a key can land.
KeyEffect main_window_key(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers);
KeyEffect list_key(const dialog::List& list, KeyPress press);
KeyEffect save_box_key(const dialog::SavePreset& box, KeyPress press);
KeyEffect slot_box_key(const dialog::SlotSettings& box, KeyPress press);

// The row a list's selection moves to when it is asked to go to `target`:
// a heading passes the move on in its direction to the nearest row that is not
// one, and the selection stays when there is none that way. An empty list
// takes the target as it is.
std::size_t list_move(const dialog::List& list, std::size_t target);

}  // namespace tarnvik::live::gui
