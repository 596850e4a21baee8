/*
 * Reports a failure to the user on standard error and, when a desktop display is set, also in a
 * zenity dialog. `windowed` routes the core's failure hook and the terminate handler to that same
 * report. After an uncaught exception, the report is followed by an abort.
 */
#include "tarnvik/platform/message_box.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tarnvik/platform/spawn.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/fatal.hpp"

namespace tarnvik {
namespace {

bool has_desktop() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display, so no dialog is tried.
    return (x11 && *x11) || (wayland && *wayland);
}

void show_failure(std::string_view description) {
    say(std::string(product::get().name) + " stopped", description);
}

void show_uncaught() {
    std::string description = "an uncaught exception";
    if (std::exception_ptr current = std::current_exception()) {
        // Rethrowing the current exception is the only way to reach its message; a non-standard
        // exception keeps the generic description.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
        }
    }
    show_failure(description);
    std::abort();
}

}  // namespace

void say(std::string_view title, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
                 text.data());
    std::fflush(stderr);
    if (!has_desktop()) return;
    // --no-markup: the text is shown as it stands, never read as markup.
    platform::run_and_wait({"zenity", "--info", "--no-markup", "--title=" + std::string(title),
                            "--text=" + std::string(text)});
}

void windowed() {
    tarnvik_core::set_failure_hook(show_failure);
    std::set_terminate(show_uncaught);
}

}  // namespace tarnvik
