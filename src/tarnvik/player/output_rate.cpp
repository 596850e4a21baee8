#include "tarnvik/player/output_rate.hpp"

#include "tarnvik/player/system_mixer.hpp"

namespace tarnvik::player {

std::expected<double, std::string> output_rate(OutputMode mode, std::uint32_t host_rate) {
    switch (mode) {
        case OutputMode::Shared: return shared_out::system_mixer_rate();
        case OutputMode::Silent: return 48000.0;
        case OutputMode::Host: return static_cast<double>(host_rate);
        case OutputMode::Exclusive: break;  // the exclusive device's probe is not built yet
    }
    return std::unexpected("the sound output could not be asked");
}

}  // namespace tarnvik::player
