#include "tarnvik_core/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tarnvik_core {
namespace {
std::atomic<FailureHook> failure_hook{nullptr};
std::atomic<bool> failing{false};
}  // namespace

void set_failure_hook(FailureHook hook) noexcept { failure_hook.store(hook); }

void fatal(std::string_view message) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // A hook that itself fails must not recurse forever.
    if (!failing.exchange(true)) {
        if (FailureHook hook = failure_hook.load()) hook(message);
    }
    std::abort();
}

}  // namespace tarnvik_core
