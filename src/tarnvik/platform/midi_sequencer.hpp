#pragma once
// The seam under the ALSA sequencer backend: one client of the sequencer, as
// much of it as the backend uses. The real one (midi_alsa_seq.cpp) speaks to
// the kernel's sequencer; tests put a fake in its place.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::platform::midi {

// A port of another client, as the sequencer lists it.
struct SeqPort {
    int client = 0;
    int port = 0;
    std::string client_name;
    std::string port_name;
    bool readable = false;  // others may subscribe to what it sends (a source)
    bool writable = false;  // others may subscribe it to what they send (a destination)
};

class Sequencer {
public:
    virtual ~Sequencer() = default;
    // Every exported port of the other clients, in client then port order.
    virtual std::vector<SeqPort> ports() = 0;
    // Makes our one port and subscribes it to the source `from` (input), or
    // subscribes the destination `to` to it (output).
    virtual std::expected<void, std::string> listen_to(const SeqPort& from) = 0;
    virtual std::expected<void, std::string> send_to(const SeqPort& to) = 0;
    // Waits up to `timeout_ms` for the next event and returns its MIDI bytes
    // (a piece of a system exclusive message may come alone); none after a
    // time-out, a `wake`, or an event that is not MIDI (a port announcement).
    virtual std::optional<std::vector<std::uint8_t>> read(int timeout_ms) = 0;
    // Makes a waiting `read` return now; any thread.
    virtual void wake() = 0;
    // Sends one whole message out of our port; true when the sequencer took it.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// Opens a client under `client_name`; the error is the sequencer's reason.
using OpenSequencer = std::function<std::expected<std::unique_ptr<Sequencer>, std::string>(std::string_view client_name)>;

// The kernel's sequencer (/dev/snd/seq).
std::expected<std::unique_ptr<Sequencer>, std::string> open_alsa_sequencer(std::string_view client_name);

}  // namespace tarnvik::platform::midi
