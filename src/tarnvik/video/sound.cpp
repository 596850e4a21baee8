// The video's sound, in the order the steps must run:
//
//   MIDI bytes ─► events (every channel) ─► touch curve (when it shapes every note)
//     ─► engine at 48 kHz ─► offline render, block by block, into two 32-bit lists
//        of exactly the video's frames (silence past the render's end)
//     ─► cancel? ─► fade of the last 1.2 s ─► −14 LUFS ─► TPDF dither to 16 bits
//
// The render keeps the engine's own floats: widening them to 64 bits and
// narrowing them back would give the same samples at three times the memory.
#include "tarnvik/video/sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tarnvik_core/loudness_file.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik::video::make {
namespace sound_steps {

constexpr double RATE_HZ = 48000.0;
// Rendered past the video's end, so that the last block still holds sound.
constexpr double EXTRA_S = 0.1;
constexpr float SCALE = 32767.0f;
constexpr std::uint32_t DITHER_SEED = 0x2545F491u;

using tarnvik_core::midi::EventKind;

// Writes the render's blocks into the video's frames and stops the render
// once they are full: what comes later would be cut anyway.
class IntoFrames final : public tarnvik_core::stream::BlockSink {
public:
    IntoFrames(std::span<float> left, std::span<float> right) : left_(left), right_(right) {}

    bool take(std::span<const float> left, std::span<const float> right) override {
        const std::size_t n = std::min(left.size(), left_.size() - filled_);
        std::copy_n(left.begin(), n, left_.begin() + static_cast<std::ptrdiff_t>(filled_));
        std::copy_n(right.begin(), n, right_.begin() + static_cast<std::ptrdiff_t>(filled_));
        filled_ += n;
        return filled_ < left_.size();
    }

private:
    std::span<float> left_, right_;
    std::size_t filled_ = 0;
};

// One xorshift step on 32 bits; the new state is the output.
constexpr std::uint32_t next(std::uint32_t& state) noexcept {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// One sample to 16 bits with the triangular dither of two outputs, all in
// 32-bit float; NaN (never after levelling) gives 0.
std::int16_t to_16(float s, std::uint32_t a, std::uint32_t b) noexcept {
    constexpr float UNIT = 0x1p-32f;
    const float v = std::round(s * SCALE + (static_cast<float>(a) * UNIT - static_cast<float>(b) * UNIT));
    if (!(v == v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace sound_steps

void fade_end(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames == 0) return;
    const std::size_t n = std::min<std::size_t>(frames, FADE_FRAMES);
    const float whole = static_cast<float>(n);
    const std::size_t first = frames - n;
    for (std::size_t k = 0; k < n; ++k) {
        const float gain = static_cast<float>(n - k) / whole;
        left[first + k] *= gain;
        right[first + k] *= gain;
    }
}

std::vector<std::int16_t> dither_16(std::span<const float> left, std::span<const float> right) {
    const std::size_t frames = std::min(left.size(), right.size());
    std::vector<std::int16_t> out(frames * 2);
    std::uint32_t state = sound_steps::DITHER_SEED;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint32_t a = sound_steps::next(state), b = sound_steps::next(state);
        const std::uint32_t c = sound_steps::next(state), d = sound_steps::next(state);
        out[2 * i] = sound_steps::to_16(left[i], a, b);
        out[2 * i + 1] = sound_steps::to_16(right[i], c, d);
    }
    return out;
}

std::expected<Sound, std::string> sound(EngineFactory engine, std::span<const std::uint8_t> midi,
                                        const std::optional<touch::Touch>& touch, double seconds, Watch& watch) {
    using sound_steps::EventKind;
    auto performance = tarnvik_core::midi::parse(midi);
    if (!performance) return std::unexpected(std::move(performance.error()));
    std::vector<tarnvik_core::midi::Event>& events = performance->events;

    if (touch) touch::shape_render(*touch, events);

    auto built = engine(sound_steps::RATE_HZ);
    engine = nullptr;  // whatever the factory holds goes now, not after the render
    if (!built) return std::unexpected(std::move(built.error()));

    const std::uint64_t frames = tarnvik_core::numbers::round_saturate<std::uint64_t>(seconds * sound_steps::RATE_HZ);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);

    const double last_s = events.empty() ? 0.0 : events.back().at;
    const double extra_s = std::max(seconds - last_s, 0.0) + sound_steps::EXTRA_S;
    const tarnvik_core::stream::Progress watcher = [&watch](double fraction) {
        watch.permille.store(tarnvik_core::numbers::saturate<std::uint32_t>(fraction * 0.25 * 1000.0),
                             std::memory_order_relaxed);
        return !watch.cancel.load(std::memory_order_relaxed);
    };
    sound_steps::IntoFrames into(left, right);
    tarnvik_core::stream::render_offline_blocks(**built, events, sound_steps::RATE_HZ, extra_s, nullptr, watcher, into);
    built->reset();
    if (watch.cancel.load(std::memory_order_relaxed)) return std::unexpected(std::string(CANCELLED));

    fade_end(left, right);
    std::string level = tarnvik_core::loudness::FileLevel::at_lufs(-14.0).apply(left, right, sound_steps::RATE_HZ);
    left.resize(frames, 0.0f);  // levelling keeps the length; the encoder counts on it
    right.resize(frames, 0.0f);
    std::vector<std::int16_t> samples = dither_16(left, right);
    return Sound{std::move(samples), std::move(level)};
}

}  // namespace tarnvik::video::make
