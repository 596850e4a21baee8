// "/tq/video" status replies, and the time-left text of the progress reply.
#include "tarnvik/video/replies.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik/osc/requests.hpp"
#include "tarnvik/video/make.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::video::hand {

void reply(const std::optional<platform::udp::Address>& to, std::string_view kind, std::uint32_t number,
           std::string_view text) {
    if (!to) return;
    const std::array<osc::Arg, 3> args{std::string(kind), static_cast<std::int32_t>(number), std::string(text)};
    osc::send_reply(*to, "/tq/video", args);
}

std::string time_left(std::uint32_t permille, std::uint32_t seconds_left, std::chrono::duration<double> since_start) {
    // Below 2 % the pace says little yet: no time rather than a wild one.
    constexpr std::uint32_t TOO_EARLY_PERMILLE = 20;
    std::uint32_t left = seconds_left;
    if (seconds_left == make::NO_ESTIMATE) {
        if (permille < TOO_EARLY_PERMILLE) return "";
        const double done = static_cast<double>(permille);
        left = tarnvik_core::numbers::saturate<std::uint32_t>(
            std::ceil(since_start.count() * (1000.0 - done) / done));
    }
    return fmt::format("{}:{:02} left", left / 60, left % 60);
}

}  // namespace tarnvik::video::hand
