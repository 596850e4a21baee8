#include "tarnvik/platform/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tarnvik::platform {

namespace {

// Who each output's stand-in is, set once in main before any thread starts
// and only read afterwards.
struct StandIn {
    bool held = false;
    dev_t device = 0;
    ino_t inode = 0;
};
std::array<StandIn, 3> stand_ins;

bool closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A pipe's end that refuses what the closed descriptor `fd` refused: the
// write end for standard input (reads fail), the read end for the outputs
// (writes fail). The other end is closed; -1 when no pipe could be made.
int pipe_end_for(int fd) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const bool input = fd == STDIN_FILENO;
    ::close(input ? ends[0] : ends[1]);
    return input ? ends[1] : ends[0];
}

// The stand-in for the closed `fd`, opened at whatever number is free. No
// close-on-exec: helper programs inherit it as they would inherit the stream.
int stand_in_for(int fd, const char* null_device) {
    if (fd != STDIN_FILENO) return pipe_end_for(fd);
    const int opened = ::open(null_device, O_WRONLY);
    return opened >= 0 ? opened : pipe_end_for(fd);
}

// Puts `opened` at `fd`; false (errno telling why) when it could not.
bool place(int opened, int fd) {
    if (opened == fd) return true;
    const bool placed = ::dup2(opened, fd) == fd;
    const int reason = errno;
    ::close(opened);
    errno = reason;
    return placed;
}

}  // namespace

std::expected<void, std::string> reserve_standard_streams(const char* null_device) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!closed(fd)) continue;
        const int opened = stand_in_for(fd, null_device);
        if (opened < 0 || !place(opened, fd))
            return std::unexpected(std::string("cannot hold standard descriptor ") + std::to_string(fd) + ": " +
                                   std::strerror(errno));
        struct stat held {};
        if (fd != STDIN_FILENO && ::fstat(fd, &held) == 0) stand_ins[fd] = {true, held.st_dev, held.st_ino};
    }
    return {};
}

std::optional<std::string_view> closed_stream_reached(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISFIFO(opened.st_mode)) return std::nullopt;
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        const StandIn& held = stand_ins[stream];
        if (held.held && held.device == opened.st_dev && held.inode == opened.st_ino)
            return stream == STDOUT_FILENO ? "standard output is closed" : "standard error is closed";
    }
    return std::nullopt;
}

}  // namespace tarnvik::platform
