#pragma once
// An OSC peer on the loopback address for the service's checks: it sends
// datagrams from its own socket and waits for what comes back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/osc/listener.hpp"
#include "tarnvik/osc/packets.hpp"
#include "tarnvik/platform/udp.hpp"

namespace tarnvik::osc::testing {

using Bytes = std::vector<std::uint8_t>;

struct Peer {
    platform::udp::Socket socket = *platform::udp::Socket::bind_loopback(0);

    std::uint16_t port() const { return *socket.local_port(); }
    void send(const Bytes& datagram, std::uint16_t to) const {
        ASSERT_TRUE(socket.send_to(datagram, platform::udp::Address{0x7F000001, to}));
    }
    void send(std::string_view address, const std::vector<Arg>& args, std::uint16_t to) const {
        send(encode(address, args), to);
    }
    // The next datagram within `wait`, decoded, with the port it came from.
    struct Reply {
        Message message;
        std::uint16_t from_port = 0;
    };
    std::optional<Reply> reply(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const {
        if (!socket.wait_readable(static_cast<int>(wait.count()))) return std::nullopt;
        Bytes buffer(65536);
        platform::udp::Address from;
        const auto size = socket.receive(buffer, from);
        if (!size) return std::nullopt;
        buffer.resize(*size);
        auto messages = decode(buffer);
        if (messages.size() != 1) return std::nullopt;
        return Reply{std::move(messages[0]), from.port};
    }
};

// The NTP time tag `ahead_s` seconds from now (negative: in the past).
inline std::uint64_t tag_in(double ahead_s) {
    const double at = ntp_now_s() + ahead_s;
    const auto seconds = static_cast<std::uint64_t>(at);
    const auto fraction = static_cast<std::uint64_t>((at - static_cast<double>(seconds)) * 0x1p32);
    return seconds << 32 | fraction;
}

inline Bytes bundle(std::uint64_t tag, const std::vector<Bytes>& elements) {
    Bytes b{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be32(static_cast<std::uint32_t>(tag >> 32));
    be32(static_cast<std::uint32_t>(tag));
    for (const Bytes& e : elements) {
        be32(static_cast<std::uint32_t>(e.size()));
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

}  // namespace tarnvik::osc::testing
