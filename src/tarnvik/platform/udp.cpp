#include "tarnvik/platform/udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarnvik::platform::udp {

namespace {

// The address and port are kept in host order and turned into network order here.
sockaddr_in to_system(const Address& address) noexcept {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(address.port);
    out.sin_addr.s_addr = htonl(address.ip);
    return out;
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

// The Socket is made right after socket(), so the descriptor is closed on the bind failure's
// return. errno is saved before building the error text, which could change it.
std::expected<Socket, BindError> Socket::bind_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(BindError{false, error_text(errno)});
    Socket socket(fd);
    const sockaddr_in address = to_system(Address{0x7F000001, port});
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        return std::unexpected(BindError{error == EADDRINUSE, error_text(error)});
    }
    return socket;
}

// Both descriptors name the same socket, with the same bound port; closing one leaves the other
// open.
std::expected<Socket, std::string> Socket::duplicate() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(error_text(errno));
    return Socket(fd);
}

// After binding port 0, this reads the port the kernel chose.
std::expected<std::uint16_t, std::string> Socket::local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return std::unexpected(error_text(errno));
    }
    return ntohs(address.sin_port);
}

// A negative time-out waits without limit, 0 only checks; an error or an interrupted poll gives
// false.
bool Socket::wait_readable(int timeout_ms) const noexcept {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) > 0;
}

bool Socket::wait_readable(const WaitBreaker& breaker) const noexcept {
    std::array<pollfd, 2> entries{pollfd{fd_, POLLIN, 0}, pollfd{breaker.fd_, POLLIN, 0}};
    // A rung breaker gives false even when a datagram is waiting. The counter is never read here,
    // so once rung, every later wait returns false at once. A breaker holding -1 is skipped by
    // poll, which then waits on the socket alone.
    if (::poll(entries.data(), entries.size(), -1) <= 0) return false;
    return (entries[0].revents & POLLIN) != 0 && (entries[1].revents & POLLIN) == 0;
}

std::expected<WaitBreaker, std::string> WaitBreaker::make() {
    // The counter starts at 0 and is non-blocking.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(error_text(errno));
    return WaitBreaker(fd);
}

WaitBreaker::~WaitBreaker() {
    if (fd_ >= 0) ::close(fd_);
}

WaitBreaker::WaitBreaker(WaitBreaker&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WaitBreaker& WaitBreaker::operator=(WaitBreaker&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

// Adds 1 to the counter, which makes its descriptor readable for every later poll.
void WaitBreaker::ring() const noexcept {
    if (fd_ >= 0) (void)::eventfd_write(fd_, 1);
}

// MSG_DONTWAIT returns at once when nothing is waiting. A datagram longer than the buffer is cut
// to fit and the rest is lost; `from` is written only on success.
std::optional<std::size_t> Socket::receive(std::span<std::uint8_t> buffer, Address& from) const noexcept {
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                                 &size);
    if (n < 0) return std::nullopt;
    from = Address{ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
    return static_cast<std::size_t>(n);
}

// MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; true only when the whole datagram went
// out.
bool Socket::send_to(std::span<const std::uint8_t> bytes, const Address& to) const noexcept {
    const sockaddr_in address = to_system(to);
    return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
}

// The socket closes on return, so nothing sent back to its port is read.
bool send_once(std::span<const std::uint8_t> bytes, const Address& to) noexcept {
    auto socket = Socket::bind_loopback(0);
    return socket && socket->send_to(bytes, to);
}

}  // namespace tarnvik::platform::udp
