#pragma once
// The controller core of the live state: the settings file, the quit flag, the
// data home and the statistics. The status line and the open box are the live
// state's own (`App`); every side reports to the status line through its
// `Reporter` (`Context::report`) and asks the box side (`Context::box`) to
// open or close a box.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/dialog.hpp"
#include "tarnvik/live/stats.hpp"
#include "tarnvik/live/status.hpp"

namespace tarnvik::live {

struct Core {
    std::optional<std::filesystem::path> settings_path;  // none: a run without settings
    bool fine = false;                             // fine steps for the sliders' keys
    bool quit = false;                             // set when leaving is confirmed; the window closes
    std::filesystem::path home;                    // the data home, empty when there is none
    std::filesystem::path recordings;              // <home>/recordings, or "recordings" in the working folder
    std::uint64_t frames = 0;                      // frames drawn; the window adds one per frame
    Diagnostics stats;                             // the statistics lines and log
};

}  // namespace tarnvik::live
