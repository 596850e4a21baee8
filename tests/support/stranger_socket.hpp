#pragma once
// A UDP socket on 127.0.0.1 that belongs to another user: a forked child takes
// the user id 65534 (nobody), binds the socket and then, on the test's word,
// sends datagrams from it and says whether anything came back. Only a process
// running as root can change its user, so elsewhere `open` says why not.
//
// The child uses system calls alone (no allocation, no locks), as a child
// forked from a program with threads must.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace tarnvik::testing {

class StrangerSocket {
public:
    static constexpr std::uint32_t UID = 65534;

    // The child with its socket bound, or why there is none.
    static std::expected<StrangerSocket, std::string> open() {
        if (::geteuid() != 0) return std::unexpected("only root can hold a socket as another user");
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected("no pipe");
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return std::unexpected("no pipe");
        }
        const pid_t child = ::fork();
        if (child < 0) return std::unexpected("no fork");
        if (child == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            serve(to_child[0], from_child[1]);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        StrangerSocket stranger(child, to_child[1], from_child[0]);
        std::uint16_t port = 0;
        if (::read(stranger.replies_, &port, sizeof port) != sizeof port || port == 0)
            return std::unexpected("the child could not become user 65534 or bind its socket");
        stranger.port = port;
        return stranger;
    }

    StrangerSocket(StrangerSocket&& other) noexcept
        : port(other.port), child_(std::exchange(other.child_, -1)), orders_(std::exchange(other.orders_, -1)),
          replies_(std::exchange(other.replies_, -1)) {}
    StrangerSocket& operator=(StrangerSocket&&) = delete;

    ~StrangerSocket() {
        if (orders_ >= 0) ::close(orders_);  // the child ends when its orders end
        if (replies_ >= 0) ::close(replies_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

    // Sends `datagram` to 127.0.0.1:`to` from the stranger's socket; answers
    // whether a datagram came back to it within `wait_ms`.
    bool send_and_listen(std::span<const std::uint8_t> datagram, std::uint16_t to, int wait_ms) const {
        Order order{to, wait_ms, static_cast<std::uint32_t>(datagram.size()), {}};
        std::memcpy(order.bytes.data(), datagram.data(), std::min(datagram.size(), order.bytes.size()));
        if (::write(orders_, &order, sizeof order) != sizeof order) return false;
        std::uint8_t answered = 0;
        return ::read(replies_, &answered, 1) == 1 && answered == 1;
    }

    std::uint16_t port = 0;

private:
    struct Order {
        std::uint16_t to;
        int wait_ms;
        std::uint32_t size;
        std::array<std::uint8_t, 1024> bytes;
    };

    StrangerSocket(pid_t child, int orders, int replies) : child_(child), orders_(orders), replies_(replies) {}

    [[noreturn]] static void serve(int orders, int replies) {
        std::uint16_t port = 0;
        const int fd = ::setgid(UID) == 0 && ::setuid(UID) == 0 ? ::socket(AF_INET, SOCK_DGRAM, 0) : -1;
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof self;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) == 0)
            port = ntohs(self.sin_port);
        if (::write(replies, &port, sizeof port) != sizeof port || port == 0) ::_exit(1);
        static Order order;
        static std::array<std::uint8_t, 65536> reply;
        while (::read(orders, &order, sizeof order) == sizeof order) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(order.to);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(fd, order.bytes.data(), std::min<std::size_t>(order.size, order.bytes.size()), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd wait{fd, POLLIN, 0};
            std::uint8_t answered = ::poll(&wait, 1, order.wait_ms) > 0 && ::recv(fd, reply.data(), reply.size(), 0) >= 0;
            if (::write(replies, &answered, 1) != 1) break;
        }
        ::_exit(0);
    }

    pid_t child_ = -1;
    int orders_ = -1;
    int replies_ = -1;
};

}  // namespace tarnvik::testing
