#pragma once
// The bodies of the modal boxes, each drawn inside its `PopUp` by `Gui::dialog`
// (dialog.cpp) from the view's copy of the box, each giving its answer of the
// frame. Only `Gui::dialog` applies an answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

// What a box answered in one frame: at most one action, or a list's chosen row.
struct BoxAnswer {
    std::optional<Action> action{};
    std::optional<std::size_t> chosen{};  // the list row to store as selected before OK runs
};

// The list chooser. `shown_row` is the row it last brought into view; a
// different selected row is scrolled to the middle and becomes it.
void list_body(const dialog::List& list, std::optional<std::size_t>& shown_row, BoxAnswer& answer);
// The save-preset box: the name field with its cursor, or the overwrite question.
void save_body(const dialog::SavePreset& box, BoxAnswer& answer);
// The Confirm box.
void confirm_body(const dialog::Confirm& box, BoxAnswer& answer);
// The slot settings box for the slot as the view shows it.
void slot_body(const SlotView& slot, BoxAnswer& answer);

// The list's title split at its first newline: the frame's title, and the grey second line.
std::pair<std::string_view, std::string_view> title_lines(std::string_view title);
// Where the name field's cursor stands: `before`, the width of the name up to
// the cursor (in characters), and `scroll`, how far the name is moved left so
// that the cursor stays 2 points inside a text area `room` wide.
struct NameScroll {
    float before = 0.0f;
    float scroll = 0.0f;
};
NameScroll name_scroll(std::string_view name, std::size_t cursor, float room);
// The Confirm box's hint, naming its OK button's label in lower case.
std::string confirm_hint(std::string_view label);
// The Confirm box's title for its `Then`, in an edition named `edition`.
std::string confirm_title(const Then& then, std::string_view edition);
// The slot box's number texts: "+0 dB", "-12 dB", "+1", "25 ms".
std::string level_text(float level_db);
std::string octave_text(std::int8_t octave);
std::string delay_text(float delay_ms);

}  // namespace tarnvik::live::gui
