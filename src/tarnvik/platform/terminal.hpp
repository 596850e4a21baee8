#pragma once
// The terminal as a keyboard: raw mode (keys one by one, no echo, no wait for
// Enter) while an object lives, and a wait for the next key.
#include <expected>
#include <string>

namespace tarnvik::platform::terminal {

// Raw mode on a terminal, left when the object goes (whatever way the caller
// leaves: return, exception, a signal turned into a stop). Output keeps its
// line endings, so lines printed meanwhile still start at the left edge.
class Raw {
public:
    // Raw mode on `fd`; the system's sentence when it is not a terminal or refuses.
    static std::expected<Raw, std::string> enter(int fd);
    Raw(Raw&& other) noexcept;
    Raw& operator=(Raw&&) = delete;
    ~Raw();

private:
    Raw() = default;
    int fd_ = -1;
    unsigned char saved_[128]{};  // the terminal's settings before, restored at the end
};

// Waits up to `timeout_ms` for input on `fd`; true when a key was pressed (its
// bytes are read and dropped). Errors and interruptions count as no key.
bool key_pressed(int fd, int timeout_ms) noexcept;

}  // namespace tarnvik::platform::terminal
