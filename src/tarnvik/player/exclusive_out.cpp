#include "tarnvik/player/exclusive_out.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "tarnvik/base/text.hpp"
#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik/player/silent_out.hpp"
#include "tarnvik_core/realtime.hpp"

namespace tarnvik::exclusive {

namespace {

using steady = std::chrono::steady_clock;
constexpr int WAIT_MS = 500;
constexpr auto RETRY_EVERY = std::chrono::milliseconds(500);
constexpr auto WATCH_EVERY = std::chrono::milliseconds(30);
// A device settles over its first periods; late wakes among them are not dropouts.
constexpr std::uint64_t SETTLING_PERIODS = 20;

void count_dropout(player::Stats& stats) noexcept {
    if (stats.started.load(std::memory_order_relaxed)) stats.dropouts.fetch_add(1, std::memory_order_relaxed);
}

// Marks the thread real-time while it lives, also when a failure leaves early.
struct RealTime {
    RealTime() noexcept { tarnvik_core::realtime::mark_thread(); }
    ~RealTime() { tarnvik_core::realtime::mark_thread(false); }
    RealTime(const RealTime&) = delete;
    RealTime& operator=(const RealTime&) = delete;
};

// What the thread keeps from stream to stream.
struct Loop {
    Device& device;
    player::PullData& pull;
    std::uint32_t rate;
    const std::atomic<bool>& stop;
    Dither dither;
    std::vector<float> samples;
    std::vector<std::byte> bytes;
};

// Plays one stream until it is lost or the thread is stopped.
void play(Loop& loop, const Opened& opened) {
    Stream& stream = *opened.stream;
    const std::size_t frames = opened.frames;
    loop.samples.assign(2 * frames, 0.0f);
    loop.bytes.assign(2 * frames * FORMATS[opened.format].bytes, std::byte{0});

    std::atomic<float> gain{1.0f};
    std::optional<VolumeWatcher> watcher;
    if (opened.soft_volume && loop.device.volume) {
        if (auto source = loop.device.volume(opened.id)) watcher.emplace(std::move(source), gain);
    }
    float previous_gain = gain.load(std::memory_order_relaxed);

    player::Stats& stats = *loop.pull.output.stats;
    const auto late = std::chrono::duration_cast<steady::duration>(
        std::chrono::duration<double>(2.0 * static_cast<double>(frames) / loop.rate));
    if (stream.start(loop.bytes) == Io::Lost) return;

    const RealTime marked;
    auto previous_wake = steady::now();
    auto last_progress = previous_wake;  // the latest period the device took
    std::uint64_t played = 0;
    // An underrun is mended in place and counted once; a device that keeps
    // failing without taking a period for 500 ms is gone.
    const auto underrun = [&](steady::time_point now) {
        count_dropout(stats);
        previous_wake = now;  // the mend's own delay is no late wake
        return now - last_progress <= std::chrono::milliseconds(WAIT_MS);
    };
    while (!loop.stop.load(std::memory_order_acquire)) {
        if (watcher && watcher->failed()) break;
        const Io waited = stream.wait(WAIT_MS);
        if (waited == Io::Lost) break;
        const auto now = steady::now();
        if (waited == Io::Underrun) {
            if (!underrun(now)) break;
            continue;
        }
        if (played > SETTLING_PERIODS && now - previous_wake > late) count_dropout(stats);
        previous_wake = now;
        player::device_pull(loop.pull, loop.samples, 2, stream.queued());
        const float target = gain.load(std::memory_order_relaxed);
        convert(opened.format, loop.samples, previous_gain, target, loop.dither, loop.bytes);
        previous_gain = target;
        const Io written = stream.write(loop.bytes);
        if (written == Io::Lost) break;
        // The period went to the device after the mend: only the underrun is counted.
        if (written == Io::Underrun && !underrun(now)) break;
        ++played;
        last_progress = now;
    }
}

void run(Device& device, player::PullData& pull, std::uint32_t rate, std::promise<Ready>& ready,
         const std::atomic<bool>& stop) {
    auto first = device.open(rate);
    if (!first) {
        ready.set_value(std::unexpected(first.error()));
        return;
    }
    ready.set_value(description(*first, rate));
    platform::priority::raise(platform::priority::Level::Render);

    Loop loop{device, pull, rate, stop, Dither{}, {}, {}};
    std::optional<Opened> current = std::move(*first);
    const std::uint64_t drain_frames = rate / 100;
    std::vector<float> drain(2 * drain_frames, 0.0f);

    while (!stop.load(std::memory_order_acquire)) {
        if (current) {
            // A failure inside is one line on standard error, and the stream counts as lost.
            base::guarded("the exclusive output", [&] { play(loop, *current); });
            const std::string lost = std::move(current->name);
            current.reset();  // hands the device back before the drain begins
            if (!stop.load(std::memory_order_acquire)) {
                tarnvik_core::realtime::error_line(fmt::format(
                    "the exclusive output lost {}; the player keeps time and plays there again once it is back",
                    lost.empty() ? "its device" : base::printable(lost)));
            }
            continue;
        }
        // No device: drain at real-time pace, trying to open again every half second.
        player::drain_until_reopened(
            stop, drain_frames, rate, RETRY_EVERY, [&] { player::device_pull(pull, drain, 2); },
            [&] {
                auto again = device.open(rate);
                if (!again) return false;
                current = std::move(*again);
                tarnvik_core::realtime::error_line(fmt::format(
                    "the exclusive output plays on {} again",
                    current->name.empty() ? "its device" : base::printable(current->name)));
                return true;
            });
    }
}

}  // namespace

std::string description(const Opened& opened, std::uint32_t rate) {
    const double ms = static_cast<double>(opened.frames) * 1000.0 / static_cast<double>(rate);
    return fmt::format("{} (exclusive: {:.0f} ms at a time, {})", opened.name, ms, FORMATS[opened.format].name);
}

Exclusive::~Exclusive() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

Exclusive start(Device device, player::PullData pull, std::uint32_t rate, std::promise<Ready> ready) {
    Exclusive out;
    out.stop_ = std::make_unique<std::atomic<bool>>(false);
    out.thread_ = std::thread([device = std::move(device), pull = std::move(pull), rate, ready = std::move(ready),
                               stop = out.stop_.get()]() mutable {
        base::guarded("the exclusive output", [&] { run(device, pull, rate, ready, *stop); });
    });
    return out;
}

VolumeWatcher::VolumeWatcher(std::unique_ptr<VolumeSource> source, std::atomic<float>& gain) {
    // The first reading sets where the stream starts; without one it plays at 1.
    gain.store(source->read().value_or(1.0f), std::memory_order_relaxed);
    thread_ = std::thread([this, source = std::move(source), &gain] {
        std::unique_lock hold(lock_);
        base::guarded("the volume watcher", [&] {
            while (!wake_.wait_for(hold, WATCH_EVERY, [this] { return stop_; })) {
                hold.unlock();
                const auto reading = source->read();
                hold.lock();
                if (reading) gain.store(*reading, std::memory_order_relaxed);
            }
        });
        if (!hold.owns_lock()) hold.lock();
        // Whatever ended the watcher early, its stream is not to go on without it.
        failed_.store(!stop_, std::memory_order_relaxed);
    });
}

VolumeWatcher::~VolumeWatcher() {
    {
        std::lock_guard hold(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

}  // namespace tarnvik::exclusive
