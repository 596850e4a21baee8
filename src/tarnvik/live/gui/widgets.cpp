/*
 * Draws the window's small widgets onto the current toolkit window's draw list at rectangles the
 * caller laid out, all built on one private sensing step. That step makes an identifier from the
 * caller's word (with a name or an index) inside the window's ID stack, registers the rectangle as
 * an item, and lets the toolkit's button behaviour report hover, hold and click. The drawing
 * helpers pick a fill from that state, with held taking precedence over hovered over plain, and
 * paint rounded rectangles, text and triangles. Nothing is kept between frames. begin_whole_window
 * and end_whole_window must pair, since the end pops exactly the three style variables and one
 * colour the begin pushed.
 */
#include "tarnvik/live/gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace tarnvik::live::gui {
namespace {

// One rounding radius for buttons, choosers, arrow boxes and act's toolkit buttons, so they all
// share the same corner.
constexpr float CORNER = 4.0f;


// Maps the fields one to one onto the toolkit's min and max corners, with no reordering.
ImRect bounds(const Rect& r) { return ImRect(r.left, r.top, r.right, r.bottom); }

// The toolkit's interactive area for `rect`, sensing the primary button.
Sensed sense(ImGuiID id, const Rect& rect) {
    const ImRect area = bounds(rect);
    // The toolkit refuses an item clipped out of view, and such an area then reports nothing
    // hovered, held or clicked.
    if (!ImGui::ItemAdd(area, id)) return {};
    Sensed r;
    // Only the primary button counts; hovered and held come back through the pointers, the click
    // as the result.
    r.clicked = ImGui::ButtonBehavior(area, id, &r.hovered, &r.held, ImGuiButtonFlags_MouseButtonLeft);
    return r;
}

ImGuiID indexed_id(std::string_view id, unsigned index) {
    // Pushing the word before hashing the index makes ("row", 0) differ from ("row", 1) and from
    // another word's index 0; the pop leaves the stack as it was for later widgets.
    ImGui::PushID(id.data(), id.data() + id.size());
    const ImGuiID made = ImGui::GetCurrentWindow()->GetID(static_cast<int>(index));
    ImGui::PopID();
    return made;
}

// Hashes the view's range, so the name needs no terminating null.
ImGuiID named_id(std::string_view id) { return ImGui::GetID(id.data(), id.data() + id.size()); }

void show_tip(std::string_view tip) {
    // The copy gives a terminated string, and passing it through "%s" keeps any percent sign in
    // the tip from being read as a format.
    const std::string text(tip);
    ImGui::SetTooltip("%s", text.c_str());
}

bool draw_button(ImGuiID id, const Rect& rect, std::string_view label, Colour fill, Colour text) {
    const Sensed r = sense(id, rect);
    // Held takes precedence over hovered: a pressed button shows its fill 44 brighter, a merely
    // hovered one 22.
    const Colour shown = r.held ? brighter(fill, 44) : r.hovered ? brighter(fill, 22) : fill;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), faded(shown), CORNER);
    // The label is centred, raised one point above the rectangle's middle.
    draw_text(list, label, Family::words, WIDGET_TEXT_PT, Anchor::centre,
              {(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f - 1.0f}, text);
    return r.clicked;
}

bool draw_chooser(ImGuiID id, const Rect& rect, std::string_view shown, Colour colour) {
    const Sensed r = sense(id, rect);
    const Colour fill = r.held ? palette::PRESSED_FIELD : r.hovered ? palette::HOVER_FIELD : palette::BUTTON_FILL;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), faded(fill), CORNER);
    // The text runs from 8 points in to 18 points before the right edge, leaving the arrow its
    // room.
    words_in({rect.left + 8.0f, rect.top - 1.0f, rect.right - 18.0f, rect.bottom - 1.0f}, shown, Family::words,
             WIDGET_TEXT_PT, colour);
    // A downward triangle 8 wide and 5 high, centred 11 points from the right edge.
    const float cx = rect.right - 11.0f;
    const float cy = (rect.top + rect.bottom) / 2.0f;
    list->AddTriangleFilled(ImVec2(cx - 4.0f, cy - 2.0f), ImVec2(cx + 4.0f, cy - 2.0f), ImVec2(cx, cy + 3.0f),
                            faded(palette::DIM_TEXT));
    // 26 is the 8 left inset plus the 18 kept for the arrow, so the tip appears exactly when
    // words_in had to cut the text.
    if (r.hovered && text_width(shown, Family::words, WIDGET_TEXT_PT) > rect.width() - 26.0f) show_tip(shown);
    return r.clicked;
}

}  // namespace

// [section] whole windows

void begin_whole_window(const char* id, Colour fill, int flags) {
    // Pinned at the origin with the display's size, so the window always covers the whole screen.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::Begin(id, nullptr, flags);
}

void end_whole_window() {
    // The pops follow End and match the begin's pushes: three style variables, one colour.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

// [section] interactive areas

Sensed sense_area(std::string_view word, std::string_view name, const Rect& rect) {
    // The word is popped again before sensing, so it scopes only this one identifier.
    ImGui::PushID(word.data(), word.data() + word.size());
    const ImGuiID id = named_id(name);
    ImGui::PopID();
    return sense(id, rect);
}

Sensed sense_area(std::string_view word, unsigned index, const Rect& rect) { return sense(indexed_id(word, index), rect); }

Sensed sense_id(unsigned id, const Rect& rect) { return sense(id, rect); }

// Hashed with no pushed word, so it matches what sense_id expects for index-based items of the
// current window.
unsigned item_id(unsigned index) { return ImGui::GetCurrentWindow()->GetID(static_cast<int>(index)); }

void take_room(const Rect& rect) { ImGui::ItemSize(bounds(rect)); }

bool add_item(const Rect& rect, unsigned id) { return ImGui::ItemAdd(bounds(rect), id); }

void bring_to_front() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

void keep_wheel() { ImGui::SetItemUsingMouseWheel(); }

// The wrap position is in window coordinates: the cursor's x plus `width`.
void wrap_text_at(float width) { ImGui::GetCurrentWindow()->DC.TextWrapPos = ImGui::GetCursorPos().x + width; }

WindowLayout last_layout() {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // ContentSize is measured from the previous frame's layout, so a window's first frame reads 0.
    return {window->ContentSize.y, window->WindowPadding.y};
}

// Reads the context's flags for the item being laid out, which are set inside a disabled block.
bool area_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

bool modifier_held() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyShift || io.KeyCtrl || io.KeyAlt;
}

std::optional<Point2> pointer() {
    // The toolkit marks the position invalid when it does not know the pointer, for example when
    // it is outside the window; none is returned then.
    if (!ImGui::IsMousePosValid()) return std::nullopt;
    const ImVec2 at = ImGui::GetIO().MousePos;
    return Point2{at.x, at.y};
}

bool pointer_in(const Rect& rect) {
    const std::optional<Point2> at = pointer();
    return at && at->x >= rect.left && at->x <= rect.right && at->y >= rect.top && at->y <= rect.bottom;
}

void tip(std::string_view text) { show_tip(text); }

// The toolkit's colour conversion multiplies alpha by the style's global alpha, which a disabled
// block lowers; that is what dims these colours.
Colour faded(Colour colour) { return ImGui::GetColorU32(colour); }

bool button(std::string_view id, const Rect& rect, std::string_view label, Colour fill, Colour text) {
    return draw_button(named_id(id), rect, label, fill, text);
}

bool button(std::string_view id, unsigned index, const Rect& rect, std::string_view label, Colour fill, Colour text) {
    return draw_button(indexed_id(id, index), rect, label, fill, text);
}

bool tip_button(std::string_view id, const Rect& rect, std::string_view label, Colour fill, Colour text,
                std::string_view tip) {
    const bool clicked = draw_button(named_id(id), rect, label, fill, text);
    // Checks the item just registered by draw_button's sense, so the tip follows that button's
    // hover.
    if (ImGui::IsItemHovered()) show_tip(tip);
    return clicked;
}

bool chooser(std::string_view id, const Rect& rect, std::string_view shown, Colour colour) {
    return draw_chooser(named_id(id), rect, shown, colour);
}

bool chooser(std::string_view id, unsigned index, const Rect& rect, std::string_view shown) {
    return draw_chooser(indexed_id(id, index), rect, shown, palette::SKY_BLUE);
}

bool arrow_button(std::string_view id, const Rect& rect, int direction, bool available, std::string_view tip) {
    Sensed r;
    // An unavailable arrow registers no item at all, so r stays all false: no lighter fill and no
    // click.
    if (available) r = sense(named_id(id), rect);
    const Colour fill = r.held ? palette::PRESSED_FIELD : r.hovered ? palette::HOVER_FIELD : palette::BUTTON_FILL;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), faded(fill), CORNER);
    const float c = (rect.left + rect.right) / 2.0f;
    const float cy = (rect.top + rect.bottom) / 2.0f;
    const float d = static_cast<float>(direction);
    list->AddTriangleFilled(ImVec2(c - 3.0f * d, cy - 5.0f), ImVec2(c + 3.5f * d, cy), ImVec2(c - 3.0f * d, cy + 5.0f),
                            faded(available ? palette::TEXT : palette::UNAVAILABLE));
    // The tip uses a raw rectangle check plus window hover rather than the item, so it shows even
    // on an unavailable arrow.
    if (ImGui::IsMouseHoveringRect(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom)) &&
        ImGui::IsWindowHovered())
        show_tip(tip);
    return r.clicked;
}

std::optional<double> small_slider(std::string_view id, const Rect& rect, std::string_view label, double value,
                                   double minimum, double maximum, std::string_view value_text, bool enabled) {
    const float cy = (rect.top + rect.bottom) / 2.0f;
    // The track runs from 58 points in to 34 before the right edge; the sensed area reaches 6
    // points past each end so the extremes are easy to grab.
    const float x0 = rect.left + 58.0f;
    const float x1 = rect.right - 34.0f;
    const float length = x1 - x0;
    Sensed r;
    if (enabled) r = sense(named_id(id), {rect.left + 52.0f, rect.top, rect.right - 28.0f, rect.bottom});
    const Colour text = enabled ? palette::TEXT : palette::DIM_TEXT;
    ImDrawList* list = ImGui::GetWindowDrawList();
    draw_text(list, label, Family::words, 12.5f, Anchor::left_centre, {rect.left, cy}, text);
    list->AddLine(ImVec2(x0, cy), ImVec2(x1, cy), faded(palette::EDGE), 2.0f);
    if (enabled) {
        const double span = maximum - minimum;
        // Position of the value in its range, with a zero span taken as 0: minimum 0, maximum 10
        // and value 2.5 give 0.25, putting the knob a quarter along the track.
        const double f = std::clamp(span != 0.0 ? (value - minimum) / span : 0.0, 0.0, 1.0);
        // Clamping does not remove NaN, so a NaN value would slip through; this check puts the
        // knob at the track's start instead.
        const float at = x0 + static_cast<float>(std::isnan(f) ? 0.0 : f) * std::max(length, 0.0f);
        list->AddRectFilled(ImVec2(x0, cy - 2.0f), ImVec2(at, cy + 2.0f), faded(palette::BLUE), 2.0f);
        list->AddCircleFilled(ImVec2(at, cy), 4.5f, faded(r.hovered || r.held ? palette::WHITE : palette::LIGHT_BLUE));
    }
    draw_text(list, value_text, Family::mono, 12.0f, Anchor::right_centre, {rect.right, cy}, text);
    // A track of no length (a very narrow window) gives no value rather than NaN.
    if (!enabled || !r.held || !(length > 0.0f)) return std::nullopt;
    // The pointer's share of the track, clamped: with x0 = 100 and length 200, a pointer at 150
    // gives 0.25, and one left of 100 gives the minimum.
    const double fraction = std::clamp((static_cast<double>(ImGui::GetIO().MousePos.x) - x0) / length, 0.0, 1.0);
    return minimum + (maximum - minimum) * fraction;
}

bool act(const char* label, Colour fill) {
    ImGui::PushFont(FontAtlas::shared().font(Family::words, WIDGET_TEXT_PT));
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, brighter(fill, 22));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, brighter(fill, 44));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::TEXT);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, CORNER);
    // 13 points of padding on each side of the label, and a fixed height of 26.
    const float width = text_width(label, Family::words, WIDGET_TEXT_PT) + 26.0f;
    const bool clicked = ImGui::Button(label, ImVec2(width, 26.0f));
    ImGui::PopStyleVar();
    // Pops mirror the pushes: one style variable, four colours, then the font.
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    return clicked;
}

void hint(std::string_view text) {
    ImGui::PushFont(FontAtlas::shared().font(Family::words, 12.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, palette::DIM_TEXT);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool tick(bool ticked, std::string_view label) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Room for the 14-point square plus a gap, 20 points in all before the label; the row is 20
    // points high.
    const Rect rect{at.x, at.y, at.x + text_width(label, Family::words, 12.5f) + 20.0f, at.y + 20.0f};
    // Taking room first advances the layout cursor; the item is then registered at the same
    // rectangle.
    ImGui::ItemSize(bounds(rect));
    // The identifier comes from the label alone, so two checks with the same label in one area
    // share it.
    const ImGuiID id = named_id(label);
    const Sensed r = sense(id, rect);
    const float cy = (rect.top + rect.bottom) / 2.0f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The 14-point square is centred vertically, 7 points above the row's middle.
    tick_mark(list, {rect.left, cy - 7.0f}, ticked, r.hovered);
    draw_text(list, label, Family::words, 12.5f, Anchor::left_centre, {rect.left + 20.0f, cy}, palette::TEXT);
    return r.clicked;
}

void tick_mark(ImDrawList* list, Point2 corner, bool ticked, bool hovered) {
    const Colour base = ticked ? palette::PLAY_GREEN : palette::BUTTON_FILL;
    const float x = corner.x;
    const float y = corner.y;
    list->AddRectFilled(ImVec2(x, y), ImVec2(x + 14.0f, y + 14.0f), faded(hovered ? brighter(base, 22) : base), 3.0f);
    if (!ticked) return;
    // Two strokes form the tick: a short one down to (6, 10), then a longer one up to (11, 4).
    list->AddLine(ImVec2(x + 3.0f, y + 7.0f), ImVec2(x + 6.0f, y + 10.0f), faded(palette::GREEN), 2.0f);
    list->AddLine(ImVec2(x + 6.0f, y + 10.0f), ImVec2(x + 11.0f, y + 4.0f), faded(palette::GREEN), 2.0f);
}

void frame(const Rect& rect, std::string_view title, std::optional<Colour> accent) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 a(rect.left, rect.top);
    const ImVec2 b(rect.right, rect.bottom);
    list->AddRectFilled(a, b, faded(palette::BOX_FILL), 5.0f);
    Colour outline = palette::EDGE;
    if (accent) {
        // 70 % of the premultiplied colour, each channel rounded half up.
        const auto part = [](unsigned channel) { return static_cast<unsigned>(std::floor(channel * 0.7 + 0.5)); };
        const unsigned alpha = alpha_of(*accent);
        const auto premultiplied = [&](unsigned channel) { return (channel * alpha + 127) / 255; };
        outline = rgba(part(premultiplied(red_of(*accent))), part(premultiplied(green_of(*accent))),
                       part(premultiplied(blue_of(*accent))), part(alpha));
    }
    list->AddRect(a, b, faded(outline), 5.0f, 0, 1.0f);
    draw_text(list, title, Family::strong, 13.0f, Anchor::left_centre, {rect.left + 10.0f, rect.top + 12.0f},
              accent.value_or(palette::TEXT));
}

void words_in(const Rect& rect, std::string_view text, Family family, float size_pt, Colour colour) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A text that fits its rectangle shows whole, a rectangle sized to it
    // too: the clip reaches on to the last pixel its glyphs ink, which the
    // start's move to a whole pixel and the last glyph's overhang can put a
    // pixel or two past the rectangle.
    float right = rect.right;
    // Only a text that fits widens the clip; a longer one is cut at the rectangle's right edge.
    if (text_width(text, family, size_pt) <= rect.width())
        right = std::max(right, text_clip_right(text, family, size_pt, rect.left));
    list->PushClipRect(ImVec2(rect.left, rect.top), ImVec2(right, rect.bottom), true);
    draw_text(list, text, family, size_pt, Anchor::left_centre, {rect.left, (rect.top + rect.bottom) / 2.0f}, colour);
    list->PopClipRect();
}

float about_height() {
    const ImFont* font = FontAtlas::shared().font(Family::words, 13.5f);
    // The font's size divided by the atlas scale gives points again, with 13.5 when the font is
    // missing: 3·13.5 + 2 = 42.5 points.
    const float row = font != nullptr ? font->FontSize / FontAtlas::shared().scale() : 13.5f;
    return 3.0f * row + 2.0f;
}

}  // namespace tarnvik::live::gui
