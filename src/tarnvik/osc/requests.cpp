/*
 * Turns the arguments of "/tq/render" into a RenderAsk and builds the five bounded queues that the
 * listener fills and the window thread drains. All five queues share one counter of requests let
 * go, so a flood of any kind shows in the same number.
 */
#include "tarnvik/osc/requests.hpp"

#include <algorithm>
#include <limits>

namespace tarnvik::osc {

namespace {
const Arg* arg_at(const std::vector<Arg>& args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }
}  // namespace

// The first two arguments must be texts. With fewer, at() throws std::out_of_range, and any other
// kind throws std::bad_variant_access. The last three are optional, and a bad one is ignored or
// bounded.
RenderAsk render_ask(const std::vector<Arg>& args, const Address& from) {
    RenderAsk ask;
    ask.part = std::get<std::string>(args.at(0));
    ask.out = std::get<std::string>(args.at(1));
    if (const Arg* id = arg_at(args, 2)) {
        // A non-number gives 0, and a number beyond 32 bits is pinned to the edge: 3000000000
        // becomes 2147483647.
        ask.id = static_cast<std::int32_t>(std::clamp<std::int64_t>(number(*id).value_or(0),
                                                                    std::numeric_limits<std::int32_t>::min(),
                                                                    std::numeric_limits<std::int32_t>::max()));
    }
    if (const Arg* rate = arg_at(args, 3)) {
        // Out of range is left unset rather than bounded, so 4000 gives none.
        if (auto hz = real(*rate); hz && *hz >= 8000.0 && *hz <= 192000.0) ask.rate = *hz;
    }
    if (const Arg* level = arg_at(args, 4)) {
        // Bounded, not dropped: 20 dB becomes 12.
        if (auto db = real(*level)) ask.level = static_cast<float>(std::clamp(*db, -60.0, 12.0));
    }
    ask.reply = from;
    return ask;
}

std::pair<AskSenders, Asks> ask_channels(std::shared_ptr<std::atomic<std::uint64_t>> dropped) {
    if (!dropped) dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [video_tx, video_rx] = ask_queue<VideoAsk>(ASKS_KEPT, WhenFull::DropNewest, dropped);
    auto [render_tx, render_rx] = ask_queue<RenderAsk>(ASKS_KEPT, WhenFull::DropNewest, dropped);
    auto [preset_tx, preset_rx] = ask_queue<PresetAsk>(ASKS_KEPT, WhenFull::DropNewest, dropped);
    auto [channels_tx, channels_rx] = ask_queue<ChannelsAsk>(ASKS_KEPT, WhenFull::DropOldest, dropped);
    auto [space_tx, space_rx] = ask_queue<SpaceAsk>(ASKS_KEPT, WhenFull::DropOldest, dropped);
    return {AskSenders{std::move(video_tx), std::move(render_tx), std::move(preset_tx), std::move(channels_tx),
                       std::move(space_tx)},
            Asks{std::move(video_rx), std::move(render_rx), std::move(preset_rx), std::move(channels_rx),
                 std::move(space_rx)}};
}

}  // namespace tarnvik::osc
