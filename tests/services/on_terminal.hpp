#pragma once
// The tool run on a pseudo-terminal, as a person runs it: keys and mouse
// reports typed into its terminal, what it prints read back, its exit status
// and whether it left the terminal as it found it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnvik/cli/tool_run.hpp"

namespace tarnvik::testing {

// The tool running on a pseudo-terminal: its terminal's far end, its output.
class OnTerminal {
public:
    explicit OnTerminal(std::vector<std::string> args) {
        args.insert(args.begin(), tool().string());
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Reads what the tool printed until `text` shows or the time is up.
    bool wait_for(const std::string& text, std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            read_some(10);
        }
        return true;
    }
    // Reads what the tool prints for a while, so that a full terminal never holds it up.
    void pump(std::chrono::milliseconds during) {
        const auto until = std::chrono::steady_clock::now() + during;
        while (std::chrono::steady_clock::now() < until) read_some(5);
    }
    void type(std::string_view keys) { ASSERT_GT(::write(master_, keys.data(), keys.size()), 0); }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status (128 + signal when killed by one), or none when it ran past `within`.
    std::optional<int> wait(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            read_some(10);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
        }
        return std::nullopt;
    }
    // Whether the terminal is back in its ordinary mode (echo, whole lines).
    bool terminal_ordinary() {
        termios now{};
        if (::tcgetattr(master_, &now) != 0) return false;
        return (now.c_lflag & ECHO) != 0 && (now.c_lflag & ICANON) != 0;
    }
    const std::string& output() const { return output_; }

private:
    void read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_;
};

}  // namespace tarnvik::testing
