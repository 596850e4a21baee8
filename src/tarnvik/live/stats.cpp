/*
 * Turns each period the render thread publishes into one history line and one tab-separated log
 * row. `take_period` collects the snapshot and the dropout frames. `Diagnostics::figures_of` turns
 * them into rates over the interval since the last line. `stats_line` and `log_row` format those
 * figures, and `Diagnostics::add` then moves the interval on and trims the history. The fields
 * `since`, `cpu_seconds` and `frames_then` carry over between calls to `add`, so figures are
 * always computed before they are overwritten. Log writes go through a non-blocking append whose
 * failures are dropped.
 */
#include "tarnvik/live/stats.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik/platform/claim.hpp"

namespace tarnvik::live {

namespace {

using tarnvik_core::stream::Parts;

// Where the counters the statistics read sit in `Parts`: eleven stage times
// (nanoseconds) first, then counts. Field `Parts::BUSIEST` between them is not
// shown.
constexpr std::size_t STAGES = 11;
// The counts start at index 11, straight after stages 0..10; index 14 is not read here.
constexpr std::size_t VOICES = 11;
constexpr std::size_t PARTIALS = 12;
constexpr std::size_t SYMPATHETIC = 13;
constexpr std::size_t BODY_TAIL = 15;
constexpr std::size_t MICS_TAIL = 16;
constexpr std::size_t ROOM_TAIL = 17;
constexpr std::size_t SEGMENTS = 18;
constexpr std::size_t NOTES_STARTED = 19;
constexpr std::size_t NOT_READY_AHEAD = 20;
// These asserts tie the local indices to the constants of `Parts`, so a reordering of `Parts`
// fails to compile instead of reading the wrong fields.
static_assert(Parts::ROOM_NS == 5, "the room is the sixth stage");
static_assert(ROOM_TAIL == Parts::ROOMS_SOUNDING && NOT_READY_AHEAD < Parts::COUNT);

// Indexed by stage number, so the order must match the stage fields 0..10 of `Parts`.
constexpr std::array<std::string_view, STAGES> STAGE_LABELS = {
    "strings", "sympathetic", "body", "mics", "eq", "room", "note starts", "helpers",
    "starts: waiting", "starts: worked out here", "starts: ringing strings",
};

// A stage's time as a share of one core over the period, in percent.
double core_pct(std::uint64_t ns, double seconds) {
    // Nanoseconds become seconds, divided by the period's length: 250,000,000 ns over a 1.0 s
    // period gives 25.0.
    return static_cast<double>(ns) * 1e-9 / tarnvik_core::numbers::max_number(seconds, 1e-9) * 100.0;
}

// For example, 1,500,000 ns gives 1.5 ms.
double ms_of(std::uint64_t ns) { return static_cast<double>(ns) * 1e-6; }

// "body", "mics", "room" for the tails still sounding, joined by `separator`; "none" for none.
std::string tails_text(const Parts& parts, std::string_view separator) {
    std::string text;
    const std::array<std::pair<std::size_t, std::string_view>, 3> tails = {
        {{BODY_TAIL, "body"}, {MICS_TAIL, "mics"}, {ROOM_TAIL, "room"}}};
    for (const auto& [field, name] : tails) {
        // A zero count means that tail is silent, so its name is left out.
        if (parts.field[field] == 0) continue;
        if (!text.empty()) text += separator;
        text += name;
    }
    // "none" keeps the tails column from ever being empty.
    return text.empty() ? std::string("none") : text;
}

// The eleven stages as "label value", joined by ", ".
template <class Value>
void append_stages(fmt::memory_buffer& out, const Parts& parts, Value value) {
    for (std::size_t i = 0; i < STAGES; ++i) {
        // The first stage gets no separator, giving "strings 12.30, sympathetic 0.40, ...".
        fmt::format_to(std::back_inserter(out), "{}{} {:.2f}", i == 0 ? "" : ", ", STAGE_LABELS[i],
                       value(parts.field[i]));
    }
}

std::string engine_text(const player::Snapshot& s) {
    fmt::memory_buffer out;
    auto to = std::back_inserter(out);
    // `load` is in tenths of a percent (537 shows 53.7%) and `busiest` is a fraction (0.42 shows
    // 42%).
    fmt::format_to(to, "load {:.1f}%, busiest piece {:.0f}% of its time, limiting {:.1f} dB | ",
                   static_cast<double>(s.load) / 10.0, s.busiest * 100.0, s.limiting_db);
    // An unmeasured snapshot leaves out every stage time and count; only the head is shown.
    if (!s.measured) {
        fmt::format_to(to, "parts not measured");
        return fmt::to_string(out);
    }
    const auto share = [&](std::uint64_t ns) { return core_pct(ns, s.seconds); };
    append_stages(out, s.parts, share);
    const auto& p = s.parts.field;
    fmt::format_to(to,
                   ", limiter {:.2f} (% of a core) | voices {}, partials {}, sympathetic {}, engines {}, "
                   "notes started {} ({} not ready ahead) | tails: {}",
                   share(s.limiter_ns), p[VOICES], p[PARTIALS], p[SYMPATHETIC], s.peak_count, p[NOTES_STARTED],
                   p[NOT_READY_AHEAD], tails_text(s.parts, ", "));
    // The busiest piece's stages are shown in milliseconds rather than as core shares.
    if (s.busiest_frames != 0) {
        const auto& b = s.busiest_parts.field;
        fmt::format_to(to, " | busiest piece ({} frames): {} segments, {} note starts, {} voices, {} partials, {} sympathetic; ",
                       s.busiest_frames, b[SEGMENTS], b[NOTES_STARTED], b[VOICES], b[PARTIALS], b[SYMPATHETIC]);
        append_stages(out, s.busiest_parts, ms_of);
        fmt::format_to(to, " (ms)");
    }
    return fmt::to_string(out);
}

// Writes all of `text` at the end of `path`, creating the file when missing;
// with `only_if_empty`, writes nothing into a file that holds anything. Any
// failure is ignored: the log is a diagnostic trace. Never blocking, so that
// a log named on a pipe nobody reads cannot stop the window.
void append_to(const std::filesystem::path& path, std::string_view text, bool only_if_empty) {
    (void)platform::append(path, text, {.only_if_empty = only_if_empty, .never_block = true});
}

}  // namespace

// The order must match the columns `log_row` writes.
const std::array<std::string_view, LOG_COLUMNS> LOG_COLUMN_NAMES = {
    "time_s", "load_pct", "busiest_piece_pct", "voices", "dropouts", "underrun_at_ms", "late_notes", "limiter_db",
    "retired_engines", "window_fps", "process_cpu_pct", "voices_load", "resonance_load", "body_load",
    "mics_load", "eq_load", "room_load", "limiter_load", "note_starts_load", "helpers_load", "partials",
    "resonance_partials", "tails", "busiest_frames", "busiest_segments", "busiest_note_starts",
    "busiest_voices_ms", "busiest_resonance_ms", "busiest_body_ms", "busiest_mics_ms", "busiest_eq_ms",
    "busiest_room_ms", "busiest_note_starts_ms", "busiest_note_wait_ms", "busiest_note_here_ms",
    "busiest_note_ring_ms",
};

std::optional<Period> take_period(player::Stats& shared) {
    std::optional<player::Snapshot> snapshot = shared.take_snapshot();
    if (!snapshot) return std::nullopt;
    Period period{*snapshot, {}};
    // The copy and the clear happen under one hold of the lock, so a dropout recorded between them
    // cannot be lost.
    std::lock_guard hold(shared.dropout_lock);
    period.dropout_frames = shared.dropout_frames;
    shared.dropout_frames.clear();
    return period;
}

std::string stats_line(const Figures& f, std::string_view edition) {
    std::string dropouts;
    if (!f.dropouts_ms.empty()) {
        dropouts = " | dropouts at ";
        for (std::size_t i = 0; i < f.dropouts_ms.size(); ++i) {
            // Dropout moments are joined by ", " and rounded to whole milliseconds.
            dropouts += fmt::format("{}{:.0f}", i == 0 ? "" : ", ", f.dropouts_ms[i]);
        }
        dropouts += " ms";
    }
    // The width of 7 right-aligns the sound time, e.g. "   12.3 s".
    return fmt::format("{:7.1f} s  {} | window {:.0f} drawings a second, {} {:.1f}% of a core{}", f.sound_s,
                       engine_text(f.snapshot), f.drawings_per_s, edition, f.process_core_pct, dropouts);
}

std::string log_row(const Figures& f) {
    const player::Snapshot& s = f.snapshot;
    const auto& p = s.parts.field;
    const auto& b = s.busiest_parts.field;
    const auto share = [&](std::uint64_t ns) { return core_pct(ns, s.seconds); };
    // With `layers_on` 0 it counts as 1. Engines beyond that count are retired: a peak of 5 with 3
    // layers on gives 2, and a peak below the current count gives 0.
    const std::uint64_t current = std::max<std::uint64_t>(f.layers_on, 1);
    const std::uint64_t retired = s.peak_count > current ? s.peak_count - current : 0;

    std::string underruns;
    // ";" separates dropouts within one column because tab separates columns; with no dropouts the
    // column is empty.
    for (std::size_t i = 0; i < f.dropouts_ms.size(); ++i) {
        underruns += fmt::format("{}{:.1f}", i == 0 ? "" : ";", f.dropouts_ms[i]);
    }

    fmt::memory_buffer out;
    auto to = std::back_inserter(out);
    // Columns 1 to 11, time_s through process_cpu_pct.
    fmt::format_to(to, "{:.3f}\t{:.1f}\t{:.1f}\t{}\t{}\t{}\t{}\t{:.1f}\t{}\t{:.0f}\t{:.1f}", f.sound_s,
                   static_cast<double>(s.load) / 10.0, s.busiest * 100.0, p[VOICES], f.dropouts, underruns,
                   f.late_notes, s.limiting_db, retired, f.drawings_per_s, f.process_core_pct);
    // Stages 0..5 (voices through room) as core shares. The limiter share follows before stages 6
    // and 7, as in the column names.
    for (std::size_t i = 0; i < 6; ++i) fmt::format_to(to, "\t{:.2f}", share(p[i]));
    fmt::format_to(to, "\t{:.2f}\t{:.2f}\t{:.2f}", share(s.limiter_ns), share(p[6]), share(p[7]));
    // The tails are joined by "," without a blank to keep the column compact.
    fmt::format_to(to, "\t{}\t{}\t{}\t{}\t{}\t{}", p[PARTIALS], p[SYMPATHETIC], tails_text(s.parts, ","),
                   s.busiest_frames, b[SEGMENTS], b[NOTES_STARTED]);
    // Busiest-piece stages 0..6 give busiest_voices_ms through busiest_note_starts_ms.
    for (std::size_t i = 0; i < 7; ++i) fmt::format_to(to, "\t{:.3f}", ms_of(b[i]));
    // Stage 7 (helpers) has no busiest column, so 8..10 follow; all the writes together make the
    // 36 columns.
    for (std::size_t i = 8; i < STAGES; ++i) fmt::format_to(to, "\t{:.3f}", ms_of(b[i]));
    out.push_back('\n');
    return fmt::to_string(out);
}

std::string log_header() {
    std::string header;
    for (const std::string_view name : LOG_COLUMN_NAMES) {
        if (!header.empty()) header += '\t';
        header += name;
    }
    header += '\n';
    return header;
}

Figures Diagnostics::figures_of(const Period& period, const Moment& moment) const {
    // A clock that has not passed `since` counts as 0, and the 1 ms floor keeps every rate below
    // from dividing by zero; 120 frames over 2 s gives 60 drawings a second.
    const double elapsed_s =
        std::max(moment.now > since ? std::chrono::duration<double>(moment.now - since).count() : 0.0, 0.001);
    Figures f;
    f.snapshot = period.snapshot;
    // For example, 96,000 device frames at 48,000 Hz is 2.0 s.
    f.sound_s = static_cast<double>(moment.device_frames) / moment.rate_hz;
    f.dropouts_ms.reserve(period.dropout_frames.size());
    for (const std::uint64_t frame : period.dropout_frames) {
        // A dropout at frame 24,000 at 48,000 Hz is at 500 ms.
        f.dropouts_ms.push_back(static_cast<double>(frame) / moment.rate_hz * 1000.0);
    }
    // The frame counter only grows; a smaller value would be a new count, read as no drawing.
    const std::uint64_t drawn = moment.frames >= frames_then ? moment.frames - frames_then : 0;
    f.drawings_per_s = static_cast<double>(drawn) / elapsed_s;
    // 0.3 s of processor time over a 1.0 s interval gives 30% of a core.
    f.process_core_pct = (moment.cpu_s - cpu_seconds) / elapsed_s * 100.0;
    f.dropouts = moment.dropouts;
    f.late_notes = moment.late_notes;
    f.layers_on = moment.layers_on;
    return f;
}

void Diagnostics::add(const Period& period, const Moment& moment, std::string_view edition) {
    const Figures figures = figures_of(period, moment);
    std::string line = stats_line(figures, edition);
    // The interval moves on only after `figures_of` has used the old values; moving it first would
    // leave an elapsed time of nearly zero.
    since = moment.now;
    cpu_seconds = moment.cpu_s;
    frames_then = moment.frames;
    if (log) append_to(*log, log_row(figures), false);
    history.push_back(std::move(line));
    while (history.size() > HISTORY_LINES) history.pop_front();
}

StatsSwitches stats_switches(const char* stats_log, const char* measure) {
    StatsSwitches switches;
    if (stats_log != nullptr && *stats_log != '\0') {
        switches.log = std::filesystem::path(stats_log);
        switches.measure = true;
    } else {
        // Only exactly "1" switches measuring on; "true" or "yes" leave it off.
        switches.measure = measure != nullptr && std::string_view(measure) == "1";
    }
    return switches;
}

// `only_if_empty` keeps a restart that appends to an existing log from writing the header again.
void start_log(const std::filesystem::path& log) { append_to(log, log_header(), true); }

}  // namespace tarnvik::live
