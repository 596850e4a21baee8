#pragma once
// live/gui/: the instrument window: its frame loop on the platform window, reading the live view, sending actions.
// The window of the window program: it opens titled, sized and placed for
// its display, and runs the instrument window's frame (`Gui::frame`) in it,
// around it the window program's own steps: the first frame asks to
// maximize, the title follows the edition, a close request with unsaved
// changes asks first. A frame is shown only when it looks different from the
// one showing; the frame itself sets the pace (often while sound or work goes
// on, rarely while idle), and input wakes the window at once.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tarnvik::live {
class App;
}

namespace tarnvik::live::gui {

// Takes over the live state and runs the window until it closes (a close
// request that goes ahead, the live state's quit flag, or `closing`
// answering true at a frame, which asks nothing); the live state is released
// before it returns, so a take being recorded is written. Fails with the
// windowing system's reason when no window or painter can be had.
std::expected<void, std::string> run(std::unique_ptr<App> app, const std::function<bool()>& closing = {});

}  // namespace tarnvik::live::gui
