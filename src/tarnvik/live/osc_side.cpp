// The live state's OSC service: started with the live state and after each
// restart of the player, tried again once a second while its port is taken,
// and routed to the MIDI out port while MIDI out plays what comes in by OSC.
#include <fmt/format.h>

#include "tarnvik/live/app.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

namespace {
constexpr std::chrono::seconds RETRY_EVERY{1};
}  // namespace

std::string osc_listening_text(std::uint16_t port) {
    return fmt::format("OSC is listening on port {}, where Scribbane plays.", port);
}

std::expected<void, std::string> App::try_osc() {
    auto started = osc::listen(ports.osc_port, osc::PlayerSide::of(*output.player), std::string(product::get().name));
    if (!started) {
        ports.osc_retry = now() + RETRY_EVERY;
        return std::unexpected(std::move(started.error()));
    }
    ports.osc.reset();
    ports.osc = std::move(*started);
    ports.osc_retry.reset();
    if (midi_out_.on()) route_osc(true);
    return {};
}

void App::listen_osc() {
    ports.osc.reset();
    ports.osc_retry.reset();
    if (ports.osc_port == 0 || output.mode == player::OutputMode::Host) return;
    if (auto started = try_osc(); !started) {
        core.status.set(fmt::format("OSC is off: {}. {} takes the port as soon as it is free.", started.error(),
                                    product::get().name));
    }
}

void App::osc_now() {
    if (output.mode == player::OutputMode::Host) return;
    if (ports.osc) {
        core.status.set(osc_listening_text(ports.osc->port));
        return;
    }
    if (ports.osc_port == 0) ports.osc_port = product::get().osc_port;
    if (auto started = try_osc(); !started) {
        core.status.set(
            fmt::format("OSC is off: {}. {} keeps trying, once a second.", started.error(), product::get().name));
        return;
    }
    core.status.set(osc_listening_text(ports.osc->port));
}

void App::route_osc(bool on) {
    if (!ports.osc) return;
    if (!on) {
        ports.osc->route(nullptr);
        return;
    }
    auto connected = midiout::connect(midi_out_.port());
    if (!connected) {
        say(fmt::format("What comes in by OSC can't go there: {}.", without_full_stops(connected.error())));
        return;
    }
    ports.osc->route(std::move(connected->first));
}

}  // namespace tarnvik::live
