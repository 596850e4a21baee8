#pragma once
// Starting helper programs (message boxes, openers) with an argument list,
// never through a shell, so no text can change what runs.
#include <string>
#include <vector>

namespace tarnvik::platform {

// Runs `arguments[0]` (looked up on PATH) with the arguments and waits for it.
// Returns its exit status, or -1 when it could not be started or did not exit.
int run_and_wait(const std::vector<std::string>& arguments);

}  // namespace tarnvik::platform
