#pragma once
// The live state's statistics: once per period the render thread publishes
// (about a second), one line of text for the history the details text shows,
// and, when the statistics log is on, one row of 36 tab-separated columns
// appended to that log.
//
//   render thread ─► Stats::snapshot ─┐
//   device pull ─► Stats::dropout_frames ─┼─► take_period ─► figures_of ─┬─► stats_line ─► history (240)
//   window: clock, CPU time, frames ─────┘                              └─► log_row ─► log file (append)
//
// A tick that finds no period waiting changes nothing, so the next line covers
// the whole time since the previous one. Window thread only: all formatting,
// file access and allocation of the statistics happen here, never on the
// render thread.
//
// The log is a diagnostic trace, not a file the user keeps: each row is one
// append (open with O_APPEND, create when missing, write, close), so rows from
// a run that ends in the middle are whole up to the last one; a failure to open
// or write is ignored and the next period tries again.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/player/stats.hpp"

namespace tarnvik::live {

// The most history lines kept; the oldest goes first.
inline constexpr std::size_t HISTORY_LINES = 240;

// The log's columns, in order; the header line is these joined by a tab.
inline constexpr std::size_t LOG_COLUMNS = 36;
extern const std::array<std::string_view, LOG_COLUMNS> LOG_COLUMN_NAMES;

// One period as the render thread published it, with the device frames of the
// dropouts recorded since the previous period was taken.
struct Period {
    player::Snapshot snapshot;
    std::vector<std::uint64_t> dropout_frames;
};

// Takes the published period and empties the dropout list (its reserved room
// stays for the device pull). None, and the dropout list untouched, when no
// period waits.
std::optional<Period> take_period(player::Stats& shared);

// What the live state reads at the moment a line is made.
struct Moment {
    std::chrono::steady_clock::time_point now;
    double cpu_s = 0.0;              // the process's processor time; 0 when unreadable
    std::uint64_t frames = 0;        // window frames drawn so far
    std::size_t layers_on = 0;       // slots switched on
    double rate_hz = 48000.0;        // the player's clock rate
    std::uint64_t device_frames = 0;  // frames the device has asked for since the player started
    std::uint64_t dropouts = 0;       // since the player started
    std::uint64_t late_notes = 0;     // since the player started
};

// The values one line and one log row are made of.
struct Figures {
    player::Snapshot snapshot;
    double sound_s = 0.0;              // the device's frames in seconds
    std::vector<double> dropouts_ms;   // dropout moments of this period
    double drawings_per_s = 0.0;
    double process_core_pct = 0.0;
    std::uint64_t dropouts = 0;
    std::uint64_t late_notes = 0;
    std::size_t layers_on = 0;
};

// The history line, with the edition's name.
std::string stats_line(const Figures& figures, std::string_view edition);

// The log row: 36 values joined by a tab, then a line feed.
std::string log_row(const Figures& figures);

// The header line: the column names joined by a tab, then a line feed.
std::string log_header();

// The statistics fields of the live state.
struct Diagnostics {
    std::chrono::steady_clock::time_point since;  // start of the interval the next line covers
    double cpu_seconds = 0.0;                     // process CPU time at `since`
    std::uint64_t frames_then = 0;                // window frames at `since`
    std::optional<std::filesystem::path> log;     // the statistics log, when switched on
    std::deque<std::string> history;              // latest lines, oldest first, at most 240
    std::uint64_t reset_mark = 0;                 // dropouts when the user last set the count to 0

    // The figures of `period` at `moment`, over the interval since the previous line.
    Figures figures_of(const Period& period, const Moment& moment) const;

    // Makes the line and the log row of `period`, appends the row to the log
    // (failures ignored), keeps the line and moves the interval on to `moment`.
    void add(const Period& period, const Moment& moment, std::string_view edition);
};

// The statistics switches of the environment, read once at start.
struct StatsSwitches {
    std::optional<std::filesystem::path> log;  // TARNVIK_STATS_LOG, when set and not empty
    bool measure = false;                      // time every block and its parts
};

// `stats_log` and `measure` are the values of TARNVIK_STATS_LOG and
// TARNVIK_MEASURE (null when unset). A log turns measuring on; without one,
// measuring is on only when `measure` is exactly "1".
StatsSwitches stats_switches(const char* stats_log, const char* measure);

// Writes the header line into `log` when it is missing or empty; a failure is
// ignored (rows are tried again every period).
void start_log(const std::filesystem::path& log);

}  // namespace tarnvik::live
