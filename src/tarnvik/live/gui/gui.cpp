#include "tarnvik/live/gui/gui.hpp"

#include <imgui.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

constexpr ImU32 PANEL_FILL = IM_COL32(16, 18, 22, 255);

}  // namespace

Gui::Gui(std::unique_ptr<App> app) : app_(std::move(app)) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    io.Fonts->Build();
}

Gui::~Gui() {
    ImGui::DestroyContext(context_);
    app_.reset();
}

ImDrawData* Gui::frame(const platform::FrameInput& input, platform::FrameServices& services) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(input.width_px), static_cast<float>(input.height_px));
    io.DeltaTime = 1.0f / 30.0f;
    ImGui::NewFrame();
    app_->frame_drawn();
    app_->tick();
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize, PANEL_FILL);
    ImGui::Render();
    services.repaint_after(std::chrono::milliseconds(200));
    return ImGui::GetDrawData();
}

bool Gui::first_frame() {
    if (started) return false;
    started = true;
    return true;
}

std::optional<std::string> Gui::title_change() {
    const std::string name(product::get().name);
    if (title && *title == name) return std::nullopt;
    title = name;
    return name;
}

bool Gui::close_goes_ahead() {
    if (app_->quit_asked()) return true;
    if (!app_->view().unsaved) return true;
    app_->ask_quit();
    return false;
}

bool Gui::quit() const { return app_->quit_asked(); }

}  // namespace tarnvik::live::gui
