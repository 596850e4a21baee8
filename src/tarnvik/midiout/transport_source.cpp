/*
 * Turns a file transport's shared state into the song position the MIDI-out sender steps with.
 * `song_at` samples the clock and the atomic flags once per call. `following` wraps it in a
 * closure that owns a copy of the transport and reads the MIDI-out flag on each call.
 */
#include "tarnvik/midiout/transport_source.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnvik::midiout {

SongAt song_at(const player::Transport& transport, bool midi_out_on) noexcept {
    const player::TransportState& s = transport.state();
    // The unsigned clock reading is capped at INT64_MAX before the cast, so a huge reading cannot
    // turn negative.
    const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(s.clock->now(), INT64_MAX));
    const std::int64_t origin = s.origin.load(std::memory_order_acquire);
    // Both within ±2^63 of 0 in practice (frames of a running clock); the
    // difference saturates rather than wraps.
    std::int64_t since = 0;
    // On overflow the difference saturates toward its true sign: a positive origin overflows only
    // by going far negative, so it becomes INT64_MIN.
    if (__builtin_sub_overflow(now, origin, &since)) since = origin > 0 ? INT64_MIN : INT64_MAX;
    const bool playing = midi_out_on && s.seek_to.load(std::memory_order_acquire) == player::NO_FRAME &&
                         !s.stopping.load(std::memory_order_acquire) && !s.ended.load(std::memory_order_acquire) &&
                         since >= s.least.load(std::memory_order_acquire);
    // Frames are divided by the rate to give seconds. At 48000 frames per second, 72000 frames
    // since the origin is 1.5 s.
    return {playing, static_cast<double>(since) / s.rate};
}

std::function<SongAt()> following(player::Transport transport, std::shared_ptr<const std::atomic<bool>> midi_out_on) {
    return [transport = std::move(transport), on = std::move(midi_out_on)] {
        return song_at(transport, on->load(std::memory_order_acquire));
    };
}

}  // namespace tarnvik::midiout
