/*
 * Implements the headless rig declared in the header. `FakeServices` records texture uploads and
 * refuses any side outside 1 to `largest_side`. `GuiHarness` moves the started live state into a
 * `Gui` and drives its frames with scripted input and a fake clock. `fill_at`, `colour_drawn` and
 * `texture_rect` read the last frame's draw lists to find what was drawn where. `WidgetRig`
 * instead runs widgets in a toolkit context of its own on the shared fonts. `open_gui` has to run
 * before any `frame`, and both teardowns stop text recording before their context or window goes
 * away.
 */
#include "tarnvik/live/gui/gui_harness.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

#include "tarnvik/live/gui/fonts.hpp"

namespace tarnvik::live::gui::testing {
namespace {

// Whether `p` lies in the triangle a, b, c (either winding), edges included.
bool inside(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
    // The sign of the cross product says which side of the edge from u to v the point p lies on; 0
    // means p is on the edge.
    const auto side = [&](ImVec2 u, ImVec2 v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
    const float d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    // The point is inside when no two edges disagree in sign, so it works for either winding, and
    // zeros (points on an edge) count as inside.
    return !(negative && positive);
}

}  // namespace

// Ids count up from 1 with each accepted upload, so 0 is never returned. A refused size records
// nothing and returns none.
std::optional<platform::TextureId> FakeServices::upload(int width, int height, std::span<const std::uint8_t> rgba) {
    if (width <= 0 || height <= 0 || width > largest_side || height > largest_side) return std::nullopt;
    const platform::TextureId id = uploads.size() + 1;
    uploads.push_back(Upload{id, width, height, {rgba.begin(), rgba.end()}});
    return id;
}

// Recording stops first, then the window goes and releases its textures through `services`, which
// is still alive, and only then the live state's own teardown runs.
void GuiHarness::TearDown() {
    record_texts(nullptr);
    gui.reset();
    LiveHarness::TearDown();
}

void GuiHarness::open_gui() {
    if (!app) {
        ASSERT_TRUE(start());
    }
    // The raw pointer is taken before `app` is moved into the door, because `app` is empty after
    // the move.
    live_ = app.get();
    gui = std::make_unique<Gui>(std::make_unique<LiveDoor>(std::move(app)));
    record_texts(&texts);
}

void GuiHarness::frame(std::vector<platform::InputEvent> events) {
    services.time_s += 0.033;
    // Cleared each frame, so `repaint` holds only the shortest delay this frame asked for.
    services.repaint.reset();
    texts.clear();
    platform::FrameInput input;
    input.events = std::move(events);
    input.width = input.width_px = width_px;
    // Points and pixels are set equal, so the zoom follows from the pixel size alone.
    input.height = input.height_px = height_px;
    input.focused = true;
    drawn = gui->frame(input, services);
}

void GuiHarness::settle_zoom() {
    // Each pass moves the clock by 0.15 s plus the frame's 0.033 s, more than the 150 ms hold, so
    // a new zoom is taken within these six frames.
    for (int i = 0; i < 6; ++i) {
        services.time_s += 0.15;
        frame();
    }
}

void GuiHarness::click(float x, float y, platform::MouseButton button) {
    frame({platform::PointerMoved{x, y}, platform::ButtonEvent{button, true, 0, x, y},
           platform::ButtonEvent{button, false, 0, x, y}});
    // The release is held back to this second frame, so the click is only complete after it.
    frame();
}

std::optional<Colour> fill_at(const ImDrawData* drawn, float x, float y) {
    if (drawn == nullptr) return std::nullopt;
    const ImVec2 white = FontAtlas::shared().atlas()->TexUvWhitePixel;
    const ImVec2 p(x, y);
    std::optional<Colour> found;
    for (int l = 0; l < drawn->CmdListsCount; ++l) {
        const ImDrawList* list = drawn->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Callback commands carry no vertices to test, and commands whose clip rectangle
            // excludes the point cannot cover it.
            if (cmd.UserCallback != nullptr) continue;
            if (x < cmd.ClipRect.x || y < cmd.ClipRect.y || x >= cmd.ClipRect.z || y >= cmd.ClipRect.w) continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert& a = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
                const ImDrawVert& b = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i + 1]];
                const ImDrawVert& c = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i + 2]];
                // A flat fill: one colour at every corner, the atlas's white texel.
                if (a.col != b.col || b.col != c.col || (a.col >> 24) == 0) continue;
                if (a.uv.x != white.x || a.uv.y != white.y || b.uv.x != white.x || c.uv.x != white.x) continue;
                // Later triangles are drawn over earlier ones, so the last match is kept.
                if (inside(p, a.pos, b.pos, c.pos)) found = a.col;
            }
        }
    }
    return found;
}

// Every vertex is checked, text included, and the first exact match returns at once.
bool colour_drawn(const ImDrawData* drawn, Colour colour) {
    if (drawn == nullptr) return false;
    for (int l = 0; l < drawn->CmdListsCount; ++l)
        for (const ImDrawVert& vertex : drawn->CmdLists[l]->VtxBuffer)
            if (vertex.col == colour) return true;
    return false;
}

ImGuiContext* widget_context() {
    FontAtlas& fonts = FontAtlas::shared();
    // The atlas is baked at zoom 1 and the global scale undoes its scale: if a texture limit made
    // the bake scale 0.5, the text is drawn at 2 and still comes out at design size.
    fonts.bake(1.0f, 4096);
    ImGuiContext* context = ImGui::CreateContext(fonts.atlas());
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // With no file name, the toolkit neither reads nor writes a settings file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600.0f, 992.0f);
    io.DeltaTime = 1.0f / 30.0f;
    io.FontGlobalScale = 1.0f / fonts.scale();
    io.FontDefault = fonts.font(Family::words, 13.0f);
    return context;
}

void WidgetRig::SetUp() {
    context_ = widget_context();
    record_texts(&texts);
}

void WidgetRig::TearDown() {
    record_texts(nullptr);
    ImGui::DestroyContext(context_);
}

// Pointer and buttons are set before `NewFrame`, so this frame sees them, and every frame draws
// into one fixed full-screen area.
void WidgetRig::frame(const std::function<void()>& draw, float x, float y, bool left, bool right) {
    texts.clear();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##rig", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    draw();
    ImGui::End();
    ImGui::Render();
    drawn = ImGui::GetDrawData();
}

bool WidgetRig::click(const std::function<bool()>& draw, float x, float y, bool right) {
    bool clicked = false;
    // Three frames: hover, press, release; a click registers on the release, so only the last
    // frame's answer is returned.
    frame([&] { clicked = draw(); }, x, y);  // the pointer comes first, as a hand's does
    frame([&] { clicked = draw(); }, x, y, !right, right);
    EXPECT_FALSE(clicked) << "no click before the release";
    frame([&] { clicked = draw(); }, x, y);
    return clicked;
}

bool WidgetRig::tooltip_shown() const {
    // The tooltip window is looked up by its internal toolkit name, and counts only while it is
    // active.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip != nullptr && tip->Active;
}

std::vector<TextDrawn> GuiHarness::texts_reading(const std::string& text) const {
    std::vector<TextDrawn> found;
    for (const TextDrawn& drawn : texts)
        if (drawn.text == text) found.push_back(drawn);
    return found;
}

}  // namespace tarnvik::live::gui::testing

namespace tarnvik::live::gui::testing {

std::optional<Rect> GuiHarness::texture_rect(platform::TextureId texture) const {
    if (drawn == nullptr) return std::nullopt;
    // The platform texture number is turned into the toolkit's texture id the same way, through
    // `uintptr_t`, so the two compare equal.
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    for (int l = 0; l < drawn->CmdListsCount; ++l) {
        const ImDrawList* list = drawn->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Only the first command using the texture is measured, and the box is taken over all
            // its indexed vertices.
            if (cmd.TextureId != id || cmd.ElemCount == 0) continue;
            Rect r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]].pos;
                r = Rect{std::min(r.left, p.x), std::min(r.top, p.y), std::max(r.right, p.x), std::max(r.bottom, p.y)};
            }
            return r;
        }
    }
    return std::nullopt;
}

}  // namespace tarnvik::live::gui::testing
