#pragma once
// The window of the window program, for now a placeholder for the instrument
// window: it opens titled, sized and placed as the instrument window will be,
// and each frame clears itself and runs the live state's tick. It draws no
// panels, keys or status line yet.
#include <expected>
#include <memory>
#include <string>

namespace tarnvik::live {
class App;
}

namespace tarnvik::live::gui {

// Takes over the live state and runs the window until it closes (the window's
// close button, or the live state's quit flag); the live state is released
// before it returns. Fails with the windowing system's reason when no window
// can be had.
std::expected<void, std::string> run(std::unique_ptr<App> app);

}  // namespace tarnvik::live::gui
