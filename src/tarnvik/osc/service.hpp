#pragma once
// osc/: the OSC service: packets, the asks it understands, its listener, replies and live-state messages.
//
// The OSC service: a UDP port on 127.0.0.1 where the companion program (or any
// other program of the same user) plays notes, controls, tempo and level, asks
// for the live state, for limiter reports and for pictures' colours. Datagrams
// from sockets of other users on this computer are dropped unanswered and counted.
//
//   listen: bind ─► local port ─► counters, gate, request channels, report target
//           ─► "limiting report" thread (on a duplicate socket) ─► listener thread
//   drop:   routing off ─► stop flag ─► "/tq/stop" to the port ─► join listener, then reporter
//
// The listener also looks at the stop flag every 100 ms, so a lost "/tq/stop"
// never keeps the drop waiting. The picture colours' job is not the service's:
// a drop never waits for a picture.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "tarnvik/midiout/port.hpp"
#include "tarnvik/osc/live_out.hpp"
#include "tarnvik/osc/picture_colours.hpp"
#include "tarnvik/osc/requests.hpp"
#include "tarnvik/player/channel.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/messages.hpp"
#include "tarnvik/player/stats.hpp"
#include "tarnvik/player/touch.hpp"

namespace tarnvik::player {
class Player;
}

namespace tarnvik::osc {

// What the service takes of the player it plays: taken when it starts and kept
// until it stops, so a restarted player needs a restarted service.
struct PlayerSide {
    player::Sender<player::TimedEvent> events;
    player::Sender<player::Cmd> cmd;
    std::shared_ptr<const player::Clock> clock;
    std::uint64_t lead = 0;  // frames ahead of the clock's now that live events are stamped
    std::shared_ptr<player::Stats> stats;
    std::shared_ptr<touch::TouchTable> touch;

    static PlayerSide of(const player::Player& player);
};

// Where limiter reports go: the last asker of "/tq/limiting" 1, until it says 0.
// `changed` is notified when an asker is set and when the service stops, so
// that the report thread sleeps while nobody asks.
struct ReportTarget {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Address> to;
};

// One running service. Dropping it stops and joins its threads; requests
// still queued are dropped unanswered.
class OscIn {
public:
    ~OscIn();
    OscIn(const OscIn&) = delete;
    OscIn& operator=(const OscIn&) = delete;

    // With a port: OSC notes go there on time. Without: back to the engine.
    void route(std::unique_ptr<midiout::Port> port) { live_out->route(std::move(port)); }

    std::uint16_t port = 0;  // the port bound
    std::shared_ptr<std::atomic<std::uint64_t>> heard;    // messages acted on
    // messages not understood, timed too far ahead, and routed ones and requests there was no room for
    std::shared_ptr<std::atomic<std::uint64_t>> ignored;
    std::shared_ptr<std::atomic<std::uint64_t>> refused;  // datagrams from another user's socket, dropped unread
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<LiveOut> live_out;
    std::shared_ptr<ReportTarget> report;
    Asks asks;  // polled by whoever answers requests

private:
    friend std::expected<std::unique_ptr<OscIn>, std::string> listen(std::uint16_t, PlayerSide, std::string,
                                                                     std::shared_ptr<PictureColours>);
    OscIn() = default;
    std::shared_ptr<const platform::udp::WaitBreaker> breaker_;  // rung with the stop flag
    std::thread listener_;
    std::thread reporter_;
};

// Binds 127.0.0.1 at `port` (0: any free port) and starts the service for the
// player; `name` is the instrument's name in pongs and reports; `pictures`
// answers picture colour requests (none: they go unanswered), and is the
// caller's to keep from service to service. Fails with "port {} is in use by
// another program", "port {} cannot be opened ({})" or the system's text.
std::expected<std::unique_ptr<OscIn>, std::string> listen(std::uint16_t port, PlayerSide player, std::string name,
                                                         std::shared_ptr<PictureColours> pictures);

// A limiter reading as reported: one decimal, halves away from zero.
float report_db(float db) noexcept;

}  // namespace tarnvik::osc
