#include "tarnvik/player/device_pull.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "tarnvik/base/saturating.hpp"

namespace tarnvik::player {

namespace {

constexpr double RAMP_S = 0.005;
constexpr std::size_t MAX_DROPOUT_FRAMES = 4096;

void raise_to(std::atomic<std::uint64_t>& most, std::uint64_t value) noexcept {
    std::uint64_t seen = most.load(std::memory_order_relaxed);
    while (seen < value && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// The first two pulls come while the device settles; they never count as its period or queue.
bool count_period(Stats& stats, std::uint64_t frames) noexcept {
    if (stats.callbacks.fetch_add(1, std::memory_order_relaxed) < 2) return false;
    raise_to(stats.max_period, frames);
    return true;
}

void note_dropout(Stats& stats, std::uint64_t frame) noexcept {
    stats.dropouts.fetch_add(1, std::memory_order_relaxed);
    if (!stats.dropout_lock.try_lock()) return;
    const std::size_t room = std::min(stats.dropout_frames.capacity(), MAX_DROPOUT_FRAMES);
    if (stats.dropout_frames.size() < room) stats.dropout_frames.push_back(frame);
    stats.dropout_lock.unlock();
}

// Frames at a constant gain: left and right to the first two channels, the others silent.
void put_frames(const float* stereo, float* out, std::size_t count, std::size_t channels, float gain) noexcept {
    if (channels == 2) {
        for (std::size_t i = 0; i < 2 * count; ++i) out[i] = stereo[i] * gain;
        return;
    }
    for (std::size_t i = 0; i < count; ++i, out += channels) {
        out[0] = stereo[2 * i] * gain;
        if (channels == 1) continue;
        out[1] = stereo[2 * i + 1] * gain;
        std::fill(out + 2, out + channels, 0.0f);
    }
}

// Stereo as the device got it: a one-channel device gives both sides its sample.
void feed_tap(SampleRing& tap, std::span<const float> buffer, std::size_t channels, std::size_t frames) noexcept {
    const std::size_t k = std::min(2 * frames, tap.space() & ~std::size_t{1});
    if (channels == 2) {
        tap.write(buffer.first(k));
        return;
    }
    std::array<float, 512> chunk;
    for (std::size_t j = 0; j < k;) {
        const std::size_t n = std::min(k - j, chunk.size());
        for (std::size_t i = 0; i < n; ++i, ++j) {
            chunk[i] = buffer[(j / 2) * channels + std::min<std::size_t>(j % 2, channels - 1)];
        }
        tap.write(std::span<const float>(chunk).first(n));
    }
}

}  // namespace

float ramp(float gain, float target, float step) noexcept {
    // A last step that float rounding left a hair short lands on the target,
    // so the full swing takes exactly 1 / step frames.
    if (std::abs(target - gain) <= step * 1.001f) return target;
    return gain < target ? gain + step : gain - step;
}

PullData::PullData(RenderLink output_, std::shared_ptr<SampleRing> tap_, double rate)
    : output(std::move(output_)), tap(std::move(tap_)), gain_step(static_cast<float>(1.0 / (RAMP_S * rate))) {}

std::size_t tap_ring_samples(double rate) noexcept { return 2 * static_cast<std::size_t>(std::floor(4.0 * rate)); }

void device_pull(PullData& pull, std::span<float> buffer, std::size_t channels,
                 std::optional<std::uint64_t> held) noexcept {
    Stats& stats = *pull.output.stats;
    Clock& clock = *pull.output.clock;
    SampleRing& ring = *pull.output.ring;
    const std::size_t frames = buffer.size() / channels;
    const bool settled = count_period(stats, frames);
    const float target = stats.muted.load(std::memory_order_relaxed) ? 0.0f : 1.0f;

    std::array<float, 512> stereo;
    // Frames whose time passed in silence are dropped as they come, so the
    // sound after an underrun is on its lead again, never later than before.
    while (pull.owed > 0 && ring.size() >= 2) {
        const std::size_t drop = std::min<std::uint64_t>({pull.owed, ring.size() / 2, stereo.size() / 2});
        ring.read(std::span<float>(stereo).first(2 * drop));
        pull.owed -= drop;
    }

    // Whole stereo frames only, taken in pieces through a small stack buffer.
    const std::size_t n = std::min(frames, ring.size() / 2);
    float gain = pull.gain;
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, stereo.size() / 2);
        ring.read(std::span<float>(stereo).first(2 * piece));
        float* out = buffer.data() + done * channels;
        std::size_t i = 0;
        for (; i < piece && gain != target; ++i) {  // the ramp, frame by frame while it moves
            gain = ramp(gain, target, pull.gain_step);
            put_frames(stereo.data() + 2 * i, out + i * channels, 1, channels, gain);
        }
        put_frames(stereo.data() + 2 * i, out + i * channels, piece - i, channels, gain);
        done += piece;
    }
    pull.gain = gain;
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n * channels), buffer.end(), 0.0f);

    const std::uint64_t p = stats.device_frames.fetch_add(frames, std::memory_order_relaxed);
    // Once the sound flows, the clock counts the device's frames, the silent
    // ones of an underrun too; the ring owes those and drops them later.
    std::uint64_t advance = n;
    if (n < frames && stats.started.load(std::memory_order_relaxed)) {
        note_dropout(stats, p + n);
        pull.owed += frames - n;
        advance = frames;
    }
    if (pull.tap) feed_tap(*pull.tap, buffer, channels, frames);

    // What the device holds and this pull are still to be played. The
    // device's queue counts all it got, the silence too; the clock counts
    // back over what it counted (silence before the sound flows is not).
    if (held && settled) raise_to(stats.max_unheard, base::saturating_add(*held, frames));
    clock.advance(advance, held ? base::saturating_add(*held, advance) : 0);
    pull.output.wake->signal();
}

}  // namespace tarnvik::player
