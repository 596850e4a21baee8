#include "tarnvik/platform/socket_owner.hpp"

#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/stranger_socket.hpp"

namespace tarnvik::platform::socket_owner {
namespace {

constexpr std::uint16_t PORT = 0x1F90;  // 8080
const udp::Address SENDER{0x7F000001, PORT};

// The tables as the kernel prints them on a little-endian machine: each
// 32-bit word of an address as its value in hex, then the port.
constexpr std::string_view UDP4 =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  1: 0100007F:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 101 2 0 0\n"
    "  2: 00000000:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001        0 102 2 0 0\n"
    "  3: 0200007F:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000     5        0 103 2 0 0\n"
    "  4: 0100007F:1F91 00000000:0000 07 00000000:00000000 00:00000000 00000000     7        0 104 2 0 0\n"
    "  5: 0100007F:1F90 0100007F:2000 01 00000000:00000000 00:00000000 00000000  1004        0 105 2 0 0\n"
    "  6: 0100007F:1F90\n"
    "  7: 0100007F:1G90 00000000:0000 07 00000000:00000000 00:00000000 00000000     8        0 106 2 0 0\n";
constexpr std::string_view UDP6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  1: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000  1002        0 201 2 0 0\n"
    "  2: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000  1003        0 202 2 0 0\n"
    "  3: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 07 00000000:00000000 00:00000000 00000000     9        0 203 2 0 0\n";

// Sockets bound to the sender's own address, to the wildcard or to the mapped
// or wildcard IPv6 address can send from 127.0.0.1; others cannot, and lines
// that do not parse count for no one.
TEST(SocketOwner, TheTablesNameTheOwnersOfEverySocketThatCanSendFromTheAddress) {
    std::vector<std::uint32_t> owners;
    senders_in_table(UDP4, false, SENDER, owners);
    EXPECT_EQ(owners, (std::vector<std::uint32_t>{1000, 1001, 1004}));
    owners.clear();
    senders_in_table(UDP6, true, SENDER, owners);
    EXPECT_EQ(owners, (std::vector<std::uint32_t>{1002, 1003}));
    owners.clear();
    senders_in_table(UDP4, false, udp::Address{0x7F000002, PORT}, owners);
    EXPECT_EQ(owners, (std::vector<std::uint32_t>{1001, 5}));
    owners.clear();
    senders_in_table("heading only\n", false, SENDER, owners);
    senders_in_table("", true, SENDER, owners);
    EXPECT_TRUE(owners.empty());
}

// Both ways of reading the kernel's table find a socket of ours, and no
// socket at all is not ours.
TEST(SocketOwner, BothTablesFindTheUsersOwnSocketAndNothingWhereNoneIs) {
    auto socket = udp::Socket::bind_loopback(0);
    ASSERT_TRUE(socket);
    const udp::Address ours{0x7F000001, *socket->local_port()};
    const std::vector<std::uint32_t> expected{::geteuid()};
    EXPECT_EQ(udp_senders_by_netlink(ours), expected);
    EXPECT_EQ(udp_senders_by_proc(ours), expected);
    EXPECT_TRUE(sent_by_us(ours));
    EXPECT_FALSE(sent_by(ours, ::geteuid() + 1));
    socket = udp::Socket::bind_loopback(0);
    EXPECT_FALSE(sent_by_us(ours));  // the port's socket is gone
}

TEST(SocketOwner, AnotherUsersSocketIsNotOurs) {
    auto stranger = testing::StrangerSocket::open();
    if (!stranger) GTEST_SKIP() << stranger.error();
    const udp::Address theirs{0x7F000001, stranger->port};
    const std::vector<std::uint32_t> expected{testing::StrangerSocket::UID};
    EXPECT_EQ(udp_senders_by_netlink(theirs), expected);
    EXPECT_EQ(udp_senders_by_proc(theirs), expected);
    EXPECT_FALSE(sent_by_us(theirs));
}

}  // namespace
}  // namespace tarnvik::platform::socket_owner
