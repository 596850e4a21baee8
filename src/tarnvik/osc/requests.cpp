#include "tarnvik/osc/requests.hpp"

namespace tarnvik::osc {

std::pair<AskSenders, Asks> ask_channels() {
    auto [video_tx, video_rx] = player::channel<VideoAsk>();
    auto [render_tx, render_rx] = player::channel<RenderAsk>();
    auto [preset_tx, preset_rx] = player::channel<PresetAsk>();
    auto [channels_tx, channels_rx] = player::channel<ChannelsAsk>();
    auto [space_tx, space_rx] = player::channel<SpaceAsk>();
    return {AskSenders{std::move(video_tx), std::move(render_tx), std::move(preset_tx), std::move(channels_tx),
                       std::move(space_tx)},
            Asks{std::move(video_rx), std::move(render_rx), std::move(preset_rx), std::move(channels_rx),
                 std::move(space_rx)}};
}

}  // namespace tarnvik::osc
