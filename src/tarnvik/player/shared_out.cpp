/*
 * Keeps an audio device stream running on its own thread and feeds it player audio through
 * device_pull. The device callback and the keeper share a Shared, and its lock ensures only one of
 * them pulls at a time. The keeper watches the stream every 50 ms. It drops the stream when its
 * failed flag is set or when no callback has come for over a second. After that it pulls 10 ms
 * pieces itself at real-time pace and tries to reopen every 500 ms. Only the first open reports
 * through the ready promise, and if that open fails the thread ends.
 */
#include "tarnvik/player/shared_out.hpp"

#include <chrono>
#include <mutex>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/player/silent_out.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::shared_out {

namespace {

using steady = std::chrono::steady_clock;
constexpr auto WATCH_EVERY = std::chrono::milliseconds(50);
constexpr auto SILENT_FOR = std::chrono::seconds(1);
constexpr auto RETRY_EVERY = std::chrono::milliseconds(500);

// What the keeper shares with the device callback of its current stream.
struct Shared {
    explicit Shared(player::PullData pull_) : pull(std::move(pull_)) {}
    tarnvik_core::realtime::Mutex lock;  // the callback only tries it
    player::PullData pull;
    steady::time_point start = steady::now();
    std::atomic<std::int64_t> last_call_ms{0};

    std::int64_t since_start_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
    }
};

DeviceCallback device_callback(const std::shared_ptr<Shared>& shared) {
    return [shared](std::span<float> buffer, std::size_t channels) {
        tarnvik_core::realtime::mark_thread();
        shared->last_call_ms.store(shared->since_start_ms(), std::memory_order_relaxed);
        // Only tries the lock, because the keeper holds it while it pulls.
        if (shared->lock.try_lock()) {
            player::device_pull(shared->pull, buffer, channels);
            shared->lock.unlock();
        } else {
            // The keeper is replacing the stream: silence now rather than a wait.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            player::Stats& stats = *shared->pull.output.stats;
            // Dropouts count only once playback has started.
            if (stats.started.load(std::memory_order_relaxed)) stats.dropouts.fetch_add(1, std::memory_order_relaxed);
        }
        tarnvik_core::realtime::mark_thread(false);
    };
}

void run(Opener& opener, const std::shared_ptr<Shared>& shared, double rate, std::promise<Ready>& ready,
         const std::atomic<bool>& stop) {
    // A flag handed to the opener. When it reads true, the watch loop drops the stream.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto opened = opener(rate, device_callback(shared), failed);
    if (!opened) {
        ready.set_value(std::unexpected(opened.error()));
        return;
    }
    ready.set_value(opened->name);
    // Starting the silence clock at the open means time before the first callback is not taken as
    // a dead device.
    shared->last_call_ms.store(shared->since_start_ms());
    std::unique_ptr<Stream> stream = std::move(opened->stream);
    // A drain piece is a hundredth of a second, so 480 frames at 48 kHz, and the buffer holds 960
    // interleaved stereo floats.
    const std::uint64_t drain_frames = static_cast<std::uint64_t>(rate / 100.0);
    std::vector<float> drain(2 * drain_frames, 0.0f);

    while (!stop.load(std::memory_order_acquire)) {
        if (stream) {
            std::this_thread::sleep_for(WATCH_EVERY);
            const auto quiet_ms = shared->since_start_ms() - shared->last_call_ms.load(std::memory_order_relaxed);
            if (failed->load() || quiet_ms > std::chrono::milliseconds(SILENT_FOR).count()) {
                // Destroying the stream makes the next pass take the drain path.
                stream.reset();
            }
            continue;
        }
        // No device: drain at real-time pace, trying to open again every half second.
        player::drain_until_reopened(
            stop, drain_frames, rate, RETRY_EVERY,
            [&] {
                // The keeper may wait here. A callback that finds the lock taken writes silence
                // instead.
                std::lock_guard hold(shared->lock);
                player::device_pull(shared->pull, drain, 2);
            },
            [&] {
                // Each open gets a fresh flag, so a flag the dropped stream set cannot end its
                // successor.
                failed = std::make_shared<std::atomic<bool>>(false);
                auto again = opener(rate, device_callback(shared), failed);
                if (!again) return false;
                shared->last_call_ms.store(shared->since_start_ms());
                stream = std::move(again->stream);
                return true;
            });
    }
}

}  // namespace

SharedOut::~SharedOut() {
    // Joining after setting stop means the thread never outlives the flag it reads through a raw
    // pointer.
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

SharedOut keep(Opener opener, player::PullData pull, double rate, std::promise<Ready> ready) {
    SharedOut out;
    out.stop_ = std::make_unique<std::atomic<bool>>(false);
    auto shared = std::make_shared<Shared>(std::move(pull));
    // The flag lives behind a unique_ptr, so its address stays fixed when the returned SharedOut
    // is moved.
    out.thread_ = std::thread([opener = std::move(opener), shared, rate, ready = std::move(ready),
                               stop = out.stop_.get()]() mutable {
        base::guarded("the shared output", [&] { run(opener, shared, rate, ready, *stop); });
    });
    return out;
}

}  // namespace tarnvik::shared_out
