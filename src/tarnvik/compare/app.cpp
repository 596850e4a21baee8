/*
 * Turns the listener's keys and clicks into changes of the compare player's state and into
 * requests on the shared clip controls, and maps playback to time for the display and the MIDI
 * sender. The audio engine is steered only by stores into control's atomics: version, paused,
 * origin and seek. position reads back the engine's published frame and takes off how far the
 * player has rendered ahead of its clock. start_midi gives a sender thread a closure that repeats
 * that same correction, so MIDI follows what is heard; handle passes each terminal event to the
 * key or mouse path.
 */
#include "tarnvik/compare/app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "tarnvik/base/text.hpp"
#include "tarnvik/base/time_text.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/midiout/sink.hpp"
#include "tarnvik/midiout/song.hpp"
#include "tarnvik/platform/claim.hpp"

namespace tarnvik::compare {
namespace fs = std::filesystem;
using platform::terminal::Button;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::MouseEvent;
using platform::terminal::MouseKind;

namespace {
constexpr double JUMP_S = 5.0;
}  // namespace

std::uint64_t loop_frame(std::uint64_t rendered, std::uint64_t now, std::uint64_t position, std::size_t length,
                         std::size_t tail) noexcept {
    // A clock at or past rendered counts as no lead, so the subtraction never wraps.
    const std::uint64_t ahead = rendered > now ? rendered - now : 0;
    const std::uint64_t period = std::max<std::uint64_t>(std::uint64_t{length} + tail, 1);
    // position − ahead, taken modulo the period without leaving the unsigned numbers.
    const std::uint64_t back = ahead % period;
    const std::uint64_t at = position % period;
    // E.g. length 1000, tail 200, position 100, ahead 300: period 1200, at 100 is below back 300,
    // so the frame is 100 + 1200 − 300 = 1000, in the tail.
    return at >= back ? at - back : at + period - back;
}

midiout::SongAt midi_at(std::size_t version, std::size_t midi_version, bool paused, std::uint64_t frame,
                        std::size_t length, double rate) noexcept {
    // The negated comparison also refuses a NaN rate; a frame in the tail stops the MIDI while the
    // audio is silent there.
    if (version != midi_version || paused || frame >= length || !(rate > 0.0)) return {false, 0.0};
    return {true, static_cast<double>(frame) / rate};
}

std::string frames_time(std::uint64_t frames, double rate) {
    return base::mmss(rate > 0.0 ? static_cast<double>(frames) / rate : 0.0);
}

std::uint64_t App::position() const {
    const std::uint64_t at = control.position->load();
    const std::uint64_t rendered = player ? player->stats->rendered.load() : 0;
    const std::uint64_t now = player ? player->clock->now() : 0;
    // Capped at length, so a frame in the tail shows as the end.
    return std::min<std::uint64_t>(control.length, loop_frame(rendered, now, at, control.length, control.tail));
}

void App::jump(double seconds) {
    const double last = static_cast<double>(control.length > 0 ? control.length - 1 : 0);
    // Clamped to the piece: 5 s back from frame 100000 at 48000 Hz lands at 0, not before it.
    const double target = std::clamp(seconds * rate + static_cast<double>(position()), 0.0, last);
    control.seek->store(static_cast<std::uint64_t>(target));
}

void App::select(std::size_t index) {
    if (index >= current().versions.size()) return;
    version = index;
    control.version->store(index);
}

void App::play_from_origin() {
    control.paused->store(false);
    // A seek to the origin, capped to the last frame, or to frame 0 when there is no origin.
    const std::uint64_t last = control.length > 0 ? control.length - 1 : 0;
    const auto at = origin();
    control.seek->store(at ? std::min(*at, last) : 0);
}

void App::origin_here() {
    // An empty piece has no frame for an origin, so the origin is cleared instead.
    if (control.length == 0) {
        control.origin->store(clips::NONE);
        return;
    }
    const std::uint64_t frame = std::min<std::uint64_t>(control.length - 1, position());
    control.origin->store(frame);
    // The seek makes the new origin heard now, not only at the next switch.
    control.seek->store(frame);
}

void App::origin_at_column(std::uint16_t column) {
    if (control.length == 0) {
        control.origin->store(clips::NONE);
        return;
    }
    const Rect line = timeline.value_or(Rect{});
    const double offset = column > line.column ? column - line.column : 0;
    // The column's share of the timeline, with the width taken as at least 2 so the divisor is
    // never 0, and a column past the end counting as 1. E.g. timeline at column 2, width 61, click
    // at 32: offset 30, f 0.5, and with length 48001 the frame is 24000.
    const double f = std::min(offset / static_cast<double>(std::max<std::uint16_t>(line.width, 2) - 1), 1.0);
    const std::uint64_t last = control.length - 1;
    const std::uint64_t frame = std::min(last, static_cast<std::uint64_t>(static_cast<double>(last) * f));
    control.origin->store(frame);
    control.seek->store(frame);
}

void App::hold_marks_folders() {
    marks_folders.clear();
    for (const Set& set : pieces) {
        // A piece without versions, or whose file has no folder part, uses the working folder.
        const fs::path folder = set.versions.empty() ? fs::path() : set.versions.front().file.parent_path();
        // One entry per piece in order, so marks_folders[piece] is that piece's folder or the
        // error from opening it.
        marks_folders.push_back(platform::HeldFolder::open(folder.empty() ? fs::path(".") : folder));
    }
}

void App::mark() {
    const auto at = origin();
    // The origin's time when set, else the heard time.
    const std::string when = frames_time(at ? *at : position(), rate);
    const Set& set = current();
    const std::string& heard = version < set.versions.size() ? set.versions[version].name : std::string();
    // Names are drawn escaped, so a line stays one line whatever a file is called.
    const std::string line = fmt::format("{}  at {}  (heard: {})\n", base::printable(set.name), when, base::printable(heard));
    // Held again whenever the count no longer matches the pieces, so the index below stays in
    // range.
    if (marks_folders.size() != pieces.size()) hold_marks_folders();
    const auto& folder = marks_folders[piece];
    // The folder may come from someone else (an archive keeps links and FIFOs):
    // a mark goes only into a regular file of that name, never through it.
    auto added = folder ? platform::append(*folder, "compare_marks.txt", line, {.regular_only = true})
                        : std::expected<void, int>(std::unexpected(folder.error()));
    if (!added) {
        status = fmt::format("could not write the mark: {}", std::strerror(added.error()));
        return;
    }
    // The status shows the line without its newline.
    status = "marked: " + line.substr(0, line.size() - 1);
}

void App::start_midi() {
    // The old sender is dropped even when no new one starts, so a piece without MIDI, or a run
    // without a port, sends nothing.
    midi_out.reset();  // the sender silences its notes as it goes
    const Set& set = current();
    if (!set.midi || !midi_port) return;
    auto song = midiout::Song::load(*set.midi);
    if (!song) {
        status = "no MIDI out: " + song.error();
        return;
    }
    auto port = midiout::connect(*midi_port);
    if (!port) {
        status = "no MIDI out: " + port.error();
        return;
    }
    // The closure runs on the sender's thread and reads nothing of the App: it holds a copy of
    // control, whose atomics are shared, and the clock and stats pointers. The last version is the
    // MIDI one.
    auto source = [control = control, clock = player ? player->clock : nullptr, stats = player ? player->stats : nullptr,
                   rate = rate, midi_version = set.versions.size() - 1] {
        const std::uint64_t rendered = stats ? stats->rendered.load() : 0;
        const std::uint64_t now = clock ? clock->now() : 0;
        const std::uint64_t frame = loop_frame(rendered, now, control.position->load(), control.length, control.tail);
        return midi_at(control.version->load(), midi_version, control.paused->load(), frame, control.length, rate);
    };
    midi_out.emplace(midiout::Sender::start(std::make_unique<midiout::PortSink>(std::move(port->first)),
                                            std::move(*song), std::move(source)),
                     port->second);
}

namespace {

void app_key(App& app, const KeyEvent& key) {
    const std::size_t versions = app.current().versions.size();
    const std::size_t pieces = app.pieces.size();
    const auto to_piece = [&app](std::size_t next) {
        if (next != app.piece) app.switch_to = next;
    };
    switch (key.key) {
        case Key::Enter: app.play_from_origin(); return;
        case Key::Left:
        case Key::ShiftTab:
            // Left and Right wrap around: from version 0 of 3, Left selects version 2.
            if (versions > 0) app.select((app.version + versions - 1) % versions);
            return;
        case Key::Right:
        case Key::Tab:
            if (versions > 0) app.select((app.version + 1) % versions);
            return;
        case Key::Up:
        // A piece is only requested here; the loop loads it after its next draw.
        case Key::PageUp: to_piece((app.piece + pieces - 1) % pieces); return;
        case Key::Down:
        case Key::PageDown: to_piece((app.piece + 1) % pieces); return;
        case Key::Home: app.control.seek->store(0); return;
        case Key::Esc: app.quit = true; return;
        // Space flips the flag the engine reads at its next block.
        case Key::Space: app.control.paused->store(!app.paused()); return;
        case Key::Char: break;
    }
    switch (key.ch) {
        case 'r': app.play_from_origin(); return;
        case 'q': app.quit = true; return;
        case ',': app.jump(-JUMP_S); return;
        case '.': app.jump(JUMP_S); return;
        case '0':
            // 0 picks the last version, the MIDI one, only when the piece has MIDI.
            if (app.current().midi && versions > 0) app.select(versions - 1);
            return;
        case 'c': app.control.origin->store(clips::NONE); return;
        case 'm': app.mark(); return;
        case 'o': app.origin_here(); return;
        default:
            // Key 1 selects index 0; select ignores a digit past the piece's versions.
            if (key.ch >= '1' && key.ch <= '9') app.select(static_cast<std::size_t>(key.ch - '1'));
            return;
    }
}

void app_mouse(App& app, const MouseEvent& mouse) {
    // Any release ends a drag, whatever the button.
    if (mouse.kind == MouseKind::Release) {
        app.dragging = false;
        return;
    }
    if (mouse.button != Button::Left) return;
    if (mouse.kind == MouseKind::Press) {
        // A press on the timeline starts a drag, unpauses and plays from the clicked spot.
        if (app.timeline && app.timeline->contains(mouse.column, mouse.row)) {
            app.dragging = true;
            app.control.paused->store(false);
            app.origin_at_column(mouse.column);
            return;
        }
        // hits are the rectangles of the last drawn frame; the first one that contains the point
        // decides.
        for (const auto& [rect, hit] : app.hits) {
            if (!rect.contains(mouse.column, mouse.row)) continue;
            if (hit.kind == Hit::Kind::Version) app.select(hit.index);
            else if (hit.index < app.pieces.size() && hit.index != app.piece) app.switch_to = hit.index;
            return;
        }
        return;
    }
    // A drag moves the origin only while a drag begun on the timeline is on.
    if (mouse.kind == MouseKind::Drag && app.dragging && app.timeline) {
        app.control.paused->store(false);
        app.origin_at_column(mouse.column);
    }
}

}  // namespace

void handle(App& app, const platform::terminal::Event& event) {
    // Any event that is not a key is handled as a mouse event.
    if (const auto* key = std::get_if<KeyEvent>(&event)) app_key(app, *key);
    else app_mouse(app, std::get<MouseEvent>(event));
}

}  // namespace tarnvik::compare
