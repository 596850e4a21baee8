#pragma once
// The feeder of timed events: a thread of its own walks a song's events in
// time order and hands each to the player a lead ahead of the frame it is
// stamped with, so the render thread has it before it renders that frame. The
// file play, the file transport and the take replay are feeders.
//
//   song time t ─► frame origin + round(t × rate) ─► due once clock now + lead reaches it
//                  and fewer than FEEDER_MOST_WAITING events wait in the player's channel
//              ─► touch hook (note-ons shaped while the curve applies to all notes) ─► route
//   the song's end ─► Finish: the pass's end due ─► another pass (origin + length) while `loop`, else the end
//                  └► Stay: `ended` once the clock reaches the end; the thread waits for a jump or a stop
//   jump to s ─► Cmd::Panic, 30 ms, origin = now + lead − s, pedals held at s, events from s on
//   the end or a stop ─► route's finish a lead from now ─► `done`
//
// `origin` (the frame at which the song's time 0 sounds) is signed: a jump to
// a song position later than the player's clock has read so far puts time 0
// before the clock's frame 0, and every event still keeps its place. Frames
// are clamped to 0 only where a `TimedEvent` is made.
//
// `Feeder` is a handle: copies share the position, the jump and the flags. The
// thread stops when asked (`stop`) and is joined when the last handle goes.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/touch.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::player {

inline constexpr std::uint64_t NO_FRAME = std::numeric_limits<std::uint64_t>::max();

// What a feeder's handles and its thread share; every field is read without a lock.
struct FeedState {
    std::atomic<std::int64_t> origin{0};           // player frame of the song's time 0; thread writes
    std::atomic<std::uint64_t> seek_to{NO_FRAME};  // song frame to jump to; handles set, thread clears
    std::atomic<std::int64_t> least{0};            // song frame the position never falls below; thread writes
    std::atomic<bool> to_player{true};             // events reach the player; the owner writes
    std::atomic<bool> running{false};              // the thread has begun (and taken its time 0); thread writes
    std::atomic<bool> stopping{false};             // the thread ends; `stop` writes
    std::atomic<bool> ended{false};                // the song has passed, or the thread is gone
    std::atomic<bool> done{false};                 // the thread has finished; it writes last
    std::atomic<std::uint64_t> stopped_at{NO_FRAME};  // song frame the position is frozen at; `stop` writes
    std::shared_ptr<const Clock> clock;
    double rate = 48000.0;
};

// Where a feeder hands its due events when they do not go straight into the
// player's event channel (the take replay sends notes out of a thru port).
// Called on the feeder's thread only.
class Route {
public:
    virtual ~Route() = default;
    // One due event; false when whoever takes it is gone, which ends the feed.
    virtual bool deliver(const TimedEvent& event) = 0;
    // The feed ends (at the song's end or stopped); `frame` lies a lead from now.
    virtual void finish(std::uint64_t frame) = 0;
};

class Feeder {
public:
    enum class AtTheEnd {
        Finish,  // the feed ends once the pass's end is due, unless `loop` asks for another pass
        Stay,    // the feed marks the end once the clock reaches it and waits for a jump or a stop
    };

    struct Start {
        const char* name = "a feeder";                 // the thread's name in a failure line
        std::vector<tarnvik_core::midi::Event> song;  // in time order
        double length_s = 0.0;                         // where the song ends: a pass's length
        Sender<TimedEvent> events;                     // the player's event channel
        std::shared_ptr<const Clock> clock;
        double rate = 48000.0;  // the clock's
        std::uint64_t lead_frames = 0;
        AtTheEnd at_end = AtTheEnd::Finish;
        std::shared_ptr<const std::atomic<bool>> loop;  // read at the end of every pass; none: one pass
        Sender<Cmd> commands;                           // the panic before a jump
        // The touch hook: shapes note-ons while the table's `all` is set; none: as they are.
        std::shared_ptr<touch::TouchTable> touch;
        std::unique_ptr<Route> route;  // none: the player's event channel
        // Time 0 a lead from when the thread first runs rather than from the
        // start (the take replay's: a thread slow to start never makes its first notes late).
        bool from_thread_start = false;
    };

    // A feeding thread: the song's time 0 sounds at the clock's now + lead.
    static Feeder start(Start start);
    // A feeder without a thread, for a song loaded but not playing: stopped at 0.
    static Feeder stopped(std::shared_ptr<const Clock> clock, double rate, double length_s);

    Feeder() = default;

    // Jumps to `seconds` (clamped into the song); the thread carries it out. A
    // stopped feeder ignores it.
    void seek(double seconds) noexcept;
    // Freezes the position (only the first time) and ends the thread.
    void stop() noexcept;
    // Seconds into the song, within [0, length].
    double position() const noexcept;

    bool ended() const noexcept { return state_->ended.load(std::memory_order_acquire); }
    bool done() const noexcept { return state_->done.load(std::memory_order_acquire); }
    bool running() const noexcept { return state_->running.load(std::memory_order_acquire); }
    void set_to_player(bool on) noexcept { state_->to_player.store(on, std::memory_order_release); }
    double length() const noexcept { return length_s_; }
    const FeedState& state() const noexcept { return *state_; }

private:
    // Owns the thread: the last handle to go stops it and waits for it.
    struct Runner {
        std::shared_ptr<FeedState> state;
        std::thread thread;
        ~Runner();
    };

    std::shared_ptr<FeedState> state_;
    std::shared_ptr<Runner> runner_;
    double length_s_ = 0.0;
};

}  // namespace tarnvik::player
