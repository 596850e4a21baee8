#pragma once
// The file transport: plays a loaded MIDI file into the player. A feeder
// walks the file's events in time order and sends each one on the player's
// event channel about `lead` frames before it is due, stamped with the exact
// frame of the player's clock at which it must sound, each note-on shaped by
// the player's touch table.
//
//   file time t ─► frame origin + round(t × rate) ─► TimedEvent (sent when now + lead reaches it)
//   jump to s  ─► Cmd::Panic, 30 ms, origin = now + lead − s, pedals held at s, events from s on
//   the file's end ─► `ended` once the clock reaches it; a jump plays on from its target
//
// `Transport` is a handle: clones share the position, the jump and the flags.
// The thread stops when asked (`stop`) and is joined when the last handle goes.
#include <cstdint>
#include <memory>
#include <vector>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/feeder.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::player {

// What the transport's handles and its thread share (the feeder's state).
using TransportState = FeedState;

class Transport {
public:
    struct Start {
        Sender<Cmd> commands;
        Sender<TimedEvent> events;
        std::vector<tarnvik_core::midi::Event> song;  // in time order
        double rate = 48000.0;
        std::shared_ptr<Clock> clock;
        // The player's touch table: shapes note-ons when its `all` is set.
        std::shared_ptr<touch::TouchTable> touch;
        std::uint64_t lead_frames = 0;
    };

    // A playing transport: the file's time 0 sounds at now + lead.
    static Transport start(Start start);
    // A transport without a thread, for a file loaded but not playing: stopped at 0.
    static Transport stopped(std::shared_ptr<Clock> clock, double rate, double length_s);

    // Jumps to `seconds` (clamped into the file); the thread carries it out. A
    // stopped transport ignores it.
    void seek(double seconds) noexcept { feeder_.seek(seconds); }
    // Freezes the position (only the first time) and ends the thread.
    void stop() noexcept { feeder_.stop(); }
    // Seconds into the file, within [0, length].
    double position() const noexcept { return feeder_.position(); }
    Transport clone() const { return *this; }

    bool ended() const noexcept { return feeder_.ended(); }
    void set_to_player(bool on) noexcept { feeder_.set_to_player(on); }
    double length() const noexcept { return feeder_.length(); }
    bool started() const noexcept { return started_; }
    const TransportState& state() const noexcept { return feeder_.state(); }

private:
    Feeder feeder_;
    bool started_ = false;
};

}  // namespace tarnvik::player
