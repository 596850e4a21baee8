#pragma once
// Drives the JACK test peer (tests/support/jack_peer) as a child process:
// commands go to its standard input, its lines are collected from its
// standard output on a thread of their own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnvik::testing {

class JackPeer {
public:
    // A line "sent FRAME BYTES" or "got FRAME BYTES".
    struct Timed {
        std::uint64_t frame = 0;  // the JACK frame time of its period
        std::uint64_t usec = 0;   // the server's clock when that period ran
        std::vector<std::uint8_t> bytes;
    };

    JackPeer(const std::string& mode, const std::string& client_name) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes for the JACK peer");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::vector<std::string> args{TARNVIK_JACK_PEER, mode, client_name};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int e = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (e != 0) throw std::runtime_error("the JACK peer did not start");
        in_ = to_child[1];
        out_ = from_child[0];
        reader_ = std::thread([this] { read_lines(); });
        if (!wait_for([](const std::string& l) { return l == "ready"; }, std::chrono::seconds(10)))
            throw std::runtime_error("the JACK peer did not get ready");
    }

    ~JackPeer() {
        command("quit");
        ::close(in_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reader_.join();
        ::close(out_);
    }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(in_, text.data(), text.size());
    }

    // Waits until a line satisfies `wanted`; true when one did in time.
    bool wait_for(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = looked_; i < lines_.size(); ++i)
                if (wanted(lines_[i])) {
                    looked_ = i + 1;
                    return true;
                }
            return false;
        });
    }

    // The "got" (or "sent") lines so far.
    std::vector<Timed> lines(const std::string& kind) {
        std::lock_guard lock(mutex_);
        std::vector<Timed> out;
        for (const auto& line : lines_) {
            std::istringstream words(line);
            std::string what;
            words >> what;
            if (what != kind) continue;
            Timed t;
            words >> t.frame >> t.usec;
            std::string byte;
            while (words >> byte) t.bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
            out.push_back(std::move(t));
        }
        return out;
    }

    // How many periods the server reported broken so far: what crossed one
    // may be lost on the way, by the server, not by its clients.
    std::size_t xruns() { return lines("xrun").size(); }

    // Waits until `count` lines of `kind` came; returns every line so far, which
    // may be more.
    std::vector<Timed> wait_lines(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto got = lines(kind);
            if (got.size() >= count) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return lines(kind);
    }

    // The first `count` lines of `kind`, once they came (all that came when
    // fewer did in time): a check of what it waited for does not fail because
    // the next line, sent a moment later, came early on a loaded machine. A
    // check that nothing more arrives waits with `wait_lines` for one line more.
    std::vector<Timed> first_lines(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout) {
        auto got = wait_lines(kind, count, timeout);
        if (got.size() > count) got.resize(count);
        return got;
    }

private:
    void read_lines() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            std::lock_guard lock(mutex_);
            while ((end = pending.find('\n')) != std::string::npos) {
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            changed_.notify_all();
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t looked_ = 0;  // lines before this were matched by an earlier wait
};

}  // namespace tarnvik::testing
