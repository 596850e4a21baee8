#pragma once
// The controller core of the live state: the status line, the one open box,
// the settings file, the volume switches, the quit flag, the data home and the
// statistics' starting point. Every side of the live state reports through the
// status line (`App::say`).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/dialog.hpp"

namespace tarnvik::live {

// Where the statistics count from.
struct StatsStart {
    Instant started{};                             // when the live state was built
    double cpu_s = 0.0;                            // the process's CPU time then (user + system); 0 if unknown
    std::optional<std::filesystem::path> log;      // TARNVIK_STATS_LOG, when set and not empty
    std::uint64_t frames = 0;                      // frames drawn; the window adds one per frame
};

struct Core {
    std::string status;                            // the one-line status; written through App::say
    std::optional<Dialog> dialog;                  // the open box, if any
    std::optional<std::filesystem::path> settings_path;  // none: a run without settings
    double volume_db = 0.0;
    bool muted = false;
    bool fine = false;                             // fine steps for the sliders' keys
    bool quit = false;                             // set when leaving is confirmed; the window closes
    std::filesystem::path home;                    // the data home, empty when there is none
    std::filesystem::path recordings;              // <home>/recordings, or "recordings" in the working folder
    StatsStart stats;
};

}  // namespace tarnvik::live
