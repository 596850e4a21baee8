/*
 * Builds file transports on Feeder: start hands the song, clock, channels and touch table to a
 * running feeder that stays at the file's end, while stopped makes a feeder without a thread at
 * position 0.
 */
#include "tarnvik/player/transport.hpp"

namespace tarnvik::player {

Transport Transport::start(Start start) {
    Transport t;
    // The length is the last event's time, since the song is in time order; an empty song has
    // length 0.
    const double length_s = start.song.empty() ? 0.0 : start.song.back().at;
    t.feeder_ = Feeder::start({.name = "the file transport",
                               .song = std::move(start.song),
                               .length_s = length_s,
                               .events = std::move(start.events),
                               .clock = std::move(start.clock),
                               .rate = start.rate,
                               .lead_frames = start.lead_frames,
                               .at_end = Feeder::AtTheEnd::Stay,
                               .loop = nullptr,
                               .commands = std::move(start.commands),
                               .touch = std::move(start.touch),
                               .route = nullptr,
                               .from_thread_start = false});
    // Only transports made by start report started, which sets them apart from stopped ones.
    t.started_ = true;
    return t;
}

Transport Transport::stopped(std::shared_ptr<Clock> clock, double rate, double length_s) {
    Transport t;
    t.feeder_ = Feeder::stopped(std::move(clock), rate, length_s);
    return t;
}

}  // namespace tarnvik::player
