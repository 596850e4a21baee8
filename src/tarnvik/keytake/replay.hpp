#pragma once
// Replaying a keyboard take while the player plays along: a feeder sends the
// take's events stamped at their frames (start + round(rate × time)), about a
// lead ahead, once or pass after pass while the loop flag is set.
//
//   each event ─► thru port? notes and pedals go out of it (the instrument stays silent for them)
//              └► otherwise (no port, or bends and controllers) ─► the player's event channel
//   stop or the end ─► note-offs for held keys, pedals up, at one frame ─► done
//
// The thread takes the thru holder's lock once per event, never while waiting.
#include <atomic>
#include <cstdint>
#include <memory>

#include "tarnvik/keytake/take.hpp"
#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/feeder.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/thru.hpp"

namespace tarnvik::keytake {

// A running replay, owned by the live state. Releasing it stops the thread
// and waits for it: it ends at its next wait (2 ms at most), after its note-offs.
class Playing {
public:
    explicit Playing(player::Feeder feeder) : feeder_(std::move(feeder)) {}
    Playing(Playing&&) noexcept = default;
    Playing& operator=(Playing&&) noexcept = default;

    void ask_stop() noexcept { feeder_.stop(); }
    // The thread has sent its last note-offs and ended.
    bool done() const noexcept { return feeder_.done(); }
    // The thread has begun: the take's time 0 lies a lead after the clock it found.
    bool running() const noexcept { return feeder_.running(); }

private:
    player::Feeder feeder_;
};

struct Replay {
    std::shared_ptr<const Take> take;
    player::Sender<player::TimedEvent> events;
    std::shared_ptr<player::ThruPort> thru;
    std::shared_ptr<player::Clock> clock;
    std::uint64_t lead_frames = 0;
    std::shared_ptr<std::atomic<std::uint8_t>> channel;  // the keyboard's channel, read for every event
    std::shared_ptr<std::atomic<bool>> loop;             // read at the end of every pass
};

// Starts the replay thread.
Playing play(Replay replay);

}  // namespace tarnvik::keytake
