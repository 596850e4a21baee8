/*
 * Keeps a per-thread real-time mark and one process-wide watcher, and hands each breach on a
 * marked thread to that watcher; error_line reports itself as a breach, then sends the line plus a
 * line feed to standard error.
 */
#include "tarnvik_core/realtime.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarnvik_core::realtime {
namespace {
thread_local bool marked_here = false;
std::atomic<Watcher> watcher{nullptr};
}  // namespace

void mark_thread(bool on) noexcept { marked_here = on; }

bool marked() noexcept { return marked_here; }

void watch(Watcher w) noexcept { watcher.store(w, std::memory_order_release); }

void breach(const char* what) noexcept {
    if (!marked_here) return;
    if (Watcher w = watcher.load(std::memory_order_acquire)) w(what);
}

void error_line(std::string_view line) noexcept {
    breach("a line on standard error");
    // One write call, so that lines of different threads never interleave.
    char buffer[1024];
    // Longer lines are cut to 1023 bytes so the line feed always fits.
    const std::size_t n = std::min(line.size(), sizeof buffer - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\n';
    std::size_t done = 0;
    while (done < n + 1) {
        const ssize_t wrote = ::write(STDERR_FILENO, buffer + done, n + 1 - done);
        // After an error or a zero-byte write, the rest of the line is dropped unreported.
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace tarnvik_core::realtime
