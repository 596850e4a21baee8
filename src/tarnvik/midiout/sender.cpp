/*
 * Runs a `Follower` on its own thread. About every millisecond it asks the source where the song
 * is and steps the follower with the wall seconds since the thread began. When the shared stop
 * flag is set, the loop ends and the follower silences. `halt` sets that flag and joins, so
 * destruction and move-assignment both wait for the old thread, which has sent its silence by
 * then.
 */
#include "tarnvik/midiout/sender.hpp"

#include <chrono>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"

namespace tarnvik::midiout {

Sender Sender::start(std::unique_ptr<Sink> sink, Song song, std::function<SongAt()> source) {
    Sender sender;
    // The flag is shared with the thread's lambda, so it stays alive however the `Sender` is
    // moved.
    sender.stop_ = std::make_shared<std::atomic<bool>>(false);
    sender.thread_ = std::thread([stop = sender.stop_, sink = std::move(sink), song = std::move(song),
                                  source = std::move(source)]() mutable {
        base::guarded("the MIDI-out follower", [&] {
            platform::priority::raise(platform::priority::Level::Highest);
            Follower<std::unique_ptr<Sink>> follower(std::move(song), std::move(sink));
            const auto began = std::chrono::steady_clock::now();
            while (!stop->load(std::memory_order_acquire)) {
                const SongAt at = source();
                const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
                // Wall time counts from the thread's start, clamped at 0, which matches the
                // follower's own wall clock.
                follower.step(at.playing, at.position_s, std::max(wall.count(), 0.0));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Once stopped, notes still sounding get their note-offs and touched controllers are
            // reset before the thread ends.
            follower.silence();
        });
    });
    return sender;
}

void Sender::halt() noexcept {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

Sender& Sender::operator=(Sender&& other) noexcept {
    // The running thread is stopped and joined before its handle is replaced, since assigning over
    // a joinable `std::thread` terminates.
    halt();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
    return *this;
}

Sender::~Sender() { halt(); }

}  // namespace tarnvik::midiout
