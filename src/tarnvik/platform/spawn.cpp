#include "tarnvik/platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarnvik::platform {

namespace {

std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The programs ignore SIGPIPE and SIGXFSZ (a write to a pipe whose reader left,
// or past a file-size limit, fails instead); a helper starts with the system's
// defaults, as from a shell.
class DefaultSignals {
public:
    DefaultSignals() {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Starts the program with the caller's environment; none when it cannot start.
std::optional<pid_t> spawn(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    std::vector<char*> argv = argv_of(arguments);
    pid_t child = 0;
    const DefaultSignals signals;
    if (posix_spawnp(&child, argv[0], nullptr, signals.get(), argv.data(), environ) != 0) return std::nullopt;
    return child;
}

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_and_wait(const std::vector<std::string>& arguments) {
    const std::optional<pid_t> child = spawn(arguments);
    return child ? wait_for(*child) : -1;
}

std::optional<Finished> run_and_read(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    std::array<int, 2> pipe_ends{};
    if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    std::vector<char*> argv = argv_of(arguments);
    pid_t child = 0;
    const DefaultSignals signals;
    const bool started = posix_spawnp(&child, argv[0], &actions, signals.get(), argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (!started) {
        close(pipe_ends[0]);
        return std::nullopt;
    }
    Finished finished;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = read(pipe_ends[0], chunk.data(), chunk.size());
        if (got > 0) {
            finished.output.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_ends[0]);
    finished.status = wait_for(child);
    return finished;
}

bool start_detached(const std::vector<std::string>& arguments) {
    const std::optional<pid_t> child = spawn(arguments);
    if (!child) return false;
    try {
        std::thread([pid = *child] { wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread for the wait: the helper runs on and is reaped when this
        // process ends; it was started all the same.
    }
    return true;
}

}  // namespace tarnvik::platform
