#pragma once
// The shared output's keeper: plays the player's sound through the system's
// mixer on the default device, and keeps the player's time going without one.
//
//   Opening ─ first open fails ──► ends (the ready message holds the text)
//      │ ok (ready message: the device's name)
//      ▼
//   Playing ─ stream failed, or no device call for 1 s ─► NoDevice
//      ▲                                                      │ drains the ring at real-time pace
//      └──────────── an open (every 500 ms) succeeds ─────────┘
//
// The device callback runs on the audio facility's thread. It marks itself
// real-time and only tries the pull's lock: while the keeper holds it, the
// device gets silence and a dropout is counted. The stream itself comes from
// an opener (the system's sound server, or a fake in tests).
#include <atomic>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tarnvik/platform/shared_device.hpp"
#include "tarnvik/player/device_pull.hpp"

namespace tarnvik::shared_out {

// The one message of the keeper: the device's name, or why the first open failed.
using Ready = std::expected<std::string, std::string>;

class SharedOut {
public:
    SharedOut() = default;
    SharedOut(SharedOut&&) noexcept = default;
    SharedOut& operator=(SharedOut&&) noexcept = default;
    // Stops the keeper and waits for it; it closes its stream before it ends.
    ~SharedOut();

private:
    friend SharedOut keep(Opener, player::PullData, double, std::promise<Ready>);
    std::unique_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// Starts the keeper. `ready` receives exactly one message; it is broken when
// the keeper died before sending one.
SharedOut keep(Opener opener, player::PullData pull, double rate, std::promise<Ready> ready);

}  // namespace tarnvik::shared_out
