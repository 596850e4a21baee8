#pragma once
// What a real-time thread may not do, and how a watcher learns that it did.
//
// The render thread (and later every device callback) marks itself, and so do
// the threads that render on its behalf (the layer pool's workers and the
// mixer's block threads, through the sound-thread start hook the player
// registers). A marked thread never allocates, frees, waits on a lock or
// writes to standard error while it renders. Production code does not check
// that; it only says so: the project's mutex wrapper and its one-line error
// writer tell the installed watcher when a marked thread blocks on a lock or
// writes a line, and the test programs' allocator tells it about memory. With
// no watcher installed (the programs) nothing is reported.
//
//   marked thread ─► Mutex::lock / error_line ─► watcher (tests: a record of breaches)
#include <atomic>
#include <mutex>
#include <string_view>

namespace tarnvik_core::realtime {

// Marks the calling thread as real-time (or, with false, no longer: a thread
// that leaves real time to tear down).
void mark_thread(bool on = true) noexcept;

// True on a thread that marked itself.
bool marked() noexcept;

// Told what a marked thread did that it must not ("a blocking lock", "a line on
// standard error", ...). Called on the offending thread; must not allocate.
using Watcher = void (*)(const char* what) noexcept;

// Installs the watcher (the last one set wins; null removes it).
void watch(Watcher watcher) noexcept;

// Reports `what` to the watcher when the calling thread is marked.
void breach(const char* what) noexcept;

// A mutex that real-time threads may only try. `lock` on a marked thread is
// reported as a breach (it may wait for a reader); `try_lock` never is.
// Meets the standard Lockable requirements, so std::lock_guard and
// std::unique_lock work with it.
class Mutex {
public:
    void lock() {
        breach("a blocking lock");
        mutex_.lock();
    }
    bool try_lock() noexcept { return mutex_.try_lock(); }
    void unlock() noexcept { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Writes `line` and a line feed to standard error in one write, unbuffered.
// On a marked thread this is a breach, reported before writing.
void error_line(std::string_view line) noexcept;

}  // namespace tarnvik_core::realtime
