#pragma once
// Shared output through the system's mixer: the sound server's client API
// (served by PipeWire or PulseAudio), on the default sink, float32 at the
// server's default rate and channel count, with requests of about 5 ms.
//
// The render-ahead ring already holds the player's delay, so the server's
// own buffer only has to bridge one request's round trip: the stream keeps at
// most two requests queued there, whatever target length the server grants
// (PipeWire's pulse server grants three of its least requests, 16 ms, and
// asked 10 ms requests it kept 30 ms, all of it on top of the delay).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "tarnvik/player/shared_out.hpp"

namespace tarnvik::shared_out {

// The stream opener for the keeper. The stream stays on the sink it opened
// on: when that sink goes, the stream fails (and the keeper reopens on the
// default sink of the moment). The server asks for about `request_ms` at a
// time (at least its own least request), and gets two requests queued.
constexpr double REQUEST_MS = 5.0;
std::expected<Opened, std::string> open_system_mixer(double rate, DeviceCallback callback, Failed failed,
                                                     double request_ms = REQUEST_MS);

// How many of the `asked` bytes to write so that at most `keep` bytes wait in
// a server buffer whose target length is `target` (what it asks for is what
// it lacks of that target), in whole frames of `frame_bytes`.
std::size_t bytes_to_write(std::size_t asked, std::size_t target, std::size_t keep, std::size_t frame_bytes) noexcept;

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
