// The standard descriptors held at start, each case in a child process of
// its own, whose descriptors 0-2 it may close: a closed one gets a stand-in
// that refuses what the closed one refused, an open one stays as it was, and
// the next file opened lands past them, with /dev/null and with no /dev/null.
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

// What is wrong with descriptor `fd` after the reservation; empty when nothing.
std::string fault_of(int fd, bool was_closed, const Identity& before, const char* null_device) {
    const std::string name = "descriptor " + std::to_string(fd);
    struct stat s {};
    if (::fstat(fd, &s) != 0) return name + " is still closed";
    if (!was_closed) return identity_of(fd) == before ? "" : name + " was open and was replaced";
    struct stat null {};
    const bool has_null = ::stat(null_device, &null) == 0;
    if (has_null && (!S_ISCHR(s.st_mode) || s.st_rdev != null.st_rdev)) return name + " is not " + null_device;
    if (!has_null && !S_ISFIFO(s.st_mode)) return name + " is not a pipe's end";
    char byte = 'x';
    errno = 0;
    const ssize_t done = fd == STDIN_FILENO ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
    if (done != -1 || errno != EBADF) return name + " does not refuse as a closed one (" + std::to_string(done) + ")";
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
