#pragma once
// Shared output through the system's mixer: the sound server's client API
// (served by PipeWire or PulseAudio), on the default sink, float32 at the
// server's default rate and channel count, with requests of about 5 ms.
//
// The render-ahead ring already holds the player's delay, so the server's own
// buffer is asked only for what bridges its requests: the least it grants
// (PipeWire's pulse server keeps three of its least requests, 256 frames each,
// so 16 ms; asked for 10 ms requests it kept 30 ms, all on top of the delay).
#include <expected>
#include <optional>
#include <string>

#include "tarnvik/platform/shared_device.hpp"

namespace tarnvik::shared_out {

// The stream opener for the keeper. The stream stays on the sink it opened
// on: when that sink goes, the stream fails (and the keeper reopens on the
// default sink of the moment). The server asks for about `request_ms` at a
// time, and keeps twice that queued.
constexpr double REQUEST_MS = 5.0;
std::expected<Opened, std::string> open_system_mixer(double rate, DeviceCallback callback, Failed failed,
                                                     double request_ms = REQUEST_MS);

// The rate the server mixes at, for the output rate probe.
std::expected<double, std::string> system_mixer_rate();

// The ALSA card and device behind the server's default sink, when it plays on one.
struct AlsaCard {
    int card;
    int device;
};
std::optional<AlsaCard> default_sink_card();

// The sentence for a failure of the sound server (its error code) while
// opening a stream on the device named `device_name`.
std::string open_failure_text(int error, const std::string& device_name);

}  // namespace tarnvik::shared_out
