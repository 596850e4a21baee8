#pragma once
// What every offline render of the program shares: bringing a rendered part
// to a band level through the live output's limiter.
#include <array>
#include <cstdint>

#include "tarnvik_core/limiter.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik {

// The largest magnitude of both channels, NaN passed over.
float sample_peak(const tarnvik_core::render::Rendered& signal);

// Limits the part as the live player limits it at its band level `level_db`,
// and keeps the level in it. Returns the smallest gain the limiter applied (1 at most).
float band_level(tarnvik_core::render::Rendered& signal, float level_db);

// `band_level` on the way, for a render that is never held whole: the blocks
// it takes leave for `out` the limiter's look-ahead later, exactly as
// `band_level` would have left them, and `finish` lets the last ones out.
class BandLevel final : public tarnvik_core::stream::BlockSink {
public:
    BandLevel(std::uint32_t rate, float level_db, tarnvik_core::stream::BlockSink& out);

    bool take(std::span<const float> left, std::span<const float> right) override;

    // The input has ended: the look-ahead's frames go out. Answers the last answer of `out`.
    bool finish();

    // The smallest gain the limiter applied so far (1 at most).
    float smallest() const noexcept { return smallest_; }

private:
    static constexpr std::size_t PIECE = 128;  // the live player's block, as `band_level` limits
    void limit_piece();

    tarnvik_core::loudness::Limiter limiter_;
    tarnvik_core::stream::BlockSink& out_;
    float gain_;
    std::size_t to_skip_;  // the look-ahead's silence still to come out first
    std::size_t held_ = 0;
    std::array<float, PIECE> left_{}, right_{};
    float smallest_ = 1.0f;
    bool going_ = true;
};

}  // namespace tarnvik
