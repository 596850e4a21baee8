#include "tarnvik/platform/terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnvik::platform::terminal {

static_assert(sizeof(termios) <= 128, "the saved settings fit their room");

std::expected<Raw, std::string> Raw::enter(int fd) {
    termios before{};
    if (::tcgetattr(fd, &before) != 0) return std::unexpected(std::string(std::strerror(errno)));
    termios raw = before;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return std::unexpected(std::string(std::strerror(errno)));
    Raw on;
    on.fd_ = fd;
    std::memcpy(on.saved_, &before, sizeof before);
    return on;
}

Raw::Raw(Raw&& other) noexcept : fd_(other.fd_) {
    std::memcpy(saved_, other.saved_, sizeof saved_);
    other.fd_ = -1;
}

Raw::~Raw() {
    if (fd_ < 0) return;
    termios before{};
    std::memcpy(&before, saved_, sizeof before);
    (void)::tcsetattr(fd_, TCSANOW, &before);
}

bool key_pressed(int fd, int timeout_ms) noexcept {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, timeout_ms) <= 0 || (watched.revents & POLLIN) == 0) return false;
    unsigned char bytes[64];
    return ::read(fd, bytes, sizeof bytes) > 0;
}

}  // namespace tarnvik::platform::terminal
