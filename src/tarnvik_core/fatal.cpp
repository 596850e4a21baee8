/*
 * Ends the program on a broken invariant. The message goes to standard error and is flushed first.
 * The shared hook, read atomically, then gets a "file:line:column: message" description at most
 * once per process, and the process aborts.
 */
#include "tarnvik_core/fatal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tarnvik_core {
namespace {
std::atomic<FailureHook> failure_hook{nullptr};
// Set by the first call and never cleared, so a later or nested fatal skips the hook.
std::atomic<bool> failing{false};
}  // namespace

FailureHook set_failure_hook(FailureHook hook) noexcept { return failure_hook.exchange(hook); }

void fatal(std::string_view message, std::source_location where) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // A hook that itself fails must not recurse forever.
    if (!failing.exchange(true)) {
        if (FailureHook hook = failure_hook.load()) {
            char description[1024];
            int n = std::snprintf(description, sizeof description, "%s:%u:%u: %.*s", where.file_name(),
                                  static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
                                  static_cast<int>(message.size()), message.data());
            hook(std::string_view(description, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof description - 1)));
        }
    }
    std::abort();
}

}  // namespace tarnvik_core
