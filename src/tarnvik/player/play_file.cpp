/*
 * Starts a Feeder thread that plays a parsed performance into a player's event channel, and works
 * out the frame on which the last event sounds. The Player overload packs the player's event
 * sender, clock and lead into a FileFeed.
 */
#include "tarnvik/player/play_file.hpp"

#include <cmath>

#include "tarnvik/player/player.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {

FilePlayback play_file(FileFeed f, tarnvik_core::midi::Performance performance) {
    // This must be read before the events are moved into the feeder below. The last event's time
    // is the song's length, and 0 for an empty file.
    const double last_s = performance.events.empty() ? 0.0 : performance.events.back().at;
    const double rate = f.clock->rate;
    FilePlayback play;
    play.feeder_ = Feeder::start({.name = "the file play",
                                  .song = std::move(performance.events),
                                  .length_s = last_s,
                                  .events = std::move(f.events),
                                  .clock = f.clock,
                                  .rate = rate,
                                  .lead_frames = f.lead,
                                  .at_end = Feeder::AtTheEnd::Finish,
                                  .loop = nullptr,
                                  .commands = {},
                                  .touch = nullptr,
                                  .route = nullptr,
                                  .from_thread_start = false});
    // The start frame is where the feeder put the song's time 0.
    const auto start = static_cast<std::uint64_t>(play.feeder_.state().origin.load(std::memory_order_acquire));
    // For example, a last event at 2.5 s and 48000 frames per second gives floor(120000.0) =
    // 120000 frames.
    const auto last = tarnvik_core::numbers::saturate<std::uint64_t>(std::floor(last_s * rate));
    // The sum saturates at UINT64_MAX instead of wrapping.
    play.end_frame_ = start > UINT64_MAX - last ? UINT64_MAX : start + last;
    return play;
}

FilePlayback play_file(const Player& player, tarnvik_core::midi::Performance performance) {
    // The player's sender is copied, so the file play holds its own handle on the event channel.
    return play_file(FileFeed{player.events, player.clock, player.lead}, std::move(performance));
}

}  // namespace tarnvik::player
