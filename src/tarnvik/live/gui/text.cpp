#include "tarnvik/live/gui/text.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/platform/painter.hpp"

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

// A place this little past a whole pixel counts as on it: the product of a
// whole pixel's place in points and the zoom is not always whole in floats.
constexpr float PIXEL_SLACK = 0.01f;

// Where a text held by its left edge at `left` starts: on the first whole
// pixel at or right of it, so that a clip rectangle from that edge
// (`words_in`) shows its first letter whole.
float start_at_or_right_of(float left, float zoom) { return std::ceil(left * zoom - PIXEL_SLACK) / zoom; }

// Draws `text` with its top left at `at`, which need not be a whole point.
// The toolkit floors where a text starts to a whole point, which at a zoom
// whose pixels are not whole points is up to a point left of and above a
// whole pixel: it draws at that whole point, culling glyphs against the clip
// rectangle moved by the same rest, and the glyphs it added are moved on by
// the rest. Their places within the text stay as the toolkit laid them out.
void add_glyphs(ImDrawList* list, const ImFont* font, float size_pt, ImVec2 at, ImU32 colour, std::string_view text) {
    const ImVec2 whole(std::floor(at.x), std::floor(at.y));
    const ImVec2 rest(at.x - whole.x, at.y - whole.y);
    const ImVec2 clip_min = list->GetClipRectMin();
    const ImVec2 clip_max = list->GetClipRectMax();
    const ImVec4 clip(clip_min.x - rest.x, clip_min.y - rest.y, clip_max.x - rest.x, clip_max.y - rest.y);
    const int first = list->VtxBuffer.Size;
    font->RenderText(list, size_pt, whole, colour, clip, text.data(), text.data() + text.size());
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        list->VtxBuffer[i].pos.x += rest.x;
        list->VtxBuffer[i].pos.y += rest.y;
    }
}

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
        top_left.x = anchor == Anchor::left_centre ? start_at_or_right_of(top_left.x, zoom)
                                                   : std::floor(top_left.x * zoom + 0.5f) / zoom;
        top_left.y = std::floor(top_left.y * zoom + 0.5f) / zoom;
    }
    // Dimmed with the area, as the toolkit dims a disabled one.
    const ImU32 shown_colour = ImGui::GetColorU32(colour);
    if ((shown_colour & IM_COL32_A_MASK) != 0 && !clean.empty())
        add_glyphs(list, font, size_pt, top_left, shown_colour, clean);
    if (recorded != nullptr)
        recorded->push_back(TextDrawn{std::string(clean), family, size_pt, anchor, at, colour, size.x});
}

float text_clip_right(std::string_view text, Family family, float size_pt, float left) {
    const ImFont* font = FontAtlas::shared().font(family, size_pt);
    if (font == nullptr || text.empty()) return left;
    std::string storage;
    const std::string_view clean = shown(text, storage);
    const float zoom = ImGui::GetIO().DisplayFramebufferScale.x;
    const float start = zoom > 0.0f ? start_at_or_right_of(left, zoom) : left;
    // The glyphs as `add_glyphs` places them: laid out by the toolkit from
    // the whole point below the start (`ImFont::RenderText`), then moved on by the rest.
    const float whole = std::floor(start);
    const float scale = size_pt / font->FontSize;
    float pen = whole;
    float ink = whole;
    for (const char* at = clean.data(); at < clean.data() + clean.size();) {
        unsigned int c = static_cast<unsigned char>(*at);
        if (c < 0x80) {
            ++at;
        } else {
            at += ImTextCharFromUtf8(&c, at, clean.data() + clean.size());
            if (c == 0) break;
        }
        if (c == '\n') pen = whole;
        if (c == '\n' || c == '\r') continue;
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
        if (glyph == nullptr) continue;
        if (glyph->Visible) ink = std::max(ink, pen + glyph->X1 * scale);
        pen += glyph->AdvanceX * scale;
    }
    const float ink_right = ink + (start - whole);
    if (!(zoom > 0.0f)) return std::max(ink_right, left);
    // The renderer truncates the clip's left and its width to whole pixels
    // (`platform::renderer_scissor`): the first right edge past the ink's
    // last pixel after both, found from the width it needs in a few steps.
    const platform::FrameScale frame{0.0f, 0.0f, zoom, zoom, 1};
    const float end_px = std::ceil(ink_right * zoom - PIXEL_SLACK);
    const float left_px = left * zoom;
    float right = std::max((left_px + (end_px - std::trunc(left_px))) / zoom, left);
    while (platform::renderer_scissor({left, 0.0f, right, 1.0f}, frame).right < end_px && std::isfinite(right))
        right = std::nextafter(right, std::numeric_limits<float>::infinity());
    return right;
}

void record_texts(std::vector<TextDrawn>* into) { recorded = into; }

}  // namespace tarnvik::live::gui
