#include "tarnvik/player/exclusive_start.hpp"

namespace tarnvik::player {

std::expected<ExclusiveStarted, std::string> start_exclusive(PullData, double) {
    return std::unexpected("exclusive output is not built yet in this version");
}

}  // namespace tarnvik::player
