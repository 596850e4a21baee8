#pragma once
// What each key does where: the main window's shortcuts while no box is open,
// else the open box's keys and nothing else. The rules read the view (the open
// box, the chosen slider, the file) and give one outcome; `Gui::key` hands its
// action to the dispatcher.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/gui/frame_steps.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

// Ctrl+Escape: the window closes at once, unsaved changes or not.
struct QuitNow {
    bool operator==(const QuitNow&) const = default;
};

// What one key does: nothing, one action for the dispatcher, or the window
// closes at once.
using KeyOutcome = std::variant<std::monostate, Action, QuitNow>;

// What a press does given the view; `organ_switch`: the organ switch is offered
// (an organ plays, or the organ edition runs).
KeyOutcome key_effect(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers);

// The parts of `key_effect`, one per place a key can land.
KeyOutcome main_window_key(const LiveView& view, bool organ_switch, KeyPress press, std::uint8_t modifiers);
KeyOutcome list_key(const dialog::List& list, KeyPress press);
KeyOutcome save_box_key(const dialog::SavePreset& box, KeyPress press);
KeyOutcome slot_box_key(const dialog::SlotSettings& box, KeyPress press);

// The row a list's selection moves to when it is asked to go to `target`:
// a heading passes the move on in its direction to the nearest row that is not
// one, and the selection stays when there is none that way. An empty list
// takes the target as it is.
std::size_t list_move(const dialog::List& list, std::size_t target);

}  // namespace tarnvik::live::gui
