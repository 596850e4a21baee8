// The standard descriptors held at start, each case in a child process of
// its own, whose descriptors 0-2 it may close: a closed one gets a stand-in
// that refuses what the closed one refused, a closed output's stand-in opened
// anew by name is known as the closed stream, an open one stays as it was and
// is no stand-in, and the next file opened lands past them, with /dev/null and
// with no /dev/null.
#include "tarnvik/platform/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tarnvik::platform {
namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(int fd) {
    struct stat s {};
    ::fstat(fd, &s);
    return {s.st_dev, s.st_ino};
}

// What closed_stream_reached says of descriptor `fd` opened anew by name for
// writing, as /dev/stdout opens it; "" when it says nothing.
std::string reached_by_name(int fd) {
    const int opened = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return "not opened";
    const auto said = closed_stream_reached(opened);
    ::close(opened);
    return said ? std::string(*said) : "";
}

// What is wrong with descriptor `fd` after the reservation; empty when nothing.
std::string fault_of(int fd, bool was_closed, const Identity& before, const char* null_device) {
    const std::string name = "descriptor " + std::to_string(fd);
    struct stat s {};
    if (::fstat(fd, &s) != 0) return name + " is still closed";
    // An open output named anew is a file like any other.
    if (!was_closed && fd != STDIN_FILENO && !reached_by_name(fd).empty()) return name + " was open and is taken as closed";
    if (!was_closed) return identity_of(fd) == before ? "" : name + " was open and was replaced";
    struct stat null {};
    const bool null_stands_in = fd == STDIN_FILENO && ::stat(null_device, &null) == 0;
    if (null_stands_in && (!S_ISCHR(s.st_mode) || s.st_rdev != null.st_rdev)) return name + " is not " + null_device;
    if (!null_stands_in && !S_ISFIFO(s.st_mode)) return name + " is not a pipe's end";
    char byte = 'x';
    errno = 0;
    const ssize_t done = fd == STDIN_FILENO ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
    if (done != -1 || errno != EBADF) return name + " does not refuse as a closed one (" + std::to_string(done) + ")";
    if (fd == STDIN_FILENO) return "";
    // Named anew (/dev/stdout), a closed output is known as closed.
    const std::string expected = fd == STDOUT_FILENO ? "standard output is closed" : "standard error is closed";
    if (const std::string said = reached_by_name(fd); said != expected) return name + " named anew: \"" + said + "\"";
    return "";
}

// Closes `closed`, reserves, and ends with status 0, or 1 after saying what
// went wrong on the check's error stream (kept aside, as 2 may be closed).
[[noreturn]] void reserve_in_child(const std::set<int>& closed, const char* null_device) {
    const int said = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    Identity before[3];
    for (int fd = 0; fd < 3; ++fd) before[fd] = identity_of(fd);
    for (const int fd : closed) ::close(fd);
    std::string fault;
    if (auto held = reserve_standard_streams(null_device); !held) fault = held.error();
    for (int fd = 0; fd < 3 && fault.empty(); ++fd) fault = fault_of(fd, closed.contains(fd), before[fd], null_device);
    const int next = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fault.empty() && next < 3) fault = "the next file opened became descriptor " + std::to_string(next);
    [[maybe_unused]] const ssize_t n = ::write(said, fault.data(), fault.size());
    std::_Exit(fault.empty() ? 0 : 1);
}

TEST(StandardStreamsDeathTest, ClosedOnesGetAStandInThatRefusesAsTheyDidAndOpenOnesStay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::set<int> closed_sets[] = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    // A missing null device leaves only pipes: the fallback's ends must
    // still land on the right numbers when the pipe takes two closed ones.
    for (const char* null_device : {"/dev/null", "/nonexistent/null"}) {
        for (const std::set<int>& closed : closed_sets) {
            std::string named = std::string(null_device) + ", closed:";
            for (const int fd : closed) named += " " + std::to_string(fd);
            SCOPED_TRACE(named);
            EXPECT_EXIT(reserve_in_child(closed, null_device), ::testing::ExitedWithCode(0), "");
        }
    }
}

}  // namespace
}  // namespace tarnvik::platform
