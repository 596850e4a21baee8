#pragma once
// live/gui/: the instrument window: its frame loop on the platform window, reading the live view, sending actions.
// The window of the window program, for now a placeholder for the instrument
// window: it opens titled, sized and placed as the instrument window will be,
// and each frame clears itself and runs the live state's tick. It draws no
// panels, keys or status line yet. Its loop paces the frames: one every 33 ms
// while the window has the focus, every 200 ms while it does not.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tarnvik::live {
class App;
}

namespace tarnvik::live::gui {

// Takes over the live state and runs the window until it closes (the window's
// close button, the live state's quit flag, or `closing` answering true at a
// frame, which asks nothing); the live state is released before it returns,
// so a take being recorded is written. Fails with the windowing system's
// reason when no window can be had.
std::expected<void, std::string> run(std::unique_ptr<App> app, const std::function<bool()>& closing = {});

}  // namespace tarnvik::live::gui
