#pragma once
// What a device gives the exclusive output thread: a stream it has taken for
// the program alone, in one of the sample formats below, and the system's
// volume of that device. The ALSA card (alsa_exclusive) is one such device;
// tests bring fakes.
//
// The device is offered the formats finest first; the first it takes is kept
// for the stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnvik::exclusive {

struct SampleFormat {
    std::size_t bytes;      // one sample's container, little-endian
    std::string_view name;  // what the output's description shows
};

// In the order they are offered.
enum FormatIndex : std::uint8_t { FLOAT32 = 0, INT32 = 1, INT24_IN_32 = 2, INT24_PACKED = 3, INT16_DITHERED = 4 };
inline constexpr std::array<SampleFormat, 5> FORMATS{{
    {4, "32-bit float"},
    {4, "32 bits"},
    {4, "24 bits"},  // left-justified: the high three bytes
    {3, "24 bits"},
    {2, "16 bits, dithered"},
}};

// The first of the allowed formats (bit i: index i) that `takes` accepts.
std::optional<FormatIndex> finest(std::uint8_t allowed, const std::function<bool(FormatIndex)>& takes);

// The rates a device is asked for, in order: the mixer's, 48000, 44100, 96000;
// the first one that `takes` accepts.
std::optional<std::uint32_t> first_rate_taken(std::uint32_t mixer_rate, const std::function<bool(std::uint32_t)>& takes);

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

}  // namespace tarnvik::exclusive
