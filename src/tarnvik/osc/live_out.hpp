#pragma once
// The way OSC notes take to a MIDI output port instead of the engine: a gate
// the listener looks at for every note, and a router thread that holds each
// message until it is due and then sends it to the port.
//
//   listener ─► on? ─► send(due, bytes) ─► queue ─► router: pending (≤ 4096, arrival order)
//                                                      ─► due ─► port
//
// Routing is switched on with a freshly opened port (a new router thread) and
// off without one: the router then sends sustain-off and all-notes-off on all
// sixteen channels, drops what is still pending and is joined.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tarnvik/midiout/port.hpp"

namespace tarnvik::osc {

using Due = std::chrono::steady_clock::time_point;

// Messages the router holds at most; later ones are dropped and counted as ignored,
// so a sender cannot queue without limit up to the ten seconds a bundle may be timed ahead.
inline constexpr std::size_t MAX_PENDING = 4096;

struct Routed {
    Due due;
    std::array<std::uint8_t, 3> bytes;
};

class LiveOut {
public:
    // `ignored` counts the messages the router had no room for.
    explicit LiveOut(std::shared_ptr<std::atomic<std::uint64_t>> ignored);
    ~LiveOut();
    LiveOut(const LiveOut&) = delete;
    LiveOut& operator=(const LiveOut&) = delete;

    // Whether OSC notes go to the port; the listener reads it for every note.
    bool on() const noexcept { return on_.load(std::memory_order_acquire); }
    // Queues one message for the router; dropped when no router runs.
    void send(Due due, std::array<std::uint8_t, 3> bytes);
    // With a port: routes to it (a new router thread). Without: routing off.
    // Either way the previous router ends first, after its closing messages.
    void route(std::unique_ptr<midiout::Port> port);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<Routed> messages;
        bool closed = false;
    };
    static void run(std::shared_ptr<Queue> queue, std::unique_ptr<midiout::Port> port,
                    std::shared_ptr<std::atomic<std::uint64_t>> ignored);

    std::atomic<bool> on_{false};
    std::mutex sender_;  // around `queue_`
    std::shared_ptr<Queue> queue_;
    std::thread router_;  // the window thread's, as `route` is
    std::shared_ptr<std::atomic<std::uint64_t>> ignored_;
};

}  // namespace tarnvik::osc
