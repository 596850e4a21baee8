#pragma once
// The bodies of the modal boxes, each drawn inside its `PopUp` by `Gui::dialog`
// (dialog.cpp) from the view's copy of the box, each giving its answer of the
// frame. Only `Gui::dialog` applies an answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/boxes.hpp"
#include "tarnvik/live/sound/compare_record.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/platform/frame_services.hpp"

namespace tarnvik::live {
class LiveDoor;
}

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


// [section] shared pieces (box_parts.cpp)

// `text` in lines no wider than `width` points, broken at blanks and at its
// own line ends; a word wider than `width` stands on a line of its own.
std::vector<std::string> broken_lines(std::string_view text, Family family, float size_pt, float width);
// The lines of `text` at the layout's cursor, one under the other.
void text_lines(std::string_view text, Family family, float size_pt, Colour colour, float width);
// A foot row's button, as `act` draws one (a 13-point label, at least its
// width + 26 by 26), with a hover text unless `tip_text` is empty; the next
// item goes beside it. True when clicked.
bool box_button(std::string_view label, Colour fill, std::string_view tip_text = {});
// The foot row's grey hint (12.5 points), level with the row's buttons.
void box_hint(std::string_view text);

// [section] the compare box (compare_box.cpp)

// What the compare box answered in one frame; applied in this order.
struct CompareAnswer {
    std::optional<std::pair<std::string_view, double>> row;  // a row dragged or wheeled: its knob and position
    std::optional<double> all;                   // All at once moved here
    std::optional<std::string_view> lock;        // a row's lock box was clicked
    std::optional<bool> off_panels;              // the knobs on no panel: true the other's, false yours
    bool put_back = false;
    bool save_new = false;                       // Save as new preset
    std::optional<Action> action{};              // CompareHear, PlayStop, CloseDialog or CompareWith
};
// The loaded MIDI file as the compare box offers it.
struct CompareFile {
    bool loaded = false;
    bool playing = false;
};
// The box's title: "Compare {yours} with {other}".
std::string compare_title(const Compare& compare);
// The count line: how many sliders differ (the settings on no panel count as one).
std::string compare_count(const Compare& compare);
// Where a knob stands between yours (0) and the other's value (1), clamped; 0
// when the two hardly differ.
double compare_position(double current, double yours, double other);
// The box's contents; `wheel` is the frame's whole wheel steps, `fine` fine mode.
void compare_body(const Compare& compare, const tarnvik_core::params::Params& edited, CompareFile file, bool fine,
                  std::int32_t wheel, CompareAnswer& answer);
// Applies the answer to the live state as actions, in that order (the box's action last).
void apply_compare(LiveDoor& app, const CompareAnswer& answer);

// [section] the About box (about_box.cpp)

// What the About box answered in one frame.
struct AboutPress {
    enum class Kind : std::uint8_t { CopyDetails, Credits, Close, OpenLink };
    Kind kind = Kind::Close;
    std::string address{};  // OpenLink's
};
// One row of the credits; a row with a link is drawn as one.
struct CreditRow {
    std::string_view text;
    std::optional<std::string_view> link{};
};
// The credits in order; in a host the trademark row closes them.
std::vector<CreditRow> credits_rows(bool host);
// The maker's site, built from its domain.
std::string maker_address();
// How high the credits' scroll area is in a window `window_height` points high.
float credits_height(float window_height);
// The box's contents with the edition's icon texture.
std::optional<AboutPress> about_body(const dialog::About& box, bool host, platform::TextureId icon);
// Applies the press to the live state.
void apply_about(LiveDoor& app, const AboutPress& press);

// [section] the Help box (help_box.cpp)

// How high the shortcuts' scroll area may grow in a window `window_height` points high.
float shortcuts_height(float window_height);
// The box's contents: the edition's description, the buttons, the shortcut
// table and the foot row. True when "User guide" was pressed (the answer is
// then to close the box).
bool help_body(std::span<const Shortcut> rows, std::string_view description, BoxAnswer& answer);
// "User guide": the guide opens, or the status line says what opened instead.
void open_user_guide(LiveDoor& app, bool host);

}  // namespace tarnvik::live::gui
