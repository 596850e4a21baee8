#pragma once
// MIDI output ports as the rest of the system uses them: listing, opening one
// by (part of) its name, and the port interface that MIDI out, thru and take
// replays send through.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::midiout {

class Port {
public:
    virtual ~Port() = default;
    // True when the port took the message; any length, from any thread.
    virtual bool send_raw(std::span<const std::uint8_t> bytes) = 0;
};

// The output port names, in the system's order.
std::vector<std::string> ports();

// Opens the first port whose name equals `wanted` ignoring case, else the
// first whose name contains it ignoring case; gives the port and its full name.
std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(std::string_view wanted);

// The name's letters A-Z lowered; other bytes unchanged.
std::string lowered(std::string_view name);

// The index in `names` of the first that contains `wanted` ignoring case (an
// empty `wanted` matches the first), with `exact_first` after a pass for the
// first equal one; none when nothing matches.
std::optional<std::size_t> choose_port(const std::vector<std::string>& names, std::string_view wanted,
                                       bool exact_first);

}  // namespace tarnvik::midiout
