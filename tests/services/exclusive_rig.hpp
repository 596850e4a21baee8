#pragma once
// What the checks of the exclusive output share: a program of the test's own
// (the JACK peer recording the card's sound) and a holder of the card's
// reservation on the session bus.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/platform/dbus.hpp"

extern char** environ;

namespace tarnvik::exclusive {

using namespace std::chrono_literals;

// A program of the test's own, started with an argument list and stopped by its process id.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool running() const { return pid_ > 0; }
    // Asks it to end and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Holds the card's reservation name on the session bus and answers release
// requests as told; queued behind a newcomer, it gets the name back after.
class ReservationHolder {
public:
    explicit ReservationHolder(bool answer) {
        auto bus = platform::dbus::open(platform::dbus::Bus::Session);
        EXPECT_TRUE(bus) << bus.error();
        if (!bus) return;
        unique_ = bus->unique_name();
        EXPECT_TRUE(bus->serve(PATH, "org.freedesktop.ReserveDevice1", "RequestRelease",
                               [answer](platform::dbus::Reply&) {
                                   return std::expected<std::vector<platform::dbus::Value>, std::string>(
                                       std::vector<platform::dbus::Value>{answer});
                               }));
        const auto owner = bus->request_name(NAME, 1);  // allows replacement, waits in the queue
        EXPECT_TRUE(owner && *owner);
        thread_ = std::thread([this, bus = std::move(*bus)]() mutable {
            while (!stop_) (void)bus.process(20ms);
        });
    }
    ~ReservationHolder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string& unique_name() const { return unique_; }

    static constexpr const char* NAME = "org.freedesktop.ReserveDevice1.Audio0";
    static constexpr const char* PATH = "/org/freedesktop/ReserveDevice1/Audio0";

private:
    std::string unique_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarnvik::exclusive
