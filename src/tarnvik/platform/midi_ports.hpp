#pragma once
// MIDI ports by name: the layer under MIDI input, thru and output. A backend
// (the ALSA sequencer, or JACK MIDI when a JACK server runs or there is no
// sequencer) lists the ports of other programs and opens one by its full name.
//
//   source port ─► backend's reader ─► Assembler (whole messages, 7-bit data) ─► on_message, one thread per input
//   any thread ─► Output::send ─► backend ─► destination port
//
// Names are "client:port" without numeric addresses, so they stay the same
// when a device is plugged in again; a second equal name gets " #2", a third
// " #3", in listing order. Our own clients, "tarnvik-in" and "tarnvik-out",
// are never listed.
#include <cstddef>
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

inline constexpr std::string_view INPUT_CLIENT = "tarnvik-in";
inline constexpr std::string_view OUTPUT_CLIENT = "tarnvik-out";
// The longest system exclusive message handed over whole; a longer one is dropped.
inline constexpr std::size_t SYSEX_LIMIT = 65536;

// Called for each whole message, in order, on the input's one delivery thread.
using OnMessage = std::function<void(std::span<const std::uint8_t>)>;

// An open input. Releasing it closes the port and returns only after the last
// call of its `OnMessage` has returned.
class Input {
public:
    virtual ~Input() = default;
    // True once the connection was lost underneath the port (its server went
    // away): nothing more comes through it. Any thread.
    virtual bool lost() const noexcept { return false; }
};

// An open output; `send` may be called from any thread.
class Output {
public:
    virtual ~Output() = default;
    // True when the port took the message (any length, system exclusive whole).
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Ports that send to us (sources) and ports we send to (destinations), in
    // the system's order, with stable names.
    virtual std::vector<std::string> inputs() = 0;
    virtual std::vector<std::string> outputs() = 0;
    // Opens the port listed under `name`; the error is the layer's reason
    // ("invalid port" when it is no longer there).
    virtual std::expected<std::unique_ptr<Input>, std::string> open_input(const std::string& name,
                                                                          OnMessage on_message) = 0;
    virtual std::expected<std::unique_ptr<Output>, std::string> open_output(const std::string& name) = 0;
};

// The backend of this process: JACK MIDI when a JACK server answers, else the
// ALSA sequencer, else JACK (whose listing is then empty). Chosen once.
Backend& backend();
// Whether this machine has a layer to list ports on: nothing when a JACK
// server answers or the ALSA sequencer opens, else the sentence that names
// what was not found ("no JACK server 'default' is running, and the ALSA
// sequencer cannot be opened (No such file or directory)").
std::expected<void, std::string> port_layer_found();
// Makes `replacement` the backend of this process (tests); returns the previous one.
std::shared_ptr<Backend> replace_backend(std::shared_ptr<Backend> replacement);

// "client:port" names made unique in listing order: the second of two equal
// names becomes "name #2", the third "name #3".
std::vector<std::string> numbered(std::vector<std::string> names);

// Whole messages out of the chunks a backend reads: a system exclusive message
// may arrive in pieces and is handed over once its 0xF7 came, up to
// SYSEX_LIMIT bytes (a longer one is dropped and counted); real-time bytes
// inside it go out on their own. Data bytes with the high bit set are not
// MIDI: they are masked to 7 bits. Nothing else is filtered.
class Assembler {
public:
    explicit Assembler(std::string port_name) : port_name_(std::move(port_name)) {}
    // Feeds one chunk; `deliver` is called for each message it completes.
    void feed(std::span<const std::uint8_t> chunk, const OnMessage& deliver);
    std::size_t dropped() const noexcept { return dropped_; }

private:
    void finish_sysex(const OnMessage& deliver);

    std::string port_name_;
    std::vector<std::uint8_t> sysex_;
    bool in_sysex_ = false;
    bool too_long_ = false;
    std::size_t dropped_ = 0;
    std::vector<std::uint8_t> message_;
};

// The name's letters A-Z lowered; other bytes unchanged.
std::string lowered(std::string_view name);

// The index in `names` of the first that contains `wanted` ignoring case (an
// empty `wanted` matches the first), with `exact_first` after a pass for the
// first equal one; none when nothing matches.
std::optional<std::size_t> choose_port(const std::vector<std::string>& names, std::string_view wanted,
                                       bool exact_first);

}  // namespace tarnvik::platform::midi
