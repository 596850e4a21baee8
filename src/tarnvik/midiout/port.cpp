/*
 * Lists MIDI output ports and opens one chosen by name through the platform's MIDI backend,
 * wrapping the opened output in a `Port` whose raw sends go straight to it. `connect` reads the
 * port names, lets `choose_port` pick an index among them, and on no match builds a refusal naming
 * the ports there are.
 */
#include "tarnvik/midiout/port.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tarnvik/platform/midi_ports.hpp"

namespace tarnvik::midiout {

namespace {

class OpenPort final : public Port {
public:
    explicit OpenPort(std::unique_ptr<platform::midi::Output> output) : output_(std::move(output)) {}
    bool send_raw(std::span<const std::uint8_t> bytes) override { return output_->send(bytes); }

private:
    std::unique_ptr<platform::midi::Output> output_;
};

}  // namespace

std::vector<std::string> ports() { return platform::midi::backend().outputs(); }

std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(std::string_view wanted) {
    auto& backend = platform::midi::backend();
    const std::vector<std::string> names = backend.outputs();
    const auto chosen = platform::midi::choose_port(names, wanted, true);
    if (!chosen) {
        // The names are read again only to word the refusal, whether none exist or several do.
        const std::vector<std::string> now = backend.outputs();
        if (now.empty()) return std::unexpected(fmt::format("no MIDI output port matching '{}' (this machine has none)", wanted));
        return std::unexpected(
            fmt::format("no MIDI output port matching '{}' (there are: {})", wanted, fmt::join(now, ", ")));
    }
    // The index refers to `names`, the list the choice was made from, not the second reading.
    const std::string& name = names[*chosen];
    auto output = backend.open_output(name);
    if (!output) return std::unexpected(fmt::format("cannot open MIDI output '{}': {}", name, output.error()));
    // The caller gets the backend's output owned through the `Port` base, together with the port's
    // full name for messages.
    return std::pair{std::unique_ptr<Port>(std::make_unique<OpenPort>(std::move(*output))), name};
}

}  // namespace tarnvik::midiout
