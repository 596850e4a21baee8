#pragma once
// The instrument as it lives inside a host: the window program's live state
// and window object, made from fixed start values, with the player in the
// Host output mode (no device, no render thread: the host's audio thread
// renders through the `HostRender` handed out here). Everything the plug-in
// does with the instrument goes through this object.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarnvik/live/args.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/platform/frame_services.hpp"
#include "tarnvik/platform/window.hpp"
#include "tarnvik/player/host_render.hpp"

struct ImDrawData;

namespace tarnvik::live {
class App;
class LiveDoor;
namespace gui {
class Gui;
}
}  // namespace tarnvik::live

namespace tarnvik::live::hosted {

// The fixed start values: a delay of 10 ms, no OSC server, every other option
// as the window program's command line leaves it; `open` adds the host's rate
// and the data home.
LiveArgs start_args();

// The data home of the plug-in whose library is `library_file`: the folder
// that "Contents/Resources/home.txt" beside the library names (trimmed; an
// existing folder, not a link; relative to the current folder), else
// `TARNVIK_HOME` whenever it is set, else the edition's Documents folder, else
// its fallback folder.
std::filesystem::path data_home(const std::optional<std::filesystem::path>& library_file);

class Hosted;
struct Made;

class Hosted {
public:
    // Makes the live state for a host at `rate` Hz with `home` as its data
    // home, and the window object around it; the player's host side comes out
    // beside it. Fails with the sentence of the part that failed, leaving nothing.
    static std::expected<Made, std::string> open(std::uint32_t rate, std::filesystem::path home, Seams seams = {});
    // The same around a live state already started in the Host output mode.
    static std::expected<Made, std::string> adopt(std::unique_ptr<App> app);

    ~Hosted();
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    // The design size of the screen: (1600, 938) in the Host output mode, else (1600, 992).
    std::pair<float, float> sheet() const;
    // Replaces the output label the window shows with `label`.
    void host_said(std::string label);
    // The sliders view the window is fitted to: 0 → 1, 1-3 kept, above 3 → 3; the value stored.
    std::uint8_t set_shape(std::uint8_t view);
    std::uint8_t shape() const { return shape_; }

    // One frame of the editor: the window's frame body (`Gui::frame`) with
    // the editor's input and services; the draw data for its painter.
    ImDrawData* frame(const platform::FrameInput& input, platform::FrameServices& services);
    // The editor closed with its drawing device: the window's textures are
    // gone, and the next editor uploads them again.
    void device_gone();

    // [section] the state text (the sound the host keeps in its project)
    // Applies a state text through `App::load_piano_text`, then fits the window
    // to the sliders view it set; its sentence when the text is refused, and
    // then nothing changed.
    std::expected<void, std::string> load(std::string_view text);
    // The live state's sound as a state text: one compact JSON object, keys in
    // byte order: "base", "dynamics", "layers" (a layer object per slot that is
    // on, A to D), "room" (two or more slots on), "sliders" (a view other than
    // 3), "touch" (a curve other than the default), "volume".
    std::string piano() const;

    gui::Gui& gui() { return *gui_; }
    // The live state as the plug-in's editor reaches it: the window's door.
    LiveDoor& app();
    const LiveDoor& app() const;
    // The whole live state, which this object drives for the plug-in (its
    // state text, the host's label); held by the window, it goes with it.
    App& live_state() { return live_; }
    const App& live_state() const { return live_; }

private:
    Hosted(std::unique_ptr<gui::Gui> gui, App& live, std::uint8_t shape);
    std::unique_ptr<gui::Gui> gui_;
    App& live_;  // the live state inside `gui_`
    std::uint8_t shape_;  // the sliders view the window is fitted to, 1..3
};

struct Made {
    std::unique_ptr<Hosted> hosted;
    player::HostRender render;
};

}  // namespace tarnvik::live::hosted
