#pragma once
// One way to end the program when an internal invariant breaks.
//
// Errors a user can cause are values (std::expected with a finished sentence);
// `fatal` is only for states that valid data cannot reach. It prints the message
// on standard error, runs the program's failure hook with a description that
// names where it arose ("file:line:column: message"; the window program shows it
// in a message box) and aborts.
#include <source_location>
#include <string_view>

namespace tarnvik_core {

using FailureHook = void (*)(std::string_view description);

// Sets the hook that `fatal` runs before aborting; the last one set wins.
// Gives the hook it replaces, so that a new one can run it after its own work.
// Thread-safe; meant to be called once at program start.
FailureHook set_failure_hook(FailureHook hook) noexcept;

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace tarnvik_core
