#pragma once
// The frame every modal box is drawn in: a backdrop over the whole window that
// dims it and catches its clicks, and the box above it, centred (or hung from
// the top), with its margins, outline and one scroll area for all it holds.
// Also the few layout pieces the boxes share: a box's fixed width, a line of
// text, wrapped text and the foot row's buttons and hint.
#include <functional>
#include <optional>
#include <string_view>

#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/palette.hpp"

namespace tarnvik::live::gui {

struct PopUp {
    std::string_view title;     // the title line (none when empty); also part of the box's identity
    bool dims = true;           // a backdrop dims the window behind and catches clicks outside the box
    std::optional<float> top{}; // the box's top edge this far below the window's; none: centred
    // A hung box ends above this line (the on-screen keyboard's top, drawn over
    // it); none: above the window's bottom edge. A centred box passes it over.
    std::optional<float> bottom_limit{};

    // Set by `show`: the box appeared this frame, measured but not yet shown
    // (it shows from the next frame on, at its size).
    bool appearing = false;

    // Draws the frame around `body`, which draws the box's contents and keeps
    // its answer itself. True when the backdrop was clicked this frame.
    bool show(const std::function<void()>& body);
};

// How high a box's scroll area may grow in a window `window_height` points high.
float scroll_height(float window_height);
// How high a box itself may grow, margins included, before it scrolls as a whole.
float box_height_limit(float window_height);
// The same for a box hung `top` points below the window's top: it ends a few
// points above `bottom_limit`, its scroll area never lower than a centred
// box's least (so in a very low window it may reach further down).
float hung_box_height_limit(float top, float bottom_limit);

// Gives the box's contents exactly `width` points, whatever the text.
void content_width(float width);
// `text` as one line at the layout's cursor (outside text is shown as it is).
void text_line(std::string_view text, Family family, float size_pt, Colour colour);
// `text` wrapped to the content width at the layout's cursor.
void wrapped(std::string_view text, Family family, float size_pt, Colour colour);
// Vertical space in the layout.
void space(float height);
// A foot row's button (the primary action green, Cancel or Close grey), the next one beside it.
bool foot_button(const char* label, Colour fill);

// The fill of a box's primary button, and of Cancel and Close.
inline constexpr Colour PRIMARY_FILL = palette::PLAY_GREEN;
inline constexpr Colour CANCEL_FILL = palette::BUTTON_FILL;

}  // namespace tarnvik::live::gui
