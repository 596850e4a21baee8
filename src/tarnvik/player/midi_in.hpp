#pragma once
// MIDI input ports: listing, and opening one by part of its name.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnvik/platform/midi_ports.hpp"
#include "tarnvik/player/thru.hpp"

namespace tarnvik::player {

class Player;

// An open MIDI input. Releasing it (reset, assignment, destruction) closes
// the port, returns after its last message, and then lets go of every key and
// pedal that the keyboard still held through it: a keyboard pulled out, or a
// server gone, leaves no note sounding.
class MidiConnection {
public:
    MidiConnection() = default;
    MidiConnection(std::nullptr_t) noexcept {}  // none, as a null pointer was
    // `release` runs once, after `input` closed (none: nothing to let go of).
    MidiConnection(std::unique_ptr<platform::midi::Input> input, std::function<void()> release);
    MidiConnection(MidiConnection&& other) noexcept = default;
    MidiConnection& operator=(MidiConnection&& other) noexcept;
    ~MidiConnection();

    void reset();
    // Sets what runs once the port closed.
    void on_release(std::function<void()> release);
    explicit operator bool() const noexcept { return input_ != nullptr; }
    // True when the port's connection was lost underneath it (its server went away).
    bool lost() const noexcept { return input_ && input_->lost(); }

private:
    std::unique_ptr<platform::midi::Input> input_;
    std::function<void()> release_;
};

// The MIDI input port names, in the system's order.
std::vector<std::string> midi_ports();

// Port names are the same when they are equal whole, ASCII letters without case.
bool same_port(std::string_view a, std::string_view b);
bool port_listed(const std::vector<std::string>& names, std::string_view name);

// The watch over an input listened to by name, as one look at the ports
// present (about once a second) sees it. `Gone`: the input is open but lost,
// or no listed port has its name: close it and wait for the name. `Back`: it
// is not open and a port of its name is listed: open it again by that name.
enum class PortLook { Same, Gone, Back };
PortLook look_at_ports(const std::vector<std::string>& present, std::string_view name, const MidiConnection& open);

// How a wanted name picks its port: the first whose name contains it, or
// (for a name remembered whole) the first equal to it before that.
enum class NameMatch : bool { Part, WholeFirst };

// Opens the first input port whose name contains `wanted` ignoring case (an
// empty text takes the first port) with `on_message`; gives the connection and
// the port's full name.
std::expected<std::pair<MidiConnection, std::string>, std::string> open_midi_input(
    std::string_view wanted, platform::midi::OnMessage on_message, NameMatch match = NameMatch::Part);

// Opens the chosen input into `player`: each message goes through the touch
// table, then out of `thru`'s port or to the player, and into the key take.
std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi_thru(
    Player& player, std::string_view wanted, std::shared_ptr<ThruPort> thru, NameMatch match = NameMatch::Part);
// The same with a thru holder of its own that never holds a port.
std::expected<std::pair<MidiConnection, std::string>, std::string> connect_midi(Player& player, std::string_view wanted);

}  // namespace tarnvik::player
