#pragma once
// The exclusive output thread: plays the player's sound on a device it has
// taken for itself, converting each period into the device's own format.
//
//   Opening ─ first open fails ──► ends (the ready message holds the text)
//      │ ok (ready message: the description)
//      ▼
//   Playing ─ lost (device gone, 500 ms without room) ─► NoDevice
//      ▲  └ underrun: recovered in place, one dropout      │ drains the ring at real-time pace
//      └───────── an open (every 500 ms) succeeds ────────┘
//
// Each period: wait for room, ask the device what it still holds (the
// player's clock counts that as not yet played), pull one period of stereo,
// apply the volume gain (a ramp from the previous period's), convert, write. Where the system's
// volume is not applied by the device itself, a volume watcher follows it
// every 30 ms and hands the gain over an atomic cell; it belongs to one stream
// and is joined when that stream ends.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tarnvik/platform/exclusive_device.hpp"
#include "tarnvik/player/device_pull.hpp"
#include "tarnvik/player/exclusive_format.hpp"

namespace tarnvik::exclusive {

// The one message of the thread: the description, or why the first open failed.
using Ready = std::expected<std::string, std::string>;

// "{name} (exclusive: {ms} ms at a time, {format})".
std::string description(const Opened& opened, std::uint32_t rate);

class Exclusive {
public:
    Exclusive() = default;
    Exclusive(Exclusive&&) noexcept = default;
    Exclusive& operator=(Exclusive&&) = delete;
    // Stops the thread and waits for it; it hands its device back before it ends.
    ~Exclusive();

private:
    friend Exclusive start(Device, player::PullData, std::uint32_t, std::promise<Ready>);
    std::unique_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// Starts the exclusive output thread. `ready` receives exactly one message; it
// is broken when the thread died before sending one.
Exclusive start(Device device, player::PullData pull, std::uint32_t rate, std::promise<Ready> ready);

// Follows a device's volume into `gain` every 30 ms until it is dropped; the
// first reading is taken before it returns, so that a stream never starts
// from a gain nobody read.
class VolumeWatcher {
public:
    VolumeWatcher(std::unique_ptr<VolumeSource> source, std::atomic<float>& gain);
    ~VolumeWatcher();
    VolumeWatcher(const VolumeWatcher&) = delete;
    VolumeWatcher& operator=(const VolumeWatcher&) = delete;

    // True once the watcher ended by a failure (its stream then counts as lost).
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> failed_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tarnvik::exclusive
