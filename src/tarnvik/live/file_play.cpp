// The loaded MIDI file: loading it (read within the MIDI bound, parsed,
// summarised for the screen and MIDI out), playing, stopping, the start point
// and the ±5 s jumps, and the follower MIDI out plays it on. Everything here
// runs on the window thread; the transport's thread plays the file.
//
// Sections: [section] activity · [section] the loaded file · [section] MIDI out's hold on the file ·
// [section] the tick's stage
#include "tarnvik/live/file_play.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "tarnvik/live/file_side.hpp"
#include "tarnvik/midiout/sink.hpp"
#include "tarnvik/midiout/transport_source.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {
namespace {

using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;
using tarnvik_core::numbers::clamp_number;

constexpr double SHORTEST_FILE_S = 0.001;  // the activity's length of a file without events

// Maps a time to a bin in proportion to the file's length, so a time a quarter of the way through
// lands a quarter of the way through the bins. Times at or before 0, and NaN, go to bin 0; times
// at or past the end go to the last bin.
std::size_t bin_of(double t, double duration_s) {
    const double at = static_cast<double>(ACTIVITY_BINS) * t / duration_s;
    if (!(at > 0.0)) return 0;
    return std::min(static_cast<std::size_t>(std::min(at, 1e9)), ACTIVITY_BINS - 1);
}

// A song has notes when any message's status nibble is note-on (0x9n on any channel); note-offs or
// controllers alone do not count.
bool has_notes(const midiout::Song& song) {
    return std::ranges::any_of(song.messages, [](const midiout::Timed& m) { return (m.bytes[0] & 0xF0) == 0x90; });
}

}  // namespace

// [section] activity

Activity activity_of(std::span<const Event> events) {
    // Each key is Idle, Held while it is down, or Released while only the sustain pedal keeps it
    // sounding.
    enum class State : std::uint8_t { Idle, Held, Released };
    struct Key {
        double start = 0.0;
        float weight = 0.0f;
        State state = State::Idle;
    };
    // A file with no events, or with every event at time 0, is given a 1 ms length so the bin
    // calculation never divides by zero.
    const double duration_s = std::max(events.empty() ? 0.0 : events.back().at, SHORTEST_FILE_S);
    Activity bins{};
    std::array<Key, 128> keys{};
    bool pedal_down = false;
    // Adds the key's weight to every bin from its start up to t, inclusive; a t earlier than the
    // start still fills the start's bin.
    const auto add_up_to = [&](Key& key, double t) {
        const std::size_t last = bin_of(std::max(key.start, t), duration_s);
        for (std::size_t b = bin_of(key.start, duration_s); b <= last; ++b) bins[b] += key.weight;
    };
    for (const Event& e : events) {
        if (const auto* on = e.kind.get_if<EventKind::NoteOn>()) {
            // The key number is masked to 0..127 so that it always indexes the 128-entry table.
            Key& key = keys[on->key & 0x7F];
            // A repeated note-on first closes the sounding note at this time, then starts a new
            // one.
            if (key.state != State::Idle) add_up_to(key, e.at);
            // The weight is velocity squared, so velocity 100 counts 10000 and velocity 50 counts
            // a quarter of that.
            key = Key{e.at, static_cast<float>(on->velocity) * static_cast<float>(on->velocity), State::Held};
        } else if (const auto* off = e.kind.get_if<EventKind::NoteOff>()) {
            Key& key = keys[off->key & 0x7F];
            // With the pedal down, a released key keeps sounding until the pedal lifts.
            if (pedal_down) {
                if (key.state == State::Held) key.state = State::Released;
            } else {
                if (key.state != State::Idle) add_up_to(key, e.at);
                key.state = State::Idle;
            }
        } else if (const auto* sustain = e.kind.get_if<EventKind::Sustain>()) {
            // Any sustain event sets the pedal down; only a value below 64 lifts it, which closes
            // every key the pedal was holding.
            pedal_down = true;
            if (sustain->value < 64) {
                for (Key& key : keys) {
                    if (key.state != State::Released) continue;
                    add_up_to(key, e.at);
                    key.state = State::Idle;
                }
                pedal_down = false;
            }
        }
    }
    // Keys still sounding at the end are counted up to the file's length.
    for (Key& key : keys) {
        if (key.state != State::Idle) add_up_to(key, duration_s);
    }
    return bins;
}

// A transport that has finished and one that is stopping both count as not playing.
bool FilePlay::playing() const noexcept {
    const player::TransportState& s = transport.state();
    return !s.ended.load(std::memory_order_acquire) && !s.stopping.load(std::memory_order_acquire);
}

std::string file_name(const std::filesystem::path& path) { return path.filename().string(); }

std::string cannot_play(const std::filesystem::path& path, std::string_view reason) {
    return fmt::format("{} can't be played: {}.", file_name(path), without_full_stops(reason));
}

// [section] the loaded file

void FileSide::load_file(const std::filesystem::path& path, bool play) {
    // Any loaded file is stopped and dropped first, so a failed load leaves nothing loaded.
    stop_file();
    // Regular files only, opened without blocking: a FIFO or a device named
    // here would stall the window thread or fill its memory.
    auto bytes = tarnvik_core::audio::read_whole(path, tarnvik_core::audio::MOST_MIDI_BYTES);
    // A read error takes the same path as a parse error, so both reach the status line through
    // `cannot_play`.
    auto parsed = bytes ? tarnvik_core::midi::parse(*bytes)
                        : std::expected<tarnvik_core::midi::Performance, std::string>(std::unexpect, bytes.error());
    if (!parsed) {
        ctx_.report.set(cannot_play(path, parsed.error()));
        return;
    }
    std::vector<Event>& events = parsed->events;
    const player::Player& player = *ctx_.output.player;
    // The length is the last event's time, or 0 without events; it is read before the events may
    // be moved into the transport.
    const double length_s = events.empty() ? 0.0 : events.back().at;
    midiout::Song song = midiout::Song::from_events(events);
    FilePlay loaded{.origin = std::nullopt,
                    .path = path,
                    .activity = activity_of(events),
                    .song = has_notes(song) ? std::optional(std::move(song)) : std::nullopt,
                    .midi_out = std::nullopt,
                    .transport = {}};
    if (play) {
        loaded.transport = player::Transport::start({.commands = player.cmd,
                                                     .events = player.events,
                                                     .song = std::move(events),
                                                     .rate = player.clock->rate,
                                                     .clock = player.clock,
                                                     .touch = player.touch,
                                                     .lead_frames = player.lead});
        ctx_.report.set(fmt::format("Playing {}.", file_name(path)));
    } else {
        loaded.transport = player::Transport::stopped(player.clock, player.clock->rate, length_s);
        ctx_.report.set(fmt::format("Opened {}. Click Play (or press Space) to hear it.", file_name(path)));
    }
    loaded_ = std::move(loaded);
}

void FileSide::stop_file() {
    // The file is unloaded before its transport stops, so a second call finds nothing and does
    // nothing.
    if (std::optional<FilePlay> closing = std::exchange(loaded_, std::nullopt)) {
        closing->transport.stop();
        ctx_.output.player->panic();
        // Dropping it here stops its MIDI-out follower, which silences the port.
    }
}

void FileSide::set_origin(std::optional<double> seconds) {
    if (!loaded_) return;
    if (!seconds) {
        loaded_->origin.reset();
        return;
    }
    // The start point is clamped to 0..length and the transport seeks to it at once; for example,
    // 90 s in a 60 s file becomes 60 s.
    loaded_->origin = clamp_number(*seconds, 0.0, loaded_->transport.length(), 0.0);
    loaded_->transport.seek(*loaded_->origin);
}

void FileSide::to_origin() {
    if (!loaded_ || !loaded_->origin) return;
    loaded_->transport.seek(*loaded_->origin);
}

void FileSide::jump_file(double seconds) {
    if (!loaded_) return;
    loaded_->transport.seek(loaded_->transport.position() + seconds);
}

void FileSide::stop_playing() {
    if (!loaded_) return;
    loaded_->transport.stop();
    ctx_.output.player->panic();
    ctx_.report.set("Stopped. Play starts again from the start point, or from the beginning.");
}

void FileSide::back_to_start() {
    if (!loaded_) return;
    loaded_->transport.seek(loaded_->origin.value_or(0.0));
}

void FileSide::clear_start() {
    if (loaded_) loaded_->origin.reset();
}

void FileSide::jump(int seconds) {
    if (!loaded_) return;
    // While stopped, a jump is refused and a hint is shown instead of seeking silently.
    if (!loaded_->playing()) {
        ctx_.report.set("The file is stopped. Play it, then , and . move 5 seconds back or on.");
        return;
    }
    jump_file(seconds);
}

// [section] MIDI out's hold on the file

void FileSide::drop_follower() {
    if (loaded_) loaded_->midi_out.reset();
}

// Must be called only with a file loaded that has a song; both are dereferenced without a check.
void FileSide::follow(std::unique_ptr<midiout::Sink> sink, std::string port,
                      std::shared_ptr<const std::atomic<bool>> on) {
    loaded_->midi_out.reset();  // the old follower silences its port and ends first
    // The follower reads a clone of the file's transport together with the shared `on` flag, so it
    // tracks the file's position.
    loaded_->midi_out = FileFollower{
        midiout::Sender::start(std::move(sink), *loaded_->song, midiout::following(loaded_->transport.clone(), std::move(on))),
        std::move(port)};
}

// Also needs a loaded file. Turning the port on takes the file off the player, and the transport
// then seeks to the start point or stays at its own position.
void FileSide::send_to_port(bool on) {
    loaded_->transport.set_to_player(!on);
    loaded_->transport.seek(loaded_->origin.value_or(loaded_->transport.position()));
}

void FileSide::add_view(LiveView& view) const {
    view.take.rendering = rendering();
    // The render's progress is divided by 10 for the view; for example, 455 becomes 45.5.
    if (const auto done = render_progress()) view.stats.render_percent = *done / 10.0;
    // Rendering marks the view busy even with no file loaded; the file fields below need one.
    view.pacing.busy = view.pacing.busy || rendering();
    if (!loaded_) return;
    view.top.file = file_name(loaded_->path);
    view.pacing.file_playing = loaded_->playing();
    view.file = FileView{
        .name = file_name(loaded_->path),
        .position_s = loaded_->transport.position(),
        .length_s = loaded_->transport.length(),
        .origin_s = loaded_->origin,
        .playing = loaded_->playing(),
        .activity = {loaded_->activity.begin(), loaded_->activity.end()},
    };
}

// [section] the tick's stage

// The end of a played file, told once over an empty status line. A file the
// user stopped has not finished.
void FileSide::tell_file_finished() {
    // Only a transport that was started and has ended is told, and only while the status line is
    // empty, so the message never covers another one.
    if (!loaded_ || !loaded_->transport.started() || !loaded_->transport.ended() || !ctx_.report.empty()) return;
    if (loaded_->transport.state().stopping.load(std::memory_order_acquire)) return;
    ctx_.report.set("The file has finished.");
}

}  // namespace tarnvik::live
