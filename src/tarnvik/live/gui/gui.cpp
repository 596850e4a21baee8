#include "tarnvik/live/gui/gui.hpp"

// Sections: [section] window object · [section] zoom and fonts · [section] input · [section] panel · [section] hooks

#include <algorithm>
#include <cmath>
#include <variant>

#include <imgui.h>

#include "tarnvik/live/door.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/palette.hpp"
#include "tarnvik/live/gui/video_box.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik::live::gui {
namespace {

using platform::InputEvent;

// A new zoom must hold this long before the fonts are baked for it again.
constexpr double FONT_ZOOM_STEADY_S = 0.150;
// How soon the frame looks again for the system's file box's answer.
constexpr std::chrono::milliseconds FILE_BOX_REPAINT{100};
// The toolkit's own key table, in the window's key codes.
constexpr int KEYS = 512;

ImTextureID texture_id(platform::TextureId texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

int mouse_button(platform::MouseButton button) {
    switch (button) {
        case platform::MouseButton::left: return 0;
        case platform::MouseButton::right: return 1;
        case platform::MouseButton::middle: return 2;
        case platform::MouseButton::fourth: return 3;
        case platform::MouseButton::fifth: return 4;
        default: return -1;
    }
}

platform::Cursor cursor_for(ImGuiMouseCursor cursor) {
    switch (cursor) {
        case ImGuiMouseCursor_None: return platform::Cursor::hidden;
        case ImGuiMouseCursor_TextInput: return platform::Cursor::text;
        case ImGuiMouseCursor_Hand: return platform::Cursor::hand;
        case ImGuiMouseCursor_ResizeEW: return platform::Cursor::resize_horizontal;
        case ImGuiMouseCursor_ResizeNS: return platform::Cursor::resize_vertical;
        default: return platform::Cursor::arrow;
    }
}

void map_keys(ImGuiIO& io) {
    using platform::Key;
    const std::pair<ImGuiKey_, Key> keys[] = {
        {ImGuiKey_Tab, Key::tab},          {ImGuiKey_LeftArrow, Key::left},   {ImGuiKey_RightArrow, Key::right},
        {ImGuiKey_UpArrow, Key::up},       {ImGuiKey_DownArrow, Key::down},   {ImGuiKey_PageUp, Key::page_up},
        {ImGuiKey_PageDown, Key::page_down}, {ImGuiKey_Home, Key::home},      {ImGuiKey_End, Key::end},
        {ImGuiKey_Insert, Key::insert},    {ImGuiKey_Delete, Key::del},       {ImGuiKey_Backspace, Key::backspace},
        {ImGuiKey_Space, Key{' '}},        {ImGuiKey_Enter, Key::enter},      {ImGuiKey_Escape, Key::escape},
        {ImGuiKey_KeyPadEnter, Key::keypad_enter}, {ImGuiKey_A, Key{'A'}},    {ImGuiKey_C, Key{'C'}},
        {ImGuiKey_V, Key{'V'}},            {ImGuiKey_X, Key{'X'}},            {ImGuiKey_Y, Key{'Y'}},
        {ImGuiKey_Z, Key{'Z'}},
    };
    for (const auto& [toolkit, key] : keys) io.KeyMap[toolkit] = static_cast<int>(key);
}

// Over the key-curve and compare boxes the keyboard stays playable: drawn
// again in a window of its own just as large, above the box (which may reach
// down over it), taking the pointer only there.
void keys_over_the_box(Gui& gui, const LiveView& view, const Rect& keys) {
    constexpr ImGuiWindowFlags KEYS_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                            ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse |
                                            ImGuiWindowFlags_NoBackground;
    ImGui::SetNextWindowPos(ImVec2(keys.left, keys.top));
    ImGui::SetNextWindowSize(ImVec2(keys.width() + 1.0f, keys.height() + 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##keys over the box", nullptr, KEYS_FLAGS);
    bring_to_front();
    gui.keyboard(view, keys);
    ImGui::End();
    ImGui::PopStyleVar(2);
}

}  // namespace

// [section] window object

Gui::Gui(std::unique_ptr<LiveDoor> app) : preview_textures(std::make_shared<TextureReturn>()), app_(std::move(app)) {
    host_ = app_->view().output_mode == player::OutputMode::Host;  // the first frame's zoom needs it
    // Set up in its own context, whichever another window (another plug-in
    // instance's) left current: making one leaves the one before current.
    ImGuiContext* before = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext(FontAtlas::shared().atlas());
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the toolkit's is kept between runs
    io.LogFilename = nullptr;
    io.FontAllowUserScaling = false;  // the frame sets the zoom itself
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // The painter draws with vertex offsets: a long list may pass 65,536 vertices in one draw list.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    map_keys(io);
    ImGui::StyleColorsDark();
    ImGui::SetCurrentContext(before != nullptr ? before : context_);
}

Gui::~Gui() {
    if (services_ != nullptr) {
        if (fonts_texture_ != 0) services_->release(fonts_texture_);
        for (const IconTexture& icon : icon_textures_)
            if (icon.texture.value_or(0) != 0) services_->release(*icon.texture);
    }
    ImGui::DestroyContext(context_);
    // The live state writes a take being recorded and waits for its jobs as it goes.
    app_.reset();
    // The make-video box's preview gives its texture back while the window still lives.
    video_screen.reset();
    // A preview that outlives the window gives nothing back into a device that is gone.
    preview_textures->close();
}

ImDrawData* Gui::frame(const platform::FrameInput& input, platform::FrameServices& services) {
    services_ = &services;
    preview_textures->use(&services);
    crosshair = false;
    ImGui::SetCurrentContext(context_);
    zoom_to(input, services);
    use_fonts(services);
    feed_toolkit(input);
    const LiveView before = app_->view();
    ImGui::NewFrame();
    take_events(input, before);

    app_->frame_drawn();
    app_->tick();

    const LiveView view = app_->view();
    host_ = view.output_mode == player::OutputMode::Host;
    keys_on_top = std::holds_alternative<dialog::KeyCurve>(view.box) || std::holds_alternative<dialog::Compare>(view.box);
    // The make-video box's screen state goes with the video side's box.
    if (!std::holds_alternative<dialog::Video>(view.box) && !view.video.box_aside) video_screen.reset();
    draw_panel(view);
    if (view.box_open()) {
        dialog(view);
        if (keys_on_top && keys_rect) keys_over_the_box(*this, view, *keys_rect);
    } else {
        shown_row.reset();
    }
    show_cursor(services);
    ImGui::Render();

    services.repaint_after(repaint_wait(view.pacing, slow_redraw_asked()));
    // The system's file box answers without input: its answer shows at once.
    if (app_->file_box_open()) services.repaint_after(FILE_BOX_REPAINT);
    if (!carried_.empty()) services.repaint_after(std::chrono::milliseconds(0));
    return ImGui::GetDrawData();
}

void Gui::device_gone() {
    services_ = nullptr;
    preview_textures->close();
    // A kept preview's texture was on the gone device: it is made again when next drawn.
    if (video_screen && video_screen->preview) video_screen->preview->texture.reset();
    fonts_texture_ = 0;
    fonts_generation_ = 0;
    for (IconTexture& icon : icon_textures_) icon = IconTexture{};
    level_pictures.device_gone();
    cursor_.reset();
}

// [section] zoom and fonts

void Gui::zoom_to(const platform::FrameInput& input, platform::FrameServices& services) {
    const double now = services.now();
    const float wanted = zoom_for(input.width_px, input.height_px, host_);
    const float zoom = zoom_ == 0.0f ? wanted : next_zoom(zoom_, wanted);
    if (zoom != zoom_) zoom_since_ = now;
    zoom_ = zoom;

    ImGuiIO& io = ImGui::GetIO();
    // The display in points that the renderer turns back into exactly the window's pixels.
    io.DisplaySize = ImVec2(points_for_pixels(input.width_px, zoom_), points_for_pixels(input.height_px, zoom_));
    io.DisplayFramebufferScale = ImVec2(zoom_, zoom_);
    io.DeltaTime = static_cast<float>(std::clamp(now - last_time_, 1e-4, 1.0));
    last_time_ = now;
}

void Gui::use_fonts(platform::FrameServices& services) {
    FontAtlas& fonts = FontAtlas::shared();
    const double steady_for = services.now() - zoom_since_;
    const int largest_side = services.largest_texture_side();
    // The first frame bakes at once; a new zoom waits until it has held.
    if (!fonts.baked_for(zoom_, largest_side)) {
        if (fonts_generation_ == 0 || steady_for >= FONT_ZOOM_STEADY_S) {
            fonts.bake(zoom_, largest_side);
        } else {
            const auto left = std::chrono::duration<double>(FONT_ZOOM_STEADY_S - steady_for);
            services.repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left));
        }
    }
    ImGuiIO& io = ImGui::GetIO();
    if (fonts.generation() != fonts_generation_) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        fonts.atlas()->GetTexDataAsRGBA32(&pixels, &width, &height);
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        const std::optional<platform::TextureId> texture = services.upload(width, height, {pixels, bytes});
        if (fonts_texture_ != 0) services.release(fonts_texture_);
        fonts_texture_ = texture.value_or(0);
        fonts_generation_ = fonts.generation();
    }
    // The atlas is shared: its texture is this window's while it draws.
    fonts.atlas()->SetTexID(texture_id(fonts_texture_));
    io.FontGlobalScale = 1.0f / fonts.scale();
    io.FontDefault = fonts.font(Family::words, 13.0f);
}

// [section] input

void Gui::feed_toolkit(const platform::FrameInput& input) {
    ImGuiIO& io = ImGui::GetIO();
    const float to_points_x = input.width > 0 ? static_cast<float>(input.width_px) / input.width / zoom_ : 1.0f / zoom_;
    const float to_points_y =
        input.height > 0 ? static_cast<float>(input.height_px) / input.height / zoom_ : 1.0f / zoom_;
    std::vector<InputEvent> events;
    events.swap(carried_);
    events.insert(events.end(), input.events.begin(), input.events.end());

    std::bitset<KEYS> keys_changed;
    std::bitset<5> buttons_changed;
    // The rest of the events wait for the next frame from event `from` on.
    const auto carry_from = [&](std::size_t from) {
        carried_.assign(events.begin() + static_cast<std::ptrdiff_t>(from), events.end());
    };
    // A button went down or up this frame and the pointer has since moved: the
    // toolkit must see the change where it happened (a release away from a
    // button is no click), so the move waits for the next frame. A busy
    // machine delivers a click and the move after it in one frame.
    const auto moved_after_button = [&](const ImVec2& at) {
        return buttons_changed.any() && (at.x != io.MousePos.x || at.y != io.MousePos.y);
    };
    bool pointer_moved = false;  // by a move event of this frame
    // The toolkit keeps the pointer at whole points: a place fed in the frame
    // before reads back floored.
    const auto same_point = [](const ImVec2& a, const ImVec2& b) {
        return std::floor(a.x) == std::floor(b.x) && std::floor(a.y) == std::floor(b.y);
    };
    pointer_active = false;
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const InputEvent& event = events[i];
        if (const auto* key = std::get_if<platform::KeyEvent>(&event)) {
            const int code = static_cast<int>(key->key);
            if (code >= 0 && code < KEYS) {
                const bool down = key->action != platform::KeyAction::release;
                if (keys_changed[code] && io.KeysDown[code] != down) {
                    carry_from(i);
                    break;
                }
                if (io.KeysDown[code] != down) keys_changed[code] = true;
                io.KeysDown[code] = down;
            }
            modifiers_ = key->modifiers;
        } else if (const auto* button = std::get_if<platform::ButtonEvent>(&event)) {
            const int index = mouse_button(button->button);
            const ImVec2 at(static_cast<float>(button->x) * to_points_x, static_cast<float>(button->y) * to_points_y);
            if (moved_after_button(at)) {
                carry_from(i);
                break;
            }
            // A release after the pointer moved this frame with the button
            // down: the toolkit must see the pointer's last place with the
            // button still held (a drag ends where it was let go), so the
            // release waits for the next frame. A slow frame gathers a
            // drag's last moves and its release into one.
            const bool releasing = index >= 0 && io.MouseDown[index] && !button->pressed;
            if (releasing && !buttons_changed[index] && (pointer_moved || !same_point(at, io.MousePos))) {
                io.MousePos = at;
                pointer_active = true;
                carry_from(i);
                break;
            }
            io.MousePos = at;
            modifiers_ = button->modifiers;
            if (index < 0) continue;
            if (buttons_changed[index] && io.MouseDown[index] != button->pressed) {
                carry_from(i);
                break;
            }
            if (io.MouseDown[index] != button->pressed) buttons_changed[index] = true;
            io.MouseDown[index] = button->pressed;
            if (button->pressed) pointer_active = true;
        } else if (const auto* moved = std::get_if<platform::PointerMoved>(&event)) {
            const ImVec2 at(static_cast<float>(moved->x) * to_points_x, static_cast<float>(moved->y) * to_points_y);
            if (moved_after_button(at)) {
                carry_from(i);
                break;
            }
            if (at.x != io.MousePos.x || at.y != io.MousePos.y) pointer_active = true;
            pointer_moved = pointer_moved || !same_point(at, io.MousePos);
            io.MousePos = at;
        } else if (const auto* inside = std::get_if<platform::PointerInside>(&event)) {
            if (!inside->inside && moved_after_button(ImVec2(-FLT_MAX, -FLT_MAX))) {
                carry_from(i);
                break;
            }
            if (!inside->inside) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        } else if (const auto* scrolled = std::get_if<platform::Scrolled>(&event)) {
            io.MouseWheel += static_cast<float>(scrolled->up);
            io.MouseWheelH += static_cast<float>(scrolled->right);
        } else if (const auto* text = std::get_if<platform::TextEvent>(&event)) {
            if (!is_control(text->character)) io.AddInputCharacter(static_cast<unsigned>(text->character));
        } else if (const auto* focus = std::get_if<platform::FocusChanged>(&event)) {
            io.AddFocusEvent(focus->focused);
        }
    }
    io.KeyShift = (modifiers_ & platform::modifier::SHIFT) != 0;
    io.KeyCtrl = (modifiers_ & platform::modifier::CONTROL) != 0;
    io.KeyAlt = (modifiers_ & platform::modifier::ALT) != 0;
    io.KeySuper = (modifiers_ & platform::modifier::SUPER) != 0;
}

void Gui::take_events(const platform::FrameInput& input, const LiveView& view) {
    // The toolkit's keyboard moves between a box's widgets only while one is open:
    // otherwise the arrows are the sliders'.
    ImGuiIO& io = ImGui::GetIO();
    if (view.box_open()) {
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    } else {
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    }
    const bool withheld = keys_withheld(view.box, ImGui::IsAnyItemFocused());
    double wheel_sum = 0.0;
    unsigned held = modifiers_;
    copy_asked = false;
    slider_keys = SliderKeys{};
    for (const InputEvent& event : input.events) {
        if (const auto* pasted = std::get_if<platform::Pasted>(&event)) {
            // Read again: an earlier paste of this frame has changed the name.
            const LiveView now = app_->view();
            const auto* box = std::get_if<dialog::SavePreset>(&now.box);
            if (box == nullptr || box->question) continue;  // the overwrite question takes no text
            TypedName typed = paste_into({box->name, box->cursor}, pasted->text);
            app_->run_action(act::NameAt{.name = std::move(typed.name), .cursor = typed.cursor});
        } else if (const auto* text = std::get_if<platform::TextEvent>(&event)) {
            if (const std::optional<KeyPress> press = text_key_for(text->character, withheld))
                key(*press, modifier_byte(held));
        } else if (const auto* pressed = std::get_if<platform::KeyEvent>(&event)) {
            held = pressed->modifiers;
            if (const std::optional<KeyPress> press = key_press_for(*pressed, withheld))
                key(*press, modifier_byte(pressed->modifiers));
        } else if (const auto* button = std::get_if<platform::ButtonEvent>(&event)) {
            held = button->modifiers;
        } else if (std::holds_alternative<platform::CopyAsked>(event)) {
            // The window keeps the copy keys to itself: they never reach the toolkit as keys.
            copy_asked = true;
        } else if (const auto* scrolled = std::get_if<platform::Scrolled>(&event)) {
            wheel_sum += scrolled->right + scrolled->up;  // whole lines: a notch is 1
        }
    }
    wheel = wheel_steps(wheel_sum);
}

platform::Picture icon_picture(std::span<const unsigned char> png) {
    return platform::decode_png(png).value_or(platform::Picture{1, 1, {0, 0, 0, 0}});
}

platform::TextureId Gui::icon(float side_pt) {
    IconTexture& made = icon_textures_[side_pt == ICON_SIZE ? 0 : 1];
    if (services_ == nullptr) return made.texture.value_or(0);
    // Averaged down to the pixels it covers at the zoom the words are baked
    // for: made again, as they are, once a new zoom has held.
    const int side = std::max(1, static_cast<int>(std::lround(side_pt * FontAtlas::shared().scale())));
    if (made.texture && side == made.side) return *made.texture;
    if (made.texture.value_or(0) != 0) services_->release(*made.texture);
    const platform::Picture picture = platform::box_scaled(icon_picture(product::get().icon), side, side);
    made.texture = services_->upload(picture.width, picture.height, picture.rgba).value_or(0);
    made.side = side;
    return *made.texture;
}

void Gui::show_cursor(platform::FrameServices& services) {
    // The toolkit has no crosshair: a box asks for it itself (picking a colour).
    const platform::Cursor cursor = crosshair ? platform::Cursor::crosshair : cursor_for(ImGui::GetMouseCursor());
    if (cursor_ == cursor) return;
    cursor_ = cursor;
    services.set_cursor(cursor);
}

// [section] panel

void Gui::draw_panel(const LiveView& view) {
    const ImGuiIO& io = ImGui::GetIO();
    constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                             ImGuiWindowFlags_NoScrollWithMouse;
    begin_whole_window("##panel", palette::PANEL, PANEL_FLAGS);
    const Rect panel{0.0f, 0.0f, io.DisplaySize.x, io.DisplaySize.y};
    // The screen's widgets take no input and are drawn faded while a box is open.
    ImGui::BeginDisabled(view.box_open());
    ImGui::BeginChild("##screen", io.DisplaySize, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    keys_rect.reset();
    screen(view, panel);
    ImGui::EndChild();
    ImGui::EndDisabled();
    end_whole_window();
}

// [section] hooks

bool Gui::first_frame() {
    if (started) return false;
    started = true;
    return true;
}

std::optional<std::string> Gui::title_change() {
    const std::string_view name = product::get().name;
    if (title && *title == name) return std::nullopt;
    title = std::string(name);
    return title;
}

bool Gui::close_goes_ahead() {
    if (app_->quit_asked() || !app_->view().unsaved) return true;
    app_->ask_quit();
    return false;
}

bool Gui::quit() const { return app_->quit_asked(); }

}  // namespace tarnvik::live::gui
