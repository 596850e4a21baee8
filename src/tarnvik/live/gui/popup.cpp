#include "tarnvik/live/gui/popup.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"

namespace tarnvik::live::gui {
namespace {

// Margins inside the box: 16 left and right, 10 above, 14 below.
constexpr float MARGIN_SIDE = 16.0f;
constexpr float MARGIN_TOP = 10.0f;
constexpr float MARGIN_BOTTOM = 14.0f;
constexpr float POPUP_CORNER = 6.0f;
constexpr float OUTLINE = 2.0f;
constexpr float TITLE_PT = 14.0f;
// A scroll area is never lower than this, however low the window.
constexpr float LEAST_SCROLL = 60.0f;
// What a hung box leaves between its bottom edge and the line it ends above.
constexpr float HUNG_GAP = 8.0f;

// Its place in the window order is set each frame (above the screen, below the
// box), not by focus: the toolkit puts a window that never comes to the front
// behind every other, the screen included.
constexpr ImGuiWindowFlags BACKDROP_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                            ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse;
// No keyboard focus moves between a box's widgets: the arrows, Enter and space
// are the box's keys (keys.cpp), which a focused button would take from it.
constexpr ImGuiWindowFlags BOX_FLAGS = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoNav;

// The box's identity: fixed words and the title; a title's own "#" cannot change how the toolkit reads it.
std::string box_identity(std::string_view title) {
    std::string id = "over the sheet##";
    id.append(title);
    std::ranges::replace(id.begin() + 16, id.end(), '#', '_');
    return id;
}

// Text the toolkit may take: valid UTF-8 without a 0 byte.
std::string clean(std::string_view text) {
    std::string shown = base::valid_utf8(text) ? std::string(text) : base::lossy(text);
    std::ranges::replace(shown, '\0', ' ');
    return shown;
}

// The backdrop: the whole window, black at alpha 150, one clickable area.
bool backdrop() {
    begin_whole_window("##box backdrop", palette::BACKDROP, BACKDROP_FLAGS);
    bring_to_front();
    const bool clicked = ImGui::InvisibleButton("##outside the box", ImGui::GetIO().DisplaySize);
    end_whole_window();
    return clicked;
}

}  // namespace

float scroll_height(float window_height) { return std::max(window_height - 48.0f, LEAST_SCROLL); }

float box_height_limit(float window_height) { return scroll_height(window_height) + MARGIN_TOP + MARGIN_BOTTOM; }

float hung_box_height_limit(float top, float bottom_limit) {
    const float scroll = std::max(bottom_limit - HUNG_GAP - top - MARGIN_TOP - MARGIN_BOTTOM, LEAST_SCROLL);
    return scroll + MARGIN_TOP + MARGIN_BOTTOM;
}

bool PopUp::show(const std::function<void()>& body) {
    const bool clicked = dims && backdrop();
    const ImGuiIO& io = ImGui::GetIO();
    if (top) {
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2.0f, *top), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    } else {
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2.0f, io.DisplaySize.y / 2.0f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
    }
    // The box scrolls as a whole, title included, past this height; a hung box
    // stops short of the line below it, so that its end can be scrolled into view.
    const float most = top ? hung_box_height_limit(*top, bottom_limit.value_or(io.DisplaySize.y))
                           : box_height_limit(io.DisplaySize.y);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, most));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN_SIDE, MARGIN_TOP));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, POPUP_CORNER);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, OUTLINE);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::BOX_FILL);
    ImGui::PushStyleColor(ImGuiCol_Border, palette::BOX_OUTLINE);
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, palette::CLEAR);
    ImGui::Begin(box_identity(title).c_str(), nullptr, BOX_FLAGS);
    appearing = ImGui::IsWindowAppearing();
    // Above the backdrop, whichever was clicked last.
    bring_to_front();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
    if (!title.empty()) {
        text_line(title, Family::strong, TITLE_PT, palette::TEXT);
        space(6.0f);
    }
    body();
    space(MARGIN_BOTTOM - MARGIN_TOP);
    ImGui::End();
    return clicked;
}

void content_width(float width) {
    ImGui::Dummy(ImVec2(width, 0.0f));
    // The wrap edge of this box's text.
    wrap_text_at(width);
}

void text_line(std::string_view text, Family family, float size_pt, Colour colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = size_pt;  // a line of the font is as high as its size
    const float width = text_width(text, family, size_pt);
    draw_text(ImGui::GetWindowDrawList(), text, family, size_pt, Anchor::left_centre, {at.x, at.y + height / 2.0f}, colour);
    take_room(Rect{at.x, at.y, at.x + width, at.y + height});
}

void wrapped(std::string_view text, Family family, float size_pt, Colour colour) {
    const std::string shown = clean(text);
    ImFont* font = FontAtlas::shared().font(family, size_pt);
    if (font == nullptr) return;
    // The nearest size baked is scaled to the one asked for.
    const float baked_pt = font->FontSize / FontAtlas::shared().scale();
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(size_pt / baked_pt);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", shown.c_str());
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

void space(float height) { ImGui::Dummy(ImVec2(0.0f, std::max(height - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

bool foot_button(const char* label, Colour fill) {
    const bool pressed = act(label, fill);
    ImGui::SameLine();
    return pressed;
}

}  // namespace tarnvik::live::gui
