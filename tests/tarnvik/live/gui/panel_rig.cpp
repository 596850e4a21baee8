/*
 * Runs one toolkit frame at a time over a started live state. SetUp starts the state with
 * rig_args, opens the window and keeps its widget context. Each draw makes that context current,
 * feeds the pointer to the toolkit and to the window object, and calls the part inside one
 * undecorated full-size window. TearDown destroys the context before the harness's own teardown.
 */
#include "panel_rig.hpp"

#include "tarnvik/live/app.hpp"

namespace tarnvik::live::gui::testing {

void PanelRig::SetUp() {
    GuiHarness::SetUp();
    ASSERT_TRUE(start(rig_args()));
    open_gui();
    context_ = widget_context();
}

void PanelRig::TearDown() {
    ImGui::DestroyContext(context_);
    GuiHarness::TearDown();
}

void PanelRig::draw(const std::function<void(Gui&, const LiveView&)>& part, const Pointer& pointer) {
    ImGui::SetCurrentContext(context_);
    texts.clear();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(pointer.x, pointer.y);
    io.MouseDown[0] = pointer.held;
    io.KeyShift = pointer.shift;
    gui->wheel = pointer.wheel;
    gui->pointer_active = pointer.moved;
    const LiveView view = gui->app().view();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##rig", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    part(*gui, view);
    ImGui::End();
    ImGui::Render();
    drawn = ImGui::GetDrawData();
}

void PanelRig::press(const std::function<void(Gui&, const LiveView&)>& part, float x, float y) {
    draw(part, {.x = x, .y = y});
    draw(part, {.x = x, .y = y, .held = true});
    // The release frame: the button goes up and the pointer counts as still.
    draw(part, {.x = x, .y = y, .moved = false});
}

}  // namespace tarnvik::live::gui::testing
