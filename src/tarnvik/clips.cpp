/*
 * Plays decoded versions of one piece from memory on the render thread, and measures a signal's
 * A-weighted level. The main thread steers ClipEngine only through ClipControl's shared atomics.
 * At the start of each block, process reads the wanted version, the pause flag, the origin and a
 * one-shot seek. It crossfades from the old read point to the new one and publishes where it
 * stopped. a_weighted_db runs each channel through a real FFT, weights every bin's power by the A
 * curve and turns the total into decibels.
 */
#include "tarnvik/clips.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "tarnvik_core/fft.hpp"

namespace tarnvik::clips {

ClipEngine::ClipEngine(std::vector<Clip> versions, ClipControl control)
    : versions_(std::move(versions)), control_(std::move(control)) {
    // Every version is read only up to the shortest left channel, so one index is valid in all of
    // them.
    if (!versions_.empty()) {
        length_ = versions_.front().left.size();
        for (const Clip& clip : versions_) length_ = std::min(length_, clip.left.size());
    }
}

void ClipEngine::event(std::size_t /*offset*/, tarnvik_core::midi::EventKind /*event*/) {}

bool ClipEngine::idle() const { return control_.paused->load(std::memory_order_relaxed); }

void ClipEngine::process(std::span<float> left, std::span<float> right) {
    if (control_.paused->load(std::memory_order_relaxed) || versions_.empty()) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        return;
    }
    const std::uint64_t len = length_;
    // One loop is the sound plus the tail of silence, at least 1 so the wrap below never works on
    // zero; 48000 frames with a 24000-frame tail loop every 72000 frames.
    const std::uint64_t period = std::max<std::uint64_t>(len + control_.tail, 1);
    const std::uint64_t last = len == 0 ? 0 : len - 1;
    const std::size_t wanted = std::min(control_.version->load(std::memory_order_relaxed), versions_.size() - 1);
    if (wanted != current_) {
        previous_ = current_;
        previous_play_ = play_;
        current_ = wanted;
        const std::uint64_t origin = control_.origin->load(std::memory_order_relaxed);
        // With an origin set, the new version starts there and fades in over the old version at
        // its old point; without one it goes on from the same frame.
        play_ = std::min(last, origin != NONE ? origin : play_);
        fade_ = FADE_FRAMES;
    }
    // The exchange clears the request in the same step, so a seek is taken by one block only.
    const std::uint64_t seek = control_.seek->exchange(NONE, std::memory_order_relaxed);
    if (seek != NONE) {
        previous_ = wanted;
        previous_play_ = play_;
        play_ = std::min(last, seek);
        fade_ = FADE_FRAMES;
    }
    const Clip& now = versions_[current_];
    const Clip& before = versions_[previous_];
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Frames from len up to period are the tail and play silence.
        float l = play_ < len ? now.left[play_] : 0.0f;
        float r = play_ < len ? now.right[play_] : 0.0f;
        if (fade_ > 0) {
            // g falls from 1 towards 0 over the fade: at fade_ 480 only the old point is heard, at
            // 240 each gets half.
            const float g = static_cast<float>(fade_) / static_cast<float>(FADE_FRAMES);
            const float old_l = previous_play_ < len ? before.left[previous_play_] * g : 0.0f;
            const float old_r = previous_play_ < len ? before.right[previous_play_] * g : 0.0f;
            --fade_;
            previous_play_ = (previous_play_ + 1) % period;
            l = l * (1.0f - g) + old_l;
            r = r * (1.0f - g) + old_r;
        }
        left[i] = l;
        right[i] = r;
        if (++play_ >= period) play_ = 0;
    }
    control_.position->store(play_, std::memory_order_relaxed);
}

namespace {

constexpr std::size_t MOST_ONE_TRANSFORM = std::size_t{1} << 20;
constexpr std::size_t CHUNK = std::size_t{1} << 16;

// The IEC 61672 A-weighting, 1 at 1 kHz; the constants are the poles' squares.
double a_weight(double f) {
    const double ff = f * f;
    const double r = 148693636.0 * ff * ff /
                     ((ff + 148693636.0) * std::sqrt((ff + 544496.41) * (ff + 11599.29)) * (ff + 424.36));
    return r / 0.7943411775965269;
}

// Both channels through `transform`, whose size is the signal's length (at least 2, zeros after the end).
double a_weighted_whole(tarnvik_core::fft::RealTransform& transform, std::span<const float> left,
                        std::span<const float> right, double rate) {
    const auto n = static_cast<std::size_t>(transform.size());
    double sum = 0.0;
    for (std::span<const float> channel : {left, right}) {
        double* in = transform.input();
        std::fill(in, in + n, 0.0);
        // A channel shorter than the transform leaves zeros after its end; a longer one is cut at
        // n.
        std::copy(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(std::min(channel.size(), n)), in);
        transform.run();
        const std::complex<double>* bins = transform.bins();
        for (int k = 0; k < transform.bin_count(); ++k) {
            // Bin k lies at k·rate/n Hz; the DC bin is weighted as 1 Hz.
            const double f = std::max(static_cast<double>(k) * rate / static_cast<double>(n), 1.0);
            const double w = a_weight(f);
            sum += std::norm(bins[k]) * w * w;
        }
    }
    const double size = static_cast<double>(n);
    // The 1e-30 keeps the logarithm finite, so silence gives −300 dB.
    return 10.0 * std::log10(sum / (2.0 * size * size) + 1e-30);
}

}  // namespace

double a_weighted_db(std::span<const float> left, std::span<const float> right, double rate) {
    right = right.first(std::min(right.size(), left.size()));
    if (left.size() <= MOST_ONE_TRANSFORM) {
        // At least 2 so that a signal of 0 or 1 frames still gets a transform.
        tarnvik_core::fft::RealTransform transform(static_cast<int>(std::max<std::size_t>(left.size(), 2)));
        return a_weighted_whole(transform, left, right, rate);
    }
    // Only whole chunks count: 2^20 + 100 frames make 16 chunks, and the last 100 frames are not
    // measured.
    const std::size_t chunks = left.size() / CHUNK;
    tarnvik_core::fft::RealTransform transform(static_cast<int>(CHUNK));
    double power = 0.0;
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t from = std::min(c * CHUNK, right.size());
        const std::span<const float> right_chunk = right.subspan(from, std::min(CHUNK, right.size() - from));
        // Each chunk's dB goes back to power so that the chunks average as powers, not as
        // decibels.
        power += std::pow(10.0, a_weighted_whole(transform, left.subspan(c * CHUNK, CHUNK), right_chunk, rate) / 10.0);
    }
    return 10.0 * std::log10(power / static_cast<double>(chunks) + 1e-30);
}

}  // namespace tarnvik::clips
