// Bringing an offline render to a band level through the live output's limiter.
#include "tarnvik/band_level.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik {

// The largest magnitude of both channels, NaN passed over.
float sample_peak(const tarnvik_core::render::Rendered& signal) {
    float peak = 0.0f;
    for (const auto* channel : {&signal.left, &signal.right})
        for (float s : *channel) peak = tarnvik_core::numbers::max_number(peak, std::fabs(s));
    return peak;
}

namespace {
double peak_db(float peak) { return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY; }

// One step above 10^(6/20) as a 32-bit float, and 10^(-6/20): the live
// player's band gain ahead of its limiter, and the level taken back after.
constexpr float INTO_LIMITER = 1.9952624f;
constexpr float OUT_OF_LIMITER = 0.5011872f;

float gain_into_limiter(float level_db) { return std::pow(10.0f, level_db / 20.0f) * INTO_LIMITER; }
}  // namespace

// Limits the part as the live player limits it at its band level, and keeps
// the level in it: the part goes whole through the streaming `BandLevel`.
// Returns the smallest gain the limiter applied.
float band_level(tarnvik_core::render::Rendered& signal, float level_db) {
    struct Kept final : tarnvik_core::stream::BlockSink {
        std::vector<float> left, right;
        bool take(std::span<const float> l, std::span<const float> r) override {
            left.insert(left.end(), l.begin(), l.end());
            right.insert(right.end(), r.begin(), r.end());
            return true;
        }
    } kept;
    const std::size_t frames = std::min(signal.left.size(), signal.right.size());
    kept.left.reserve(frames);
    kept.right.reserve(frames);
    BandLevel level(signal.rate, level_db, kept);
    level.take(std::span(signal.left).first(frames), std::span(signal.right).first(frames));
    level.finish();
    signal.left = std::move(kept.left);
    signal.right = std::move(kept.right);
    signal.peak_db = peak_db(sample_peak(signal));
    return level.smallest();
}

BandLevel::BandLevel(std::uint32_t rate, float level_db, tarnvik_core::stream::BlockSink& out)
    : limiter_(tarnvik_core::loudness::Limiter::live(static_cast<double>(rate))),
      out_(out),
      gain_(gain_into_limiter(level_db)),
      to_skip_(limiter_.lookahead_frames()) {}

// The pieces fall where `band_level`'s do (every 128 frames from the start),
// so the limiter sees the same calls and gives the same samples.
void BandLevel::limit_piece() {
    const std::span left = std::span(left_).first(held_);
    const std::span right = std::span(right_).first(held_);
    held_ = 0;
    smallest_ = tarnvik_core::numbers::min_number(smallest_, limiter_.process(left, right, gain_, gain_));
    const std::size_t skipped = std::min(to_skip_, left.size());
    to_skip_ -= skipped;
    if (skipped == left.size() || !going_) return;
    for (auto* channel : {&left, &right})
        for (float& s : *channel) s *= OUT_OF_LIMITER;
    going_ = out_.take(left.subspan(skipped), right.subspan(skipped));
}

bool BandLevel::take(std::span<const float> left, std::span<const float> right) {
    for (std::size_t at = 0; at < left.size();) {
        const std::size_t n = std::min(PIECE - held_, left.size() - at);
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), n, left_.begin() + static_cast<std::ptrdiff_t>(held_));
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), n, right_.begin() + static_cast<std::ptrdiff_t>(held_));
        held_ += n;
        at += n;
        if (held_ == PIECE) limit_piece();
    }
    return going_;
}

bool BandLevel::finish() {
    // The silence `band_level` appends, so the last frames leave the limiter.
    static constexpr std::array<float, PIECE> SILENCE{};
    for (std::size_t left = limiter_.lookahead_frames(); left > 0;) {
        const std::size_t n = std::min(left, PIECE);
        take(std::span(SILENCE).first(n), std::span(SILENCE).first(n));
        left -= n;
    }
    if (held_ > 0) limit_piece();
    return going_;
}

}  // namespace tarnvik
