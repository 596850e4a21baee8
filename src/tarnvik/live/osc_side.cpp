// The OSC service of the live state (osc_side.hpp).
#include "tarnvik/live/osc_side.hpp"

#include <fmt/format.h>

#include "tarnvik/live/picture_colours.hpp"
#include "tarnvik/midiout/port.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sentence.hpp"

namespace tarnvik::live {

namespace {
// The wait between failed starts; retry_osc compares it against ctx_.now().
constexpr std::chrono::seconds RETRY_EVERY{1};
}  // namespace

std::string osc_listening_text(std::uint16_t port) {
    return fmt::format("OSC is listening on port {}, where Scribbane plays.", port);
}

OscSide::OscSide(Context ctx, const MidiOutState& midi_out, OscState& state, PresetShelf& presets, SlotBank& bank,
                 const EngineBuilds& builds, const MidiSide& midi)
    : ctx_(ctx),
      midi_out_(midi_out),
      state_(state),
      presets_(presets),
      bank_(bank),
      builds_(builds),
      midi_(midi),
      pictures_(video_picture_colours()) {}

// A failure sets retry_at_, which makes retry_osc try again one second later; a success clears it.
std::expected<void, std::string> OscSide::try_osc() {
    auto started =
        osc::listen(port_, osc::PlayerSide::of(*ctx_.output.player), std::string(product::get().name), pictures_);
    if (!started) {
        retry_at_ = ctx_.now() + RETRY_EVERY;
        return std::unexpected(std::move(started.error()));
    }
    service_.reset();
    service_ = std::move(*started);
    state_.listening = true;
    retry_at_.reset();
    // While MIDI out is on, the new service is routed to the MIDI out port as well.
    if (midi_out_.on) route_osc(true);
    return {};
}

// Stopping and clearing the retry time first means that with port 0 or in Host mode nothing runs
// and nothing is retried.
void OscSide::listen_osc() {
    stop();
    retry_at_.reset();
    if (port_ == 0 || ctx_.output.mode == player::OutputMode::Host) return;
    if (auto started = try_osc(); !started) {
        ctx_.report.set(fmt::format("OSC is off: {}. {} takes the port as soon as it is free.", started.error(),
                                         product::get().name));
    }
}

void OscSide::osc_now() {
    if (ctx_.output.mode == player::OutputMode::Host) return;
    if (service_) {
        ctx_.report.set(osc_listening_text(service_->port));
        return;
    }
    // The edition's port is stored in port_, so later restarts use it too.
    if (port_ == 0) port_ = product::get().osc_port;
    if (auto started = try_osc(); !started) {
        ctx_.report.set(
            fmt::format("OSC is off: {}. {} keeps trying, once a second.", started.error(), product::get().name));
        return;
    }
    ctx_.report.set(osc_listening_text(service_->port));
}

void OscSide::route_osc(bool on) {
    if (!service_) return;
    // Off hands the service a null port, and its notes go back to the engine.
    if (!on) {
        service_->route(nullptr);
        return;
    }
    auto connected = midiout::connect(midi_out_.port);
    // A failed connection is reported, and the service keeps whatever route it had.
    if (!connected) {
        ctx_.report.say(
            fmt::format("What comes in by OSC can't go there: {}.", without_full_stops(connected.error())));
        return;
    }
    service_->route(std::move(connected->first));
}

void OscSide::route(std::unique_ptr<midiout::Port> port) {
    if (service_) service_->route(std::move(port));
}

void OscSide::stop() {
    service_.reset();
    state_.listening = false;
}

// The part render ends before the service.
void OscSide::close() {
    part_render_.reset();
    stop();
}

// 7. The OSC port tried again, once a second while it is closed.
void OscSide::retry_osc() {
    // Does nothing unless the service is off, a failed start set a retry time, and that time has
    // come.
    if (service_ || !retry_at_ || ctx_.now() < *retry_at_) return;
    if (try_osc()) ctx_.report.set(osc_listening_text(service_->port));
}

// [section] the view

void OscSide::add_view(LiveView& view) const {
    view.ports.osc_port = port_;
    view.ports.osc_listening = listening();
    // The top bar shows the running service's port, and 0 while it is off.
    view.top.osc_port = listening() ? service_->port : std::uint16_t{0};
}

}  // namespace tarnvik::live
