#pragma once
// Who owns the UDP socket a loopback datagram came from. A datagram on
// 127.0.0.1 carries no identity of its own, but its source port names the
// socket that sent it, and the kernel's socket table says which user owns
// that socket:
//
//   sender's address ─► sock_diag over netlink (UDP, IPv4 and IPv6, by port)
//                    └► else /proc/net/udp and /proc/net/udp6, read bounded
//   ─► every socket that could have sent from that address ─► their owners
//
// A socket bound to the wildcard address sends from 127.0.0.1 as well, and a
// dual-stack IPv6 socket sends from ::ffff:127.0.0.1: both count as possible
// senders. A datagram is the user's own only when at least one socket could
// have sent it and every such socket is the user's.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tarnvik/platform/udp.hpp"

namespace tarnvik::platform::socket_owner {

// The owners (user ids) of the UDP sockets that can send from `sender`, one
// per socket, from sock_diag or else the /proc tables; none when neither
// could be read.
std::optional<std::vector<std::uint32_t>> udp_senders(const udp::Address& sender);

// The same from sock_diag alone, and from the /proc tables alone.
std::optional<std::vector<std::uint32_t>> udp_senders_by_netlink(const udp::Address& sender);
std::optional<std::vector<std::uint32_t>> udp_senders_by_proc(const udp::Address& sender);

// The owners of the possible senders listed in the text of /proc/net/udp
// (`v6` false) or /proc/net/udp6 (`v6` true), appended to `owners`; lines
// that do not parse are passed over.
void senders_in_table(std::string_view table, bool v6, const udp::Address& sender, std::vector<std::uint32_t>& owners);

// Whether the datagram from `sender` came from a socket of the user `uid`
// alone: false when no socket is found, any is another user's, or the table
// cannot be read.
bool sent_by(const udp::Address& sender, std::uint32_t uid);

// sent_by with the program's effective user.
bool sent_by_us(const udp::Address& sender);

}  // namespace tarnvik::platform::socket_owner
