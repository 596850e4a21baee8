// Rendering one block of the tonewheel organ: events and contact changes at
// their frames, the wheels, percussion, then the effect chain.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/flush_denormals.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/organ/generate.hpp"
#include "tarnvik_core/organ/rest.hpp"
#include "tarnvik_core/stream/organ.hpp"

namespace tarnvik_core::stream::organ {

using tarnvik_core::Kernel;

// [section] frame loop

// Events and due contact changes split the block into runs of frames in
// which the mixes stay put; each run is generated in one go.
template <Kernel kernel>
OrganEngine::Generated OrganEngine::frame_loop(std::span<const events::Event> events, size_t n) noexcept {
    size_t next = 0;
    bool silent = true;
    size_t f = 0;
    while (f < n) {
        while (next < events.size() && events[next].frame <= f) {
            event_at(clock_ + f, events[next].channel, events[next].kind);
            ++next;
        }
        apply_due(clock_ + f);
        size_t end = n;
        if (next < events.size()) end = std::min<size_t>(end, events[next].frame);
        if (!changes_.empty()) end = std::min<uint64_t>(end, changes_.front().at - clock_);
        const size_t run = end - f;
        const tarnvik_core::organ::BusOut out{vibrato_bus_.data() + f, dry_bus_.data() + f, perc_bus_.data() + f};
        silent = tarnvik_core::organ::generate(wheels_, mixes_, run, out, kernel) && silent;
        // An envelope at 0 (percussion off, or its decay ended) would add
        // zeros to sums that are never -0, and stay 0: the samples stand.
        // Otherwise the envelope steps in a register, not through the member.
        if (perc_env_ != 0.0) {
            double env = perc_env_;
            for (size_t i = f; i < end; ++i) {
                dry_bus_[i] = dry_bus_[i] + perc_bus_[i] * env;
                env *= perc_decay_;
            }
            perc_env_ = env;
        }
        f = end;
    }
    return {next, silent};
}

OrganEngine::Generated OrganEngine::generate_plain(std::span<const events::Event> events, size_t n) noexcept {
    return frame_loop<Kernel::plain>(events, n);
}

OrganEngine::Generated OrganEngine::generate_avx2(std::span<const events::Event> events, size_t n) noexcept {
    return frame_loop<Kernel::avx2>(events, n);
}

void OrganEngine::run(std::span<float> left, std::span<float> right, size_t n) noexcept {
    const tarnvik_core::FlushDenormals flush;
    if (n > BLOCK_FRAMES || left.size() < n || right.size() < n) fatal("organ: output buffers shorter than the frames to render");

    // The block's events in time order, equal offsets in arrival order.
    const std::span<const events::Event> taken = queue_.take_sorted();

    const bool quiet_wheels = taken.empty() && changes_.empty() && !mixes_.moving && !any_held() &&
                              quiet_ >= BLOCK_FRAMES && mixes_.all_targets_zero();
    if (quiet_wheels) {
        // Nothing can sound: the wheels only turn on.
        wheels_.end_block(n, kernel_);
        quiet_ = quiet_ > UINT64_MAX - n ? UINT64_MAX : quiet_ + n;
        std::fill_n(vibrato_bus_.begin(), n, 0.0);
        std::fill_n(dry_bus_.begin(), n, 0.0);
    } else {
        wheels_.begin_block();
        const Generated g = kernel_ == Kernel::avx2 ? generate_avx2(taken, n) : generate_plain(taken, n);
        wheels_.end_block(n, kernel_);
        // Events beyond a short piece happen at its end, never in the next one.
        for (size_t i = g.applied; i < taken.size(); ++i) event_at(clock_ + n, taken[i].channel, taken[i].kind);
        if (mixes_.moving) mixes_.settle(!any_held() && changes_.empty());
        quiet_ = g.silent ? (quiet_ > UINT64_MAX - n ? UINT64_MAX : quiet_ + n) : 0;
    }
    clock_ += n;
    effects(left, right, n);
}

// [section] effect chain

// The speaker's double samples as the floats of the output, four at a time in
// SSE2 registers (every x86-64 processor has them): the same rounding.
static void organ_render_narrowed(const double* in, float* out, size_t n) noexcept {
    size_t f = 0;
#if defined(__SSE2__)
    for (; f + 4 <= n; f += 4)
        _mm_storeu_ps(out + f, _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(in + f)), _mm_cvtpd_ps(_mm_loadu_pd(in + f + 2))));
#endif
    for (; f < n; ++f) out[f] = static_cast<float>(in[f]);
}

// Whether every sample of the first `n` is a positive zero, bit for bit.
static bool organ_render_all_zero(const std::vector<double>& bus, size_t n) noexcept {
    uint64_t bits = 0;
    for (size_t f = 0; f < n; ++f) bits |= std::bit_cast<uint64_t>(bus[f]);
    return bits == 0;
}

// The two buses summed into the dry bus through the swell pedal. The pedal's
// step is a function of its state alone, so once a step leaves the state as it
// is (bit for bit) every step of the piece does, and its level is worked out
// once. With the pedal still, the bass state a positive zero and nothing on
// the buses, every sample comes out a positive zero: the pedal at rest costs
// no work per sample.
void OrganEngine::through_swell(size_t n) noexcept {
    const double stepped = swell_ + (swell_target_ - swell_) * swell_coef_;
    if (std::bit_cast<uint64_t>(stepped) != std::bit_cast<uint64_t>(swell_) || swell_ != swell_seen_) {
        for (size_t f = 0; f < n; ++f) {
            swell_ += (swell_target_ - swell_) * swell_coef_;
            const double x = vibrato_bus_[f] + dry_bus_[f];
            bass_ += (x - bass_) * bass_coef_;
            if (swell_ != swell_seen_) {
                swell_seen_ = swell_;
                boost_ = std::pow(10.0, 6.0 * (1.0 - swell_) / 20.0);
            }
            dry_bus_[f] = (x + (boost_ - 1.0) * bass_) * (0.06 + 0.94 * swell_ * swell_);
        }
        return;
    }
    if (std::bit_cast<uint64_t>(bass_) == 0 && organ_render_all_zero(vibrato_bus_, n) &&
        organ_render_all_zero(dry_bus_, n))
        return;  // zeros in, zeros out, the bass state stays a positive zero
    const double level = 0.06 + 0.94 * swell_ * swell_;
    const double lift = boost_ - 1.0, coef = bass_coef_;
    double bass = bass_;  // in a register: the bus's stores cannot be taken for its changes
    for (size_t f = 0; f < n; ++f) {
        const double x = vibrato_bus_[f] + dry_bus_[f];
        bass += (x - bass) * coef;
        dry_bus_[f] = (x + lift * bass) * level;
    }
    bass_ = bass;
}

void OrganEngine::effects(std::span<float> left, std::span<float> right, size_t n) noexcept {
    scanner_.run(std::span<double>(vibrato_bus_).first(n));

    // The swell pedal: closed it leaves 0.06 of the level (-24.4 dB) and lifts
    // what lies under about 200 Hz by up to 6 dB, as the ear expects of a
    // quiet organ.
    through_swell(n);
    // A bass state stalled near the smallest normal number would keep the
    // drive and the speaker working on silence (organ/rest.hpp).
    if (tarnvik_core::organ::below_hearing(bass_)) bass_ = 0.0;

    const std::span<double> mono = std::span<double>(dry_bus_).first(n);
    if (drive_stage_) drive_stage_->run(mono);
    if (speaker_) {
        speaker_->run(mono, std::span<double>(left_).first(n), std::span<double>(right_).first(n));
    } else {
        std::copy_n(dry_bus_.begin(), n, left_.begin());
        std::copy_n(dry_bus_.begin(), n, right_.begin());
    }
    organ_render_narrowed(left_.data(), left.data(), n);
    organ_render_narrowed(right_.data(), right.data(), n);
    const std::span<float> l = left.first(n), r = right.first(n);
    if (eq_) eq_->process(l, r);
    // The room keeps the mode the player chose with `pieces`, whatever one
    // piece's length: a full 1024-frame piece must not switch it to blocks.
    if (room_) room_->run(l, r, piece_mode_);
    if (!level_taken_)
        for (size_t f = 0; f < n; ++f) {
            l[f] *= gain_;
            r[f] *= gain_;
        }
}

// [section] interface

void OrganEngine::process(std::span<float> left, std::span<float> right) {
    if (left.size() < BLOCK_FRAMES || right.size() < BLOCK_FRAMES) fatal("organ: a block needs 1024 frames on both sides");
    run(left, right, BLOCK_FRAMES);
}

bool OrganEngine::pieces() {
    piece_mode_ = true;
    return true;
}

void OrganEngine::process_piece(std::span<float> left, std::span<float> right) {
    const size_t n = std::min(left.size(), BLOCK_FRAMES);
    if (right.size() < n) fatal("organ: the right side of a piece is shorter than the left");
    run(left, right, n);
}

bool OrganEngine::idle() const {
    if (!changes_.empty() || any_held()) return false;
    if (quiet_ < numbers::saturate<uint64_t>(std::floor(0.05 * rate_))) return false;
    return !room_ || !room_->busy();
}

size_t OrganEngine::active_voices() const { return held_count_; }

std::optional<TakenRoom> OrganEngine::take_room() {
    level_taken_ = true;
    return TakenRoom{room_name_, std::move(room_), gain_};
}

}  // namespace tarnvik_core::stream::organ
