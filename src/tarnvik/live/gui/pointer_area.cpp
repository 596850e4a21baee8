/*
 * Senses interactive rectangles through Dear ImGui and reads its input state. Each `sense_area`
 * pushes the literal word on the identifier stack, hashes the name or index beneath it, pops it
 * again, and hands the identifier to `sense`. `sense` registers the rectangle as an item and runs
 * the toolkit's left-button behaviour on it. The remaining helpers read the toolkit's current
 * state directly: the disabled flag, the modifiers, the pointer and the tooltip.
 */
#include "tarnvik/live/gui/pointer_area.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace tarnvik::live::gui {
namespace {

Sensed sense(ImGuiID id, const Rect& rect) {
    const ImRect area(rect.left, rect.top, rect.right, rect.bottom);
    // When the toolkit does not accept the item, for example when it is clipped out of view, all
    // three flags stay false.
    if (!ImGui::ItemAdd(area, id)) return {};
    Sensed s;
    s.clicked = ImGui::ButtonBehavior(area, id, &s.hovered, &s.held, ImGuiButtonFlags_MouseButtonLeft);
    return s;
}

}  // namespace

Sensed sense_area(std::string_view word, std::string_view name, const Rect& rect) {
    // The word scopes the name, so the same name under two words gives two identifiers.
    ImGui::PushID(word.data(), word.data() + word.size());
    const ImGuiID id = ImGui::GetID(name.data(), name.data() + name.size());
    ImGui::PopID();
    return sense(id, rect);
}

Sensed sense_area(std::string_view word, unsigned index, const Rect& rect) {
    ImGui::PushID(word.data(), word.data() + word.size());
    const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(index));
    ImGui::PopID();
    return sense(id, rect);
}

bool area_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

bool modifier_held() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyShift || io.KeyCtrl || io.KeyAlt;
}

std::optional<Point2> pointer() {
    if (!ImGui::IsMousePosValid()) return std::nullopt;
    const ImVec2 at = ImGui::GetIO().MousePos;
    return Point2{at.x, at.y};
}

bool pointer_in(const Rect& rect) {
    const std::optional<Point2> at = pointer();
    // With no known pointer position the answer is false.
    return at && at->x >= rect.left && at->x <= rect.right && at->y >= rect.top && at->y <= rect.bottom;
}

void tip(std::string_view text) {
    // The copy ends in a 0 byte, which a view need not do, and "%s" stops a '%' in the text being
    // read as a format.
    const std::string shown(text);
    ImGui::SetTooltip("%s", shown.c_str());
}

}  // namespace tarnvik::live::gui
