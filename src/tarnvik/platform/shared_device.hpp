#pragma once
// What a device gives the shared output's keeper: an opener that starts a
// stream through the system's mixer at a rate and calls back for its sound.
// The sound server (system_mixer) is one such opener; tests bring fakes.
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tarnvik::shared_out {

// An open, playing device stream; dropping it stops and closes it.
class Stream {
public:
    virtual ~Stream() = default;
};

struct Opened {
    std::unique_ptr<Stream> stream;
    std::string name;  // the device's; empty when it cannot be read
};

// Called on the facility's thread with the device buffer (interleaved) and
// its channel count.
using DeviceCallback = std::function<void(std::span<float>, std::size_t)>;
using Failed = std::shared_ptr<std::atomic<bool>>;
// Opens and starts a stream at the rate, or says why not. The stream sets
// `failed` (after one line on standard error) when it fails while playing.
using Opener = std::function<std::expected<Opened, std::string>(double rate, DeviceCallback, Failed)>;

// The "in use" sentence for a device held by another program.
std::string in_use_text(const std::string& device_name);

}  // namespace tarnvik::shared_out
