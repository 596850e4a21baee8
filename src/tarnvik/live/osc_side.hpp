#pragma once
// The OSC side of the live state: the OSC service (started with the live state
// and after each restart of the player, tried again once a second while its
// port is taken, routed to the MIDI out port while MIDI out plays what comes
// in by OSC), and the companion program's requests that need the live state
// (answers.cpp), answered by the tick a few of each kind a frame. Its picture
// colours answer the companion's picture colour requests on their own job;
// every service it starts is handed the same ones, so a restart of the player
// never waits for a picture.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnvik/live/view.hpp"
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/part_render.hpp"
#include "tarnvik/live/preset_shelf.hpp"
#include "tarnvik/live/published.hpp"
#include "tarnvik/live/slots.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/osc/service.hpp"

namespace tarnvik::live {

class MidiSide;

// "OSC is listening on port {}, where Scribbane plays."
std::string osc_listening_text(std::uint16_t port);

class OscSide {
public:
    // The side routes to the MIDI out port while MIDI out is on, as `midi_out`
    // publishes them, and publishes whether its service runs in `state`; the
    // companion's requests open presets on `presets` and change the slots in
    // `bank`; a part render is made at the rate of `builds` and takes `midi`'s
    // touch curve.
    OscSide(Context ctx, const MidiOutState& midi_out, OscState& state, PresetShelf& presets, SlotBank& bank,
            const EngineBuilds& builds, const MidiSide& midi);

    // [section] the service (osc_side.cpp)

    // The port the service listens on; 0: none. Takes effect at the next start.
    void set_port(std::uint16_t port) { port_ = port; }
    // (Re)starts the service on the port, unless that is 0 or a host plays us,
    // and says on the status line when the port cannot be had (the tick then
    // tries again once a second).
    void listen_osc();
    // One attempt to start the service.
    std::expected<void, std::string> try_osc();
    // Reports the service, starting it first if it is off (on the edition's
    // port when none was given).
    void osc_now();
    // Sends OSC notes to the MIDI out port, or back to the engine.
    void route_osc(bool on);
    // Hands the running service the port its notes go to (none: the engine).
    void route(std::unique_ptr<midiout::Port> port);
    // Ends the service, as a restart of the player does before the old player goes.
    void stop();
    // Ends the part render, then the service: the live state closes.
    void close();

    // [section] the tick's stages, in the order the tick runs them

    // 7. The port tried again, once a second while it is closed.
    void retry_osc();
    // 14. One waiting video request, which the video side answers; none while the service is off.
    std::optional<osc::VideoAsk> video_ask();
    // 16.-19. The companion's requests (answers.cpp).
    void answer_render_request();
    void answer_channels_request();
    void answer_space_request();
    void answer_preset_request();

    // [section] the companion's requests (answers.cpp)

    // A preset for the whole program or one channel's layers, or the preset list;
    // the room; the layers' channels. Each answers the asker.
    void preset_answer(const osc::PresetAsk& ask);
    void presets_answer(const osc::PresetAsk& ask);
    void space_answer(const osc::SpaceAsk& ask);
    void channels_answer(const osc::ChannelsAsk& ask);
    // Puts a part render in place of the running one (none: lets it go), as if a request had started it.
    void hold_part_render(std::optional<RunningPart> running) { part_render_ = std::move(running); }

    // [section] queries

    // The port asked for; 0: none.
    std::uint16_t port() const { return port_; }
    // The running service (its port, counters and requests); none while it is off.
    const osc::OscIn* service() const { return service_.get(); }
    bool listening() const { return service_ != nullptr; }
    // A failed start waits for its next try.
    bool retrying() const { return retry_at_.has_value(); }
    // A part render runs and has not answered its asker yet.
    bool rendering_part() const { return part_render_.has_value(); }
    // Its part of the window's view: the port asked for and whether it listens
    // (the top bar shows the port only while it does).
    void add_view(LiveView& view) const;

private:
    // The slots a preset request is for: the edited one (channel 0), or those on that hear the channel.
    std::vector<std::size_t> preset_targets(std::uint8_t channel) const;

    Context ctx_;
    const MidiOutState& midi_out_;  // the port and switch its notes follow
    OscState& state_;               // published: whether the service runs
    PresetShelf& presets_;
    SlotBank& bank_;
    const EngineBuilds& builds_;
    const MidiSide& midi_;

    std::uint16_t port_ = 0;  // 0: no OSC listener
    // The companion's picture colour requests; it outlives each service (declared before it, it goes after).
    std::shared_ptr<osc::PictureColours> pictures_;
    std::unique_ptr<osc::OscIn> service_;  // the running OSC service
    std::optional<Instant> retry_at_;      // when to try the port again; set after a failure
    // Per slot: the channel mask the companion gave a layer it added; a layer
    // it added is turned off again only while it keeps that mask.
    std::array<std::optional<std::uint16_t>, SLOT_COUNT> companion_added_{};
    // The part render running, until the tick has answered its asker.
    std::optional<RunningPart> part_render_;
};

}  // namespace tarnvik::live
