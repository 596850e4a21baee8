#include "tarnvik/live/gui/text.hpp"

#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "tarnvik/base/utf8.hpp"

namespace tarnvik::live::gui {
namespace {

std::vector<TextDrawn>* recorded = nullptr;

// Text the toolkit may take as it is: valid UTF-8 without a 0 byte, which would end it early.
std::string_view shown(std::string_view text, std::string& storage) {
    if (base::valid_utf8(text) && text.find('\0') == std::string_view::npos) return text;
    storage = base::lossy(text);
    for (char& c : storage)
        if (c == '\0') c = ' ';
    return storage;
}

constexpr std::string_view ELLIPSIS = "\u2026";

}  // namespace

std::string fitted(std::string_view text, Family family, float size_pt, float width, bool& cut) {
    cut = text_width(text, family, size_pt) > width;
    if (!cut) return std::string(text);
    std::size_t low = 0;
    std::size_t high = base::utf8_characters(text);
    while (low < high) {  // the most characters that fit
        const std::size_t mid = (low + high + 1) / 2;
        std::string tried(text.substr(0, base::utf8_byte_at(text, mid)));
        tried.append(ELLIPSIS);
        if (text_width(tried, family, size_pt) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    std::string shown(text.substr(0, base::utf8_byte_at(text, low)));
    shown.append(ELLIPSIS);
    return shown;
}

float text_width(std::string_view text, Family family, float size_pt) {
    ImFont* font = FontAtlas::shared().font(family, size_pt);
    if (font == nullptr || text.empty()) return 0.0f;
    std::string storage;
    const std::string_view clean = shown(text, storage);
    return font->CalcTextSizeA(size_pt, FLT_MAX, 0.0f, clean.data(), clean.data() + clean.size()).x;
}

void draw_text(ImDrawList* list, std::string_view text, Family family, float size_pt, Anchor anchor, Point2 at,
               Colour colour) {
    ImFont* font = FontAtlas::shared().font(family, size_pt);
    if (font == nullptr) return;
    std::string storage;
    const std::string_view clean = shown(text, storage);
    const ImVec2 size = font->CalcTextSizeA(size_pt, FLT_MAX, 0.0f, clean.data(), clean.data() + clean.size());
    ImVec2 top_left(at.x, at.y - size.y / 2.0f);
    switch (anchor) {
        case Anchor::left_centre: break;
        case Anchor::centre: top_left.x -= size.x / 2.0f; break;
        case Anchor::right_centre: top_left.x -= size.x; break;
        case Anchor::centre_bottom: top_left = ImVec2(at.x - size.x / 2.0f, at.y - size.y); break;
    }
    // Whole pixels keep the glyphs sharp.
    const float zoom = ImGui::GetIO().DisplayFramebufferScale.x;
    if (zoom > 0.0f) {
        top_left.x = std::floor(top_left.x * zoom + 0.5f) / zoom;
        top_left.y = std::floor(top_left.y * zoom + 0.5f) / zoom;
    }
    // Dimmed with the area, as the toolkit dims a disabled one.
    list->AddText(font, size_pt, top_left, ImGui::GetColorU32(colour), clean.data(), clean.data() + clean.size());
    if (recorded != nullptr)
        recorded->push_back(TextDrawn{std::string(clean), family, size_pt, anchor, at, colour, size.x});
}

void record_texts(std::vector<TextDrawn>* into) { recorded = into; }

}  // namespace tarnvik::live::gui
