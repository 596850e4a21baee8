#pragma once
// UDP sockets on the loopback address, for the OSC service and its replies.
// Only IPv4: the service binds 127.0.0.1, so every sender it hears from and
// answers is an IPv4 address. Failures come back as the system's own text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tarnvik::platform::udp {

// An IPv4 address and port, in host order.
struct Address {
    std::uint32_t ip = 0x7F000001;  // 127.0.0.1
    std::uint16_t port = 0;
    friend bool operator==(const Address&, const Address&) = default;
};

// What a bind failed on: the port held by another socket, or anything else.
struct BindError {
    bool in_use = false;
    std::string text;  // the system's text
};

// Ends a socket's wait from another thread (an event counter of the
// system's): once rung, it stays rung.
class WaitBreaker {
public:
    static std::expected<WaitBreaker, std::string> make();
    WaitBreaker() = default;
    ~WaitBreaker();
    WaitBreaker(WaitBreaker&& other) noexcept;
    WaitBreaker& operator=(WaitBreaker&& other) noexcept;
    WaitBreaker(const WaitBreaker&) = delete;
    WaitBreaker& operator=(const WaitBreaker&) = delete;

    void ring() const noexcept;

private:
    friend class Socket;
    explicit WaitBreaker(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A socket bound to 127.0.0.1 at `port` (0: any free port).
    static std::expected<Socket, BindError> bind_loopback(std::uint16_t port);
    // A second handle on the same socket, for another thread.
    std::expected<Socket, std::string> duplicate() const;
    // The port bound.
    std::expected<std::uint16_t, std::string> local_port() const;

    // Waits up to `timeout_ms` for a datagram: true when one is ready.
    bool wait_readable(int timeout_ms) const noexcept;
    // Waits for a datagram until `breaker` rings (no time-out): true when one is ready.
    bool wait_readable(const WaitBreaker& breaker) const noexcept;
    // Receives one datagram into `buffer` (its size, and the sender), or none
    // on an error or when nothing is waiting.
    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Address& from) const noexcept;
    // Sends one datagram; false when the system refused it.
    bool send_to(std::span<const std::uint8_t> bytes, const Address& to) const noexcept;

    bool valid() const noexcept { return fd_ >= 0; }

private:
    explicit Socket(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// Sends one datagram from a fresh socket bound to 127.0.0.1:0; false when it
// could not be bound or the send failed.
bool send_once(std::span<const std::uint8_t> bytes, const Address& to) noexcept;

}  // namespace tarnvik::platform::udp
