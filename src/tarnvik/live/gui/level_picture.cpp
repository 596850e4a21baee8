// The level picture and the preset card that stands in for a missing one.
#include "tarnvik/live/gui/level_picture.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/live/preset_ids.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr float CROP_FROM_TOP = 0.2f;   // of the spare height, taken from the top
constexpr float MIN_AREA = 40.0f;       // a free area this high or less shows nothing
constexpr float MIN_CARD_AREA = 60.0f;  // the preset card needs more than this

}  // namespace

// The texture is scaled by k so it covers the area on both axes, and the part that overflows is
// cut away. For example, an area of 400 × 100 and a texture of 800 × 800 give k = max(0.5, 0.125)
// = 0.5, sw = 1 and sh = 0.25. Then oy = 0.75 × 0.2 = 0.15, so the rows from v 0.15 to 0.4 are
// shown.
Crop cover_crop(float aw, float ah, float tw, float th) {
    const float k = std::max(aw / tw, ah / th);
    // The min keeps a side that fits exactly from going past 1 through rounding.
    const float sw = std::min(aw / (tw * k), 1.0f);
    const float sh = std::min(ah / (th * k), 1.0f);
    const float ox = (1.0f - sw) * 0.5f;
    const float oy = (1.0f - sh) * CROP_FROM_TOP;
    return Crop{ox, oy, ox + sw, oy + sh};
}

namespace {

// The card's line and description, from the preset's list id.
std::pair<std::string, std::string> card_words(const LiveView& view) {
    const std::string_view id = view.panels.preset_id;
    if (id.starts_with("set:")) {
        // An id of the form "set:" that builtin_number does not accept falls through to the checks
        // below.
        if (const auto n = builtin_number(id.substr(4))) return {built_ins()[*n].family, built_ins()[*n].description};
    }
    if (id.starts_with("file:")) return {"Your presets", ""};
    // The start preset is found by its name, not by its id, so the ids matched above come first.
    if (view.preset_name == product::get().start_preset_name)
        return {"", std::string(product::get().start_preset_description)};
    return {"", ""};
}

void preset_card(const LiveView& view, const Rect& area) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cx = (area.left + area.right) / 2.0f;
    const float cy = (area.top + area.bottom) / 2.0f;
    const std::string name = view.preset_name + (view.unsaved ? " *" : "");
    draw_text(list, name, Family::strong, 34.0f, Anchor::centre_bottom, {cx, cy - 18.0f}, palette::TEXT);
    // The name's top is taken as its size (34) above its bottom. The family line sits 8 above
    // that.
    const float name_top = cy - 18.0f - 34.0f;
    const auto [line, description] = card_words(view);
    if (!line.empty())
        draw_text(list, line, Family::words, 16.0f, Anchor::centre_bottom, {cx, name_top - 8.0f}, palette::DIM_TEXT);
    if (description.empty()) return;
    // Wrapped at max(0.6 × the area's width, 200), each line centred, the first one's top at cy − 6.
    ImFont* font = FontAtlas::shared().font(Family::words, 16.0f);
    const float wrap = std::max(0.6f * area.width(), 200.0f);
    const char* text = description.c_str();
    const char* end = text + description.size();
    float top = cy - 6.0f;
    // With no font, the description is left out and the name and line still show.
    while (text < end && font != nullptr) {
        const char* line_end = font->CalcWordWrapPositionA(16.0f / font->FontSize, text, end, wrap);
        // If no break fits, one byte is taken so that the loop always moves on.
        if (line_end == text) line_end = text + 1;
        const std::string_view piece(text, static_cast<std::size_t>(line_end - text));
        // The line is centred 8 below its top, which is half the 16-point line height.
        draw_text(list, piece, Family::words, 16.0f, Anchor::centre, {cx, top + 8.0f}, palette::DIM_TEXT);
        top += 16.0f;
        text = line_end;
        while (text < end && (*text == ' ' || *text == '\n')) ++text;
    }
}

}  // namespace

void level_picture(Gui& gui, const LiveView& view, const Rect& area) {
    // The negated test also turns away a height that is not a number.
    if (!(area.height() > MIN_AREA)) return;
    // Two or more sliders choose the "Mix & touch" picture (1); otherwise the "Hidden" one (0) is
    // used.
    const std::size_t which = view.sliders >= 2 ? 1 : 0;
    const std::optional<LevelPictures::Texture> texture = gui.level_pictures.get(which, gui.frame_services());
    if (!texture) {
        // When the picture is missing, the card needs more height than the picture does. An area
        // higher than 40 but at most 60 shows nothing.
        if (area.height() > MIN_CARD_AREA) preset_card(view, area);
        return;
    }
    const Crop crop = cover_crop(area.width(), area.height(), static_cast<float>(texture->width),
                                 static_cast<float>(texture->height));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->id));
    list->AddImageRounded(id, ImVec2(area.left, area.top), ImVec2(area.right, area.bottom), ImVec2(crop.u0, crop.v0),
                          ImVec2(crop.u1, crop.v1), faded(palette::WHITE), 6.0f);
    // A 1.5-point edge is drawn over the image with the same 6-point rounding.
    list->AddRect(ImVec2(area.left, area.top), ImVec2(area.right, area.bottom), faded(palette::PICTURE_EDGE), 6.0f, 0,
                  1.5f);
}

}  // namespace tarnvik::live::gui
