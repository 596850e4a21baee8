#pragma once
// The file transport: plays a loaded MIDI file into the player. A small thread
// walks the file's events in time order and sends each one on the player's
// event channel about `lead` frames before it is due, stamped with the exact
// frame of the player's clock at which it must sound.
//
//   file time t ─► frame origin + round(t × rate) ─► TimedEvent (sent when now + lead reaches it)
//   jump to s  ─► Cmd::Panic, 30 ms, origin = now + lead − s, pedals held at s, events from s on
//
// `origin` (the frame at which the file's time 0 sounds) is signed: a jump to a
// file position later than the player's clock has read so far puts time 0
// before the clock's frame 0, and every event still keeps its place. Frames are
// clamped to 0 only where a `TimedEvent` is made.
//
// `Transport` is a handle: clones share the position, the jump and the flags.
// The thread stops when asked (`stop`) and is joined when the last handle goes.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::player {

inline constexpr std::uint64_t NO_FRAME = std::numeric_limits<std::uint64_t>::max();

// What the transport handle and its thread share; every field is read without a lock.
struct TransportState {
    std::atomic<std::int64_t> origin{0};           // player frame of the file's time 0; thread writes
    std::atomic<std::uint64_t> seek_to{NO_FRAME};  // file frame to jump to; handles set, thread clears
    std::atomic<std::int64_t> least{0};            // file frame the position never falls below; thread writes
    std::atomic<bool> to_player{true};             // events reach the player; the live state writes
    std::atomic<bool> stopping{false};             // the thread ends; `stop` writes
    std::atomic<bool> ended{false};                // every event sent and passed, or the thread gone
    std::atomic<std::uint64_t> stopped_at{NO_FRAME};  // file frame the position is frozen at; `stop` writes
    std::shared_ptr<Clock> clock;
    double rate = 48000.0;
};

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
    void seek(double seconds) noexcept;
    // Freezes the position (only the first time) and ends the thread.
    void stop() noexcept;
    // Seconds into the file, within [0, length].
    double position() const noexcept;
    Transport clone() const { return *this; }

    bool ended() const noexcept { return state_->ended.load(std::memory_order_acquire); }
    void set_to_player(bool on) noexcept { state_->to_player.store(on, std::memory_order_release); }
    double length() const noexcept { return length_s_; }
    bool started() const noexcept { return started_; }
    const TransportState& state() const noexcept { return *state_; }

private:
    // Owns the thread: the last handle to go stops it and waits for it.
    struct Runner {
        std::shared_ptr<TransportState> state;
        std::thread thread;
        ~Runner();
    };

    std::shared_ptr<TransportState> state_;
    std::shared_ptr<Runner> runner_;
    double length_s_ = 0.0;
    bool started_ = false;
};

}  // namespace tarnvik::player
