#pragma once
// The requests that need the live state, as the OSC listener hands them to the
// window thread: five unbounded channels, each read by the tick without
// waiting. Every request carries the address it came from; answers go there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"
#include "tarnvik/player/channel.hpp"

namespace tarnvik::osc {

using platform::udp::Address;

// "/tq/preset" (a name) and "/tq/presets" (the list).
struct PresetAsk {
    std::optional<std::string> name;  // none: a list request
    bool force = false;
    Address from;
    std::uint8_t channel = 0;  // 0 the whole program, 1..16 the layer listening on that channel
};

// "/tq/channels": one number per layer in slot order, 0 all channels, 1..16 one.
struct ChannelsAsk {
    std::vector<std::int64_t> channels;
    Address from;
};

// "/tq/space": the room asked for.
struct SpaceAsk {
    std::string name;
    Address from;
};

// "/tq/make_video" (its arguments) and "/tq/cancel_video" (none).
struct VideoAsk {
    std::vector<Arg> args;
    Address from;
    bool cancel = false;
};

// "/tq/render": a part file rendered into `out`.
struct RenderAsk {
    std::filesystem::path part;
    std::filesystem::path out;
    std::int32_t id = 0;          // echoed in the answer
    std::optional<double> rate;   // Hz, 8000..192000; none: the player's rate
    std::optional<float> level;   // dB, -60..12
    std::optional<Address> reply;

    // Sends "/tq/rendered" (id, kind, out, text) to `reply`; nothing without one.
    void answer(std::string_view kind, std::string_view text) const;
};

// Sends one message from a fresh loopback socket; a reply that cannot be sent is dropped.
void send_reply(const Address& to, std::string_view address, std::span<const Arg> args);

// Builds the render request of "/tq/render"'s arguments (the first two texts).
RenderAsk render_ask(const std::vector<Arg>& args, const Address& from);

// The receiving ends, kept by the service for whoever answers.
struct Asks {
    player::Receiver<VideoAsk> video;
    player::Receiver<RenderAsk> render;
    player::Receiver<PresetAsk> preset;
    player::Receiver<ChannelsAsk> channels;
    player::Receiver<SpaceAsk> space;
};

// The sending ends, held by the listener.
struct AskSenders {
    player::Sender<VideoAsk> video;
    player::Sender<RenderAsk> render;
    player::Sender<PresetAsk> preset;
    player::Sender<ChannelsAsk> channels;
    player::Sender<SpaceAsk> space;
};

// Five new channels.
std::pair<AskSenders, Asks> ask_channels();

}  // namespace tarnvik::osc
