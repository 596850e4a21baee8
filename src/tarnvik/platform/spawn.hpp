#pragma once
// Starting helper programs (message boxes, openers) with an argument list,
// never through a shell, so no text can change what runs.
#include <optional>
#include <string>
#include <vector>

namespace tarnvik::platform {

// Runs `arguments[0]` (looked up on PATH) with the arguments and waits for it.
// Returns its exit status, or -1 when it could not be started or did not exit.
int run_and_wait(const std::vector<std::string>& arguments);

// What a helper printed and how it ended.
struct Finished {
    int status = -1;     // the exit status, -1 when it did not exit
    std::string output;  // its standard output, whole
};

// Runs a helper as `run_and_wait` does and reads its standard output until it
// ends; none when it could not be started.
std::optional<Finished> run_and_read(const std::vector<std::string>& arguments);

// Starts a helper that may keep running (an opener some desktops keep alive)
// and returns at once; a thread of its own waits for it to end, so it leaves
// no zombie and the caller never waits. False when it could not be started.
bool start_detached(const std::vector<std::string>& arguments);

}  // namespace tarnvik::platform
