/*
 * Runs a take's life on the render thread, driven by Cmd::Record, by each event passed to see and
 * by each step passed to step. While armed, step keeps the last second in the preroll ring, and
 * the first note-on makes begin send it as Rec::Begin. While recording, step sends Rec::Audio and
 * see sends recordable events stamped from origin_. end returns to idle and sends Rec::End; it is
 * called on long quiet, on a stop, after the after-last-event time, at the hour limit, or when the
 * pool or the channel runs dry.
 */
#include "tarnvik/player/recorder.hpp"

#include <algorithm>
#include <cmath>

#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::player {

using tarnvik_core::midi::EventKind;
using tarnvik_core::numbers::saturate;
using tarnvik_core::stream::BLOCK_FRAMES;

namespace {
constexpr double STOP_AFTER_OFF_S = 4.0;
constexpr double QUIET_END_S = 3.0;
constexpr double QUIET_KEPT_S = 1.5;
constexpr double LONGEST_TAKE_S = 3600.0;
}  // namespace

// The preroll holds one second of interleaved stereo: at 48000 Hz, that is 96000 floats.
Recorder::Recorder(double rate_hz, RecordSender sender, std::shared_ptr<SamplePool> pool, Stats& stats)
    : rate_(rate_hz),
      sender_(std::move(sender)),
      pool_(std::move(pool)),
      stats_(stats),
      preroll_(2 * saturate<std::size_t>(std::floor(rate_hz)), 0.0f),
      scratch_(2 * BLOCK_FRAMES, 0.0f) {}

void Recorder::set_state(RecordState s) noexcept {
    state_ = s;
    stats_.record_state.store(static_cast<std::uint8_t>(s), std::memory_order_relaxed);
}

bool Recorder::any_held() const noexcept {
    return std::any_of(held_.begin(), held_.end(), [](const std::bitset<128>& h) { return h.any(); });
}

void Recorder::command(const Cmd::Record& record) noexcept {
    if (record.on) {
        // An on while armed or recording changes nothing; arming empties the preroll, so a take
        // never holds audio rendered before this arming.
        if (state_ != RecordState::Idle) return;
        preroll_pos_ = 0;
        preroll_len_ = 0;
        after_.reset();
        // At 48000 Hz, an after_last_note of 2.5 s becomes 120000 frames.
        if (record.after_last_note) after_ = saturate<std::uint64_t>(*record.after_last_note * rate_);
        stopping_ = false;
        set_state(RecordState::Armed);
        return;
    }
    if (state_ == RecordState::Armed) {
        set_state(RecordState::Idle);
    } else if (state_ == RecordState::Recording) {
        // A second off ends the take at once; the first leaves four seconds, which step counts
        // down.
        if (stopping_) {
            end(0);
        } else {
            stopping_ = true;
            stop_left_ = saturate<std::uint64_t>(STOP_AFTER_OFF_S * rate_);
        }
    }
}

void Recorder::panic() noexcept {
    held_ = {};
    pedals_ = {};
}

bool Recorder::send(Rec&& rec) noexcept {
    const bool is_end = std::holds_alternative<Rec::End>(rec.value);
    // The last place always stays free for the End.
    if (!is_end && sender_.room() <= 1) {
        end(0);
        return false;
    }
    (void)sender_.send(std::move(rec));  // a receiver that has gone is ignored
    return true;
}

void Recorder::end(std::uint64_t cut_frames) noexcept {
    stopping_ = false;
    set_state(RecordState::Idle);
    (void)sender_.send(Rec{Rec::End{cut_frames}});
}

void Recorder::begin(std::uint64_t step_start) noexcept {
    const std::size_t total = preroll_.size();
    std::optional<Samples> samples;
    // More than two places are needed: one for the Begin, and still room past the place the End
    // keeps.
    if (sender_.room() > 2) samples = pool_->take(total);
    if (!samples) {
        // No second of audio or no room to begin with: the take cannot start.
        set_state(RecordState::Idle);
        return;
    }
    // Unfilled preroll becomes leading silence, then the ring is copied oldest first in two
    // pieces. For a full ring of 96000 with preroll_pos_ 10000: missing is 0, oldest is 10000,
    // first is 86000 from there, and then 10000 come from the start.
    const std::size_t missing = total - preroll_len_;
    samples->zero(0, missing);
    const std::size_t oldest = (preroll_pos_ + total - preroll_len_) % total;
    const std::size_t first = std::min(preroll_len_, total - oldest);
    samples->write(missing, std::span<const float>(preroll_).subspan(oldest, first));
    samples->write(missing + first, std::span<const float>(preroll_).first(preroll_len_ - first));
    preroll_len_ = 0;
    preroll_pos_ = 0;
    if (!send(Rec{Rec::Begin{std::move(*samples)}})) return;

    // total / 2 is one second of frames, so time 0 falls one second before this step, where the
    // Begin's audio starts.
    const std::uint64_t begin_frames = total / 2;
    origin_ = static_cast<std::int64_t>(step_start) - static_cast<std::int64_t>(begin_frames);
    length_ = begin_frames;
    quiet_ = 0;
    stopping_ = false;
    set_state(RecordState::Recording);
    // Pedals already down before the first note enter the take at time 0.
    for (std::uint8_t c = 0; c < 16; ++c) {
        const std::array<std::uint8_t, 3>& p = pedals_[c];
        const std::array<EventKind, 3> kinds{EventKind::Sustain{p[0]}, EventKind::Sostenuto{p[1]},
                                             EventKind::Soft{p[2]}};
        for (std::size_t i = 0; i < 3; ++i) {
            if (p[i] != 0 && !send(Rec{Rec::Event{c, 0, kinds[i]}})) return;
        }
    }
}

void Recorder::see(std::uint8_t channel, const EventKind& kind, std::uint64_t heard, std::uint64_t step_start) noexcept {
    const std::uint8_t c = channel % 16;
    bool recordable = false;
    if (const auto* on = kind.get_if<EventKind::NoteOn>()) {
        held_[c].set(on->key % 128);
        recordable = true;
    } else if (const auto* off = kind.get_if<EventKind::NoteOff>()) {
        // An off is recorded only for a key seen pressed, even one pressed before the take began.
        recordable = held_[c].test(off->key % 128);
        held_[c].reset(off->key % 128);
    } else if (const auto* s = kind.get_if<EventKind::Sustain>()) {
        pedals_[c][0] = s->value;
        recordable = true;
    } else if (const auto* s = kind.get_if<EventKind::Sostenuto>()) {
        pedals_[c][1] = s->value;
        recordable = true;
    } else if (const auto* s = kind.get_if<EventKind::Soft>()) {
        pedals_[c][2] = s->value;
        recordable = true;
    } else if (kind.is<EventKind::Bend>() || kind.is<EventKind::Control>()) {
        recordable = true;
    }
    // The note-on that begins a take is itself recorded just below.
    if (state_ == RecordState::Armed && kind.is<EventKind::NoteOn>()) begin(step_start);
    if (state_ == RecordState::Recording && recordable) {
        since_event_ = 0;
        const std::int64_t at = static_cast<std::int64_t>(heard) - origin_;
        (void)send(Rec{Rec::Event{c, at > 0 ? static_cast<std::uint64_t>(at) : 0, kind}});
    }
}

std::optional<Samples> Recorder::interleaved(std::span<const float> left, std::span<const float> right) noexcept {
    const std::size_t n = left.size();
    for (std::size_t k = 0; k < n; ++k) {
        scratch_[2 * k] = left[k];
        scratch_[2 * k + 1] = right[k];
    }
    std::optional<Samples> samples = pool_->take(2 * n);
    if (!samples) {
        end(0);
        return std::nullopt;
    }
    samples->write(0, std::span<const float>(scratch_).first(2 * n));
    return samples;
}

void Recorder::step(std::span<const float> left, std::span<const float> right) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), BLOCK_FRAMES});
    left = left.first(n);
    right = right.first(n);
    if (state_ == RecordState::Armed) {
        const std::size_t total = preroll_.size();
        // An empty preroll (a rate below 1 Hz) is skipped, since the modulo would divide by zero.
        for (std::size_t k = 0; k < n && total > 0; ++k) {
            preroll_[preroll_pos_] = left[k];
            preroll_[preroll_pos_ + 1] = right[k];
            preroll_pos_ = (preroll_pos_ + 2) % total;
        }
        preroll_len_ = std::min(total, preroll_len_ + 2 * n);
        return;
    }
    if (state_ != RecordState::Recording) return;

    std::optional<Samples> samples = interleaved(left, right);
    if (!samples || !send(Rec{Rec::Audio{std::move(*samples)}})) return;
    length_ += n;
    stats_.take_frames.store(length_, std::memory_order_relaxed);
    // Written as !(|x| <= QUIET), so a NaN counts as loud.
    auto loud = [](float x) { return !(std::fabs(x) <= QUIET); };
    const bool quiet = !any_held() && std::none_of(left.begin(), left.end(), loud) &&
                       std::none_of(right.begin(), right.end(), loud);
    quiet_ = quiet ? quiet_ + n : 0;
    since_event_ += n;
    if (stopping_) stop_left_ = stop_left_ > n ? stop_left_ - n : 0;

    // At 48000 Hz, 144000 quiet frames end the take and 72000 of them are cut, which keeps 1.5 s
    // of the quiet.
    if (static_cast<double>(quiet_) >= QUIET_END_S * rate_) {
        const std::uint64_t kept = saturate<std::uint64_t>(std::floor(QUIET_KEPT_S * rate_));
        end(quiet_ > kept ? quiet_ - kept : 0);
    } else if ((stopping_ && stop_left_ == 0) || (after_ && !any_held() && since_event_ >= *after_) ||
               static_cast<double>(length_) >= LONGEST_TAKE_S * rate_) {
        end(0);
    }
}

}  // namespace tarnvik::player
