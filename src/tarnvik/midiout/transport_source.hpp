#pragma once
// Where the follower reads a file transport: the song plays while MIDI out is
// on, no jump is pending, the transport neither stops nor has ended, and its
// clock has reached the jump target; the position is what the player is
// sounding now (the clock without the lead), counted from the signed origin,
// so a jump beyond the frames played so far still reads right.
#include <atomic>
#include <functional>
#include <memory>

#include "tarnvik/midiout/sender.hpp"
#include "tarnvik/player/transport.hpp"

namespace tarnvik::midiout {

SongAt song_at(const player::Transport& transport, bool midi_out_on) noexcept;

// A position source for `Sender::start` over `transport` and the live state's MIDI-out flag.
std::function<SongAt()> following(player::Transport transport, std::shared_ptr<const std::atomic<bool>> midi_out_on);

}  // namespace tarnvik::midiout
