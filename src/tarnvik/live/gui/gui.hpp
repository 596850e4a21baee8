#pragma once
// The instrument window's object: the live state and the drawing state kept
// from one frame to the next, with the frame body that the window program and
// the plug-in's editor both run once per frame.
//   input events ─► zoom, keys, wheel ─► App::tick ─► screen, open box ─► draw data ─► the window's painter
// The toolkit (Dear ImGui) stays inside the window's .cpp files: this header
// names only its draw data, which the painter takes.
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik/live/gui/frame_steps.hpp"
#include "tarnvik/live/gui/level_textures.hpp"
#include "tarnvik/live/door.hpp"
#include "tarnvik/live/view.hpp"
#include "tarnvik/platform/frame_services.hpp"
#include "tarnvik/platform/png_picture.hpp"
#include "tarnvik/platform/window.hpp"

struct ImDrawData;
struct ImGuiContext;

namespace tarnvik::live::gui {

// A rectangle in logical points.
struct Rect {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The make-video box's position slider's keys of one frame, counted by the
// key handler: arrow presses (right and down +1, left and up −1), Home, End.
struct SliderKeys {
    std::int32_t steps = 0;
    bool home = false;
    bool end = false;
};

class TextureReturn;
struct VideoBoxScreen;

// The edition's icon in the top bar, and in the About box: a square this many points wide.
inline constexpr float ICON_SIZE = 22.0f;
inline constexpr float ABOUT_ICON_SIZE = 64.0f;

// The pixels of an icon's PNG; one transparent pixel when it cannot be decoded.
platform::Picture icon_picture(std::span<const unsigned char> png);

class Gui {
public:
    // Takes over the started live state through its door, with a toolkit
    // context of its own on the window's shared fonts.
    explicit Gui(std::unique_ptr<LiveDoor> app);
    // Lets the live state go (a take being recorded is written, the jobs are
    // waited for); the window's textures go back through the services of the
    // last frame, so call it while the window is still open.
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // The frame body: zoom, the input events to the toolkit and to `key`,
    // the live state's tick, the screen, the open box, the repaint request.
    // Returns the toolkit's draw data, valid until the next frame.
    ImDrawData* frame(const platform::FrameInput& input, platform::FrameServices& services);

    // The device the textures were uploaded to went away with them (the
    // plug-in's editor closed): none is released, and the next frame uploads
    // what it draws with again.
    void device_gone();

    // The window program's steps around `frame`:
    // true once, on the first frame: the window asks to be maximized.
    bool first_frame();
    // The title to send when it differs from the one sent last.
    std::optional<std::string> title_change();
    // A close request: false when unsaved changes keep the window open (the
    // question is then the open box).
    bool close_goes_ahead();
    // The live state asked to quit: the window closes.
    bool quit() const;

    // One key for the open box or the window's shortcuts; `modifiers` as
    // `key_modifier` (keys.cpp).
    void key(KeyPress press, std::uint8_t modifiers);
    // The whole screen in the panel's rectangle.
    void screen(const LiveView& view, const Rect& panel);
    // The open box over the screen.
    void dialog(const LiveView& view);

    // The edition's icon `side_pt` points wide as a texture of this window
    // (ICON_SIZE or ABOUT_ICON_SIZE), averaged down to the pixels it covers at
    // the zoom (one transparent pixel's colour when its PNG cannot be decoded):
    // uploaded on first use, the same one after, and a new one when a new zoom
    // has held, as the words' (the old one released).
    platform::TextureId icon(float side_pt = ICON_SIZE);

    // The live state as the window reaches it: the view, actions, and the few calls of its own.
    LiveDoor& app() { return *app_; }
    const LiveDoor& app() const { return *app_; }
    float zoom() const { return zoom_; }

    // The drawing state that lasts from one frame to the next.
    std::optional<std::size_t> shown_row;  // the list row the open list box last brought into view
    std::optional<std::string> title;      // the title sent last; none until the first frame
    std::optional<Rect> keys_rect;         // where the screen put the on-screen keyboard this frame
    std::int32_t wheel = 0;                // whole wheel steps of this frame
    bool copy_asked = false;               // Ctrl+C (or Ctrl+Insert) came this frame: the open box copies its path
    float files_width = 0.0f;              // the file-options button's width, 0 until measured
    bool started = false;                  // the first frame has run
    bool pointer_active = false;           // a button went down or the pointer moved this frame
    bool mouse_key = false;                // the on-screen keyboard holds a key for the mouse
    bool keys_on_top = false;              // the open box is the key-curve or the compare box
    SliderKeys slider_keys;                // the make-video box's slider keys of this frame
    bool crosshair = false;                // the open box asks for a crosshair pointer this frame
    // Where the make-video box's preview textures go back: this window's
    // services while it lives, nothing after.
    std::shared_ptr<TextureReturn> preview_textures;
    // The make-video box's file and colour boxes and preview, while the video
    // side has the box (open, or put aside while its video is made).
    std::unique_ptr<VideoBoxScreen> video_screen;

    // The playing surface: status rows and meters, file row, action strip, sound slots, keyboard strip.
    void keyboard(const LiveView& view, const Rect& rect);        // the on-screen keyboard (keyboard.cpp)
    void keyboard_strip(const LiveView& view, const Rect& screen);  // hint, status line, keys, pedal
    void status_rows(const LiveView& view, const Rect& screen);     // figures, notices, meters, volume
    void buttons(const LiveView& view, const Rect& rect);           // the action strip
    void file_row(const LiveView& view, const Rect& screen);        // Play, Render, Make video, position bar
    void slot_boxes(const LiveView& view, const Rect& screen);      // slots A to D, the MIDI out box

    // The panels of sliders and the level pictures (sound_panels.cpp and the modules it draws with).
    LevelPictures level_pictures;          // the views' pictures, uploaded on first use
    platform::FrameServices* frame_services() const { return services_; }  // the last frame's

private:
    // The frame's steps (gui.cpp).
    void zoom_to(const platform::FrameInput& input, platform::FrameServices& services);
    void use_fonts(platform::FrameServices& services);
    void feed_toolkit(const platform::FrameInput& input);
    void take_events(const platform::FrameInput& input, const LiveView& view);
    void draw_panel(const LiveView& view);
    void show_cursor(platform::FrameServices& services);

    std::unique_ptr<LiveDoor> app_;
    ImGuiContext* context_ = nullptr;
    float zoom_ = 0.0f;                       // pixels per point; 0 before the first frame
    double zoom_since_ = 0.0;                 // when the zoom last changed, on the frame's clock
    bool host_ = false;                       // the live state plays inside a host (its design is shorter)
    double last_time_ = 0.0;
    std::uint64_t fonts_generation_ = 0;      // the atlas bake whose texture is up
    platform::TextureId fonts_texture_ = 0;
    // The icon's textures, the top bar's and the About box's: none until uploaded
    // (0: the upload failed), with their sides in pixels.
    struct IconTexture {
        std::optional<platform::TextureId> texture;
        int side = 0;
    };
    IconTexture icon_textures_[2];
    platform::FrameServices* services_ = nullptr;  // the last frame's: textures go back through it
    // Key and button events the toolkit sees next frame: a second change of
    // one key or button within a frame waits, so a quick click is a press in
    // one frame and a release in the next; so does a move of the pointer
    // after a button's change, so that the change is seen where it happened.
    std::vector<platform::InputEvent> carried_;
    unsigned modifiers_ = 0;                  // held now, as the last key or button said
    std::optional<platform::Cursor> cursor_;  // the shape set last
};

}  // namespace tarnvik::live::gui
