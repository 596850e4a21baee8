// The "/tq/video" replies as a requester receives them, byte for byte, and
// the progress reply's time-left text.
#include "tarnvik/video/replies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnvik/platform/udp.hpp"
#include "tarnvik/video/make.hpp"

namespace tarnvik::video::hand {
namespace replies_test {

using Bytes = std::vector<std::uint8_t>;

// OSC's pieces, written out by hand: a string with its terminator padded to
// four bytes, a big-endian 32-bit integer.
Bytes padded(std::string_view text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}
Bytes big_endian(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Requester {
    platform::udp::Socket socket = *platform::udp::Socket::bind_loopback(0);

    platform::udp::Address address() const { return {0x7F000001, *socket.local_port()}; }
    // The next datagram's bytes, or none within `wait_ms`.
    std::optional<Bytes> next(int wait_ms) const {
        if (!socket.wait_readable(wait_ms)) return std::nullopt;
        Bytes buffer(65536);
        platform::udp::Address from;
        const auto size = socket.receive(buffer, from);
        if (!size) return std::nullopt;
        buffer.resize(*size);
        return buffer;
    }
};

TEST(VideoReplies, ARequesterReceivesOneDatagramPerReply) {
    struct Case {
        std::string kind;
        std::uint32_t number;
        std::string text;
    };
    const std::vector<Case> cases{
        {"progress", 42, "1:05 left"},
        {"started", 0, ""},
        {"done", 100, "/home/ana/Videos/Für_Elise_2024-03-07.mp4"},
        {"failed", 4294967295u, "The video couldn't be made: its work stopped."},  // the same 32 bits: -1
    };
    const Requester requester;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        reply(requester.address(), c.kind, c.number, c.text);
        const auto got = requester.next(2000);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, joined({padded("/tq/video"), padded(",sis"), padded(c.kind), big_endian(c.number),
                                padded(c.text)}));
    }
}

TEST(VideoReplies, NoAddressSendsNothing) {
    const Requester requester;
    reply(std::nullopt, "started", 0, "");
    EXPECT_FALSE(requester.next(100).has_value());
}

TEST(VideoReplies, TimeLeft) {
    using seconds = std::chrono::duration<double>;
    struct Case {
        std::uint32_t permille;
        std::uint32_t seconds_left;
        double since_s;
        const char* text;
    };
    const std::vector<Case> cases{
        // The job's own estimate wins.
        {300, 65, 1.0, "1:05 left"},
        {300, 9, 1.0, "0:09 left"},
        {300, 4500, 1.0, "75:00 left"},
        {5, 0, 1.0, "0:00 left"},
        {5, 4294967294u, 1.0, "71582788:14 left"},
        // Without one: nothing below 20 ‰, then from the pace so far.
        {10, make::NO_ESTIMATE, 5.0, ""},
        {19, make::NO_ESTIMATE, 100.0, ""},
        {20, make::NO_ESTIMATE, 1.0, "0:49 left"},
        {500, make::NO_ESTIMATE, 60.0, "1:00 left"},
        {500, make::NO_ESTIMATE, 60.2, "1:01 left"},  // rounded up
        {1000, make::NO_ESTIMATE, 60.0, "0:00 left"},
        {20, make::NO_ESTIMATE, 1e9, "71582788:15 left"},  // held to 4294967295
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.permille << " ‰, estimate " << c.seconds_left << ", " << c.since_s << " s");
        EXPECT_EQ(time_left(c.permille, c.seconds_left, seconds(c.since_s)), c.text);
    }
}

}  // namespace replies_test
}  // namespace tarnvik::video::hand
