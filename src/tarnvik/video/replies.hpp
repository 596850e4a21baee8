#pragma once
// "/tq/video" status replies to whoever asked for a video with a reply
// address: (kind, number, text), one datagram from a fresh loopback socket.
//   "busy" 0 "" · "failed" 0 sentence · "started" 0 "" · "progress" % "1:05 left"
//   · "done" 100 path · "cancelled" 0 ""
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnvik/platform/udp.hpp"

namespace tarnvik::video::hand {

// Sends one status message; nothing without an address; never fails.
void reply(const std::optional<platform::udp::Address>& to, std::string_view kind, std::uint32_t number,
           std::string_view text);

// The progress reply's text: "{m}:{ss} left" from the job's estimate, else
// from the time since it started; empty below 20 ‰ without an estimate.
std::string time_left(std::uint32_t permille, std::uint32_t seconds_left, std::chrono::duration<double> since_start);

}  // namespace tarnvik::video::hand
