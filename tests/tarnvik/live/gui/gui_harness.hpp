#pragma once
// The window's headless rig: a started live state moved into a `Gui`, frames
// driven by scripted input with no display and no drawing device, and what
// the frame drew read back from its draw lists. The fonts are the program's
// own, baked once per test program into the atlas every window shares.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/harness.hpp"

namespace tarnvik::live::gui::testing {

// The window's services with no window: textures are numbers, time is set by the test.
class FakeServices final : public platform::FrameServices {
public:
    struct Upload {
        platform::TextureId id = 0;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };
    std::vector<Upload> uploads;
    std::vector<platform::TextureId> releases;
    std::optional<std::chrono::milliseconds> repaint;  // the shortest asked this frame
    std::vector<platform::Cursor> cursors;
    std::string clipboard_text;
    int largest_side = 4096;
    double time_s = 100.0;

    std::string clipboard() override { return clipboard_text; }
    void set_cursor(platform::Cursor cursor) override { cursors.push_back(cursor); }
    int largest_texture_side() const override { return largest_side; }
    std::optional<platform::TextureId> upload(int width, int height, std::span<const std::uint8_t> rgba) override;
    void release(platform::TextureId texture) override { releases.push_back(texture); }
    void repaint_after(std::chrono::milliseconds after) override {
        if (!repaint || after < *repaint) repaint = after;
    }
    double now() const override { return time_s; }
};

// The colour of the last flat fill drawn over a point (in points), none when none is.
std::optional<Colour> fill_at(const ImDrawData* drawn, float x, float y);
// Whether any corner of any shape drawn has exactly this colour.
bool colour_drawn(const ImDrawData* drawn, Colour colour);

// A toolkit context of its own on the shared fonts baked at zoom 1, the
// design size, 30 frames a second; made current. The caller destroys it.
ImGuiContext* widget_context();

// Widgets drawn alone, in a toolkit context of their own on the shared
// fonts: each frame draws what the test gives in one full-window area.
class WidgetRig : public ::testing::Test {
protected:
    std::vector<TextDrawn> texts;  // what the last frame wrote
    ImDrawData* drawn = nullptr;

    void SetUp() override;
    void TearDown() override;
    // One frame with the pointer at (x, y) and the buttons held as given.
    void frame(const std::function<void()>& draw, float x = -1000.0f, float y = -1000.0f, bool left = false,
               bool right = false);
    // The pointer over (x, y), then a press in one frame and its release in
    // the next; gives what `draw` reported in the last.
    bool click(const std::function<bool()>& draw, float x, float y, bool right = false);
    std::optional<Colour> fill_at(float x, float y) const { return testing::fill_at(drawn, x, y); }
    // Whether the toolkit shows a tooltip now.
    bool tooltip_shown() const;

private:
    ImGuiContext* context_ = nullptr;
};

class GuiHarness : public live::testing::LiveHarness {
protected:
    FakeServices services;  // before the window: it lets its textures go through them
    std::unique_ptr<Gui> gui;
    std::vector<TextDrawn> texts;  // what the last frame wrote
    int width_px = 1600;
    int height_px = 992;

    void TearDown() override;

    // Starts the live state (or takes the one started) and builds the window around it.
    void open_gui();
    // The live state inside the window, which the tests reach past the window's door.
    App& live_state() { return *live_; }
    const App& live_state() const { return *live_; }
    // One frame with these events; the frame's time moves on by 33 ms first.
    void frame(std::vector<platform::InputEvent> events = {});
    // A click of the primary button at a point (in points at zoom 1): the
    // press and the release come in one frame, so the click is whole a frame later.
    void click(float x, float y, platform::MouseButton button = platform::MouseButton::left);
    void move_to(float x, float y) { frame({platform::PointerMoved{x, y}}); }
    // Frames until a new window size's zoom has held and is taken, its fonts baked.
    void settle_zoom();

    // The colour of the last flat fill drawn over a point, none when none is.
    std::optional<Colour> fill_at(float x, float y) const { return testing::fill_at(drawn, x, y); }
    // The texts drawn last frame that read `text`.
    std::vector<TextDrawn> texts_reading(const std::string& text) const;
    // The rectangle a texture was drawn into last frame, if it was.
    std::optional<Rect> texture_rect(platform::TextureId texture) const;

    ImDrawData* drawn = nullptr;  // the last frame's

private:
    App* live_ = nullptr;  // held by `gui`
};

}  // namespace tarnvik::live::gui::testing
