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
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "tarnvik/player/device_pull.hpp"
#include "tarnvik/player/exclusive_format.hpp"

namespace tarnvik::exclusive {

// What a device call came to. After `Underrun` the stream has recovered
// itself (prepared again, one silent period queued, running).
enum class Io : std::uint8_t { Ok, Underrun, Lost };

// One opened device stream; dropping it stops it and hands the device back.
class Stream {
public:
    virtual ~Stream() = default;
    // Queues `silence` (one period) and starts the device.
    virtual Io start(std::span<const std::byte> silence) = 0;
    // Waits at most `timeout_ms` for room for one period; a time-out is `Lost`.
    virtual Io wait(int timeout_ms) = 0;
    // Writes one period; after an underrun on the way (`Underrun`) the rest
    // of it follows the mend's silence.
    virtual Io write(std::span<const std::byte> period) = 0;
    // The frames written that the device has not played yet, as it counts
    // them now; none when it cannot tell.
    virtual std::optional<std::uint64_t> queued() noexcept { return std::nullopt; }
};

struct Opened {
    std::unique_ptr<Stream> stream;
    std::string name;        // the device's; empty when it cannot be read
    std::string id;          // where the volume watcher finds the device's volume
    std::uint32_t frames;    // one period
    FormatIndex format;
    bool soft_volume;        // the system's volume is ours to apply
};

// The system's volume of one device, as a gain: 0 when muted, else the level
// (at most 1); none when it cannot be read this time.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    virtual std::optional<float> read() = 0;
};

struct Device {
    std::function<std::expected<Opened, std::string>(std::uint32_t rate)> open;
    // Null when the device's volume cannot be had.
    std::function<std::unique_ptr<VolumeSource>(const std::string& id)> volume;
};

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
