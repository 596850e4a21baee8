#pragma once
// Draws one part of the window's panels at a rectangle the test chooses, over
// a started live state: the window object holds the live state, and the
// frames run in a toolkit context of the rig's own, with the pointer, its
// button, the modifiers and the wheel as the test sets them.
#include <functional>

#include <imgui.h>

#include "tarnvik/live/gui/gui_harness.hpp"

namespace tarnvik::live::gui::testing {

// The pointer of one frame.
struct RigPointer {
    float x = -1000.0f;
    float y = -1000.0f;
    bool held = false;   // the primary button is down
    bool moved = true;   // the frame's pointer moved or a button went down
    int wheel = 0;       // whole wheel steps
    bool shift = false;
};

class PanelRig : public GuiHarness {
protected:
    using Pointer = RigPointer;

    void SetUp() override;
    // The options the live state starts with.
    virtual LiveArgs rig_args() { return args(); }
    void TearDown() override;
    // One frame drawing `draw` with the live state's view as it is now.
    void draw(const std::function<void(Gui&, const LiveView&)>& draw, const Pointer& pointer = {});
    // A press at (x, y) held for one frame, then let go in the next.
    void press(const std::function<void(Gui&, const LiveView&)>& part, float x, float y);

    SoundSlots& sound() { return live_state().sound(); }
    double value(std::string_view name) { return sound().bank().edited().get(name); }

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace tarnvik::live::gui::testing
