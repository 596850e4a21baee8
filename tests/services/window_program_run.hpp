#pragma once
// One start of the window program on the test display (scripts/services), for
// the checks that drive it as a user would: a scratch home of its own (HOME,
// the XDG folders and its data home), the program started with arguments and
// waited for until its first frame shows, and on the way out the program
// stopped and the scratch home removed.
#include <gtest/gtest.h>

#include "window_rig.hpp"
// After the test framework, whose names the X headers' macros would spell.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnvik::testing {

class WindowProgramRun : public ::testing::Test {
protected:
    // `name` names the scratch folder ("/tmp/{name}-XXXXXX").
    explicit WindowProgramRun(std::string name) : name_(std::move(name)) {}

    std::filesystem::path scratch;
    std::optional<WindowRig> rig;
    pid_t pid = 0;

    void SetUp() override {
        if (std::getenv("TARNVIK_SERVICES") == nullptr) GTEST_SKIP() << "needs scripts/services";
        std::string pattern = "/tmp/" + name_ + "-XXXXXX";
        scratch = ::mkdtemp(pattern.data());
        ::setenv("HOME", scratch.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        ::setenv("TARNVIK_HOME", (scratch / "home").c_str(), 1);
        rig.emplace();
        ASSERT_TRUE(rig->connected());
    }
    void TearDown() override {
        if (rig) rig->keep_screen_if_failed();
        end_started(pid);
        ::unsetenv("TARNVIK_HOME");
        if (!scratch.empty()) std::filesystem::remove_all(scratch);
    }

    // Starts the program (with the descriptors `closed` closed, as a shell's
    // `>&-` starts it) and waits until the pixel at (`x`, `y`) shows `first`:
    // its first frame.
    void start_program(const std::vector<std::string>& arguments, int x, int y, const Rgb& first,
                       const std::vector<int>& closed = {}) {
        std::vector<std::string> words{BELLOWYN_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
        const int spawned = ::posix_spawn(&pid, BELLOWYN_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        ASSERT_TRUE(rig->wait_for_pixel(x, y, first, std::chrono::seconds(10))) << "the first frame";
    }
    // The program's exit status once it ended (-1: by a signal), within 10 s.
    std::optional<int> ended() {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(-1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    // A process the check started, killed when it still runs.
    static void end_started(pid_t started) {
        if (started != 0 && ::waitpid(started, nullptr, WNOHANG) == 0) {
            ::kill(started, SIGKILL);
            ::waitpid(started, nullptr, 0);
        }
    }
    // Waits until `pred` holds (at most `limit`).
    static bool wait(const std::function<bool()>& pred,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pred();
    }

private:
    std::string name_;
};

}  // namespace tarnvik::testing
