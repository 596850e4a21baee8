#pragma once
// A MIDI file played into the real-time player as if its notes arrived live:
// a feeder sends each event on the player's event channel a lead ahead of the
// frame it is stamped with, so the render thread has it before it renders
// that frame.
//
//   start frame = clock now + lead ─► per event: stamp = start + round(time × rate)
//   wait (2 ms sleeps) until clock now + lead ≥ stamp and the channel holds
//   fewer than FEEDER_MOST_WAITING waiting events ─► send (stamp, channel, kind)
//
// Stamps and waits use the player's lead, the distance its render thread
// keeps ahead of the output (raised above the render-ahead for a device with
// a long period), so no event arrives after its frame was rendered.
#include <cstdint>
#include <memory>

#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/feeder.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik_core/midi.hpp"

namespace tarnvik::player {

class Player;

// What the file play needs of a player.
struct FileFeed {
    Sender<TimedEvent> events;
    std::shared_ptr<const Clock> clock;
    std::uint64_t lead = 0;
};

// The running file play. Dropping it stops its thread and waits for it, so it
// never outlives what it feeds.
class FilePlayback {
public:
    FilePlayback(FilePlayback&&) noexcept = default;
    FilePlayback& operator=(FilePlayback&&) = delete;

    // The frame at which the file's last event sounds (the start frame for an empty file).
    std::uint64_t end_frame() const noexcept { return end_frame_; }
    // Ends the thread at its next wait.
    void stop() noexcept { feeder_.stop(); }
    // The thread has ended and let go of the player's channel.
    bool done() const noexcept { return feeder_.done(); }

private:
    friend FilePlayback play_file(FileFeed, tarnvik_core::midi::Performance);
    FilePlayback() = default;
    std::uint64_t end_frame_ = 0;
    Feeder feeder_;
};

// Starts playing `performance` now: its time 0 falls on the clock's frame now
// plus the lead. The thread ends after the last event, when stopped or when
// the player's event channel is gone.
FilePlayback play_file(FileFeed feed, tarnvik_core::midi::Performance performance);
FilePlayback play_file(const Player& player, tarnvik_core::midi::Performance performance);

}  // namespace tarnvik::player
