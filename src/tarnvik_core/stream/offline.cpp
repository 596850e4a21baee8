/*
 * Renders a time-ordered event list through an engine one block at a time and hands each block to
 * a sink. A render ends when the events are used up and the engine is idle, when the frame limit
 * is reached, or when the sink or the progress callback answers false. On the collected path,
 * `Collect` widens the blocks into a `Stereo`, and `package` then trims the silent end, narrows
 * the samples to floats and measures the peak. `SilentEndTrim` applies the same trim while the
 * render streams, holding back only the trailing silent frames. `check_render_length` refuses any
 * render longer than `MOST_RENDER_SECONDS`.
 */
#include "tarnvik_core/stream/offline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::stream {
namespace {

// The ceiling for saturating frame arithmetic: a sum that would pass it stays at it.
constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

// Samples quieter than -90 dB on both channels count as the silent end.
constexpr double SILENT_END = 3.1622776601683775e-05;

// The output lists are reserved up front only for what a render of normal
// length needs; a performance that lasts hours grows them as it goes instead of
// asking for all of that memory before the first block.
constexpr double RESERVE_LIMIT_S = 600.0;

// Clamps instead of wrapping, so NEVER + 1 gives NEVER and a huge tail cannot make the limit
// small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > NEVER - b ? NEVER : a + b;
}

// Whether a frame belongs to the silent end; NaN does not.
bool silent(double left, double right) noexcept {
    return std::abs(left) <= SILENT_END && std::abs(right) <= SILENT_END;
}

// 1.0 gives 0 dB and 0.5 about −6.02 dB; zero, a negative peak or no frames at all give −inf.
double decibels(float peak) noexcept {
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
}

// Keeps a running maximum of |sample| over both channels at each index. The right span is read at
// every index of the left, so it must be at least as long; the callers check this or pass spans of
// equal length.
float peak_of(float peak, std::span<const float> left, std::span<const float> right) noexcept {
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = numbers::max_number(peak, numbers::max_number(std::abs(left[i]), std::abs(right[i])));
    return peak;
}

}  // namespace

std::uint64_t render_offline_blocks(Engine& engine, std::span<const midi::Event> events, double rate, double tail_s,
                                    std::vector<BlockCost>* timing, const Progress& progress, BlockSink& sink) {
    using numbers::saturate;
    const double last = events.empty() ? 0.0 : events.back().at;
    // Example: last event at 2.0 s, tail 1.5 s, rate 48000 gives total = 168000 and limit =
    // 168001.
    const std::uint64_t total = saturate<std::uint64_t>(std::ceil((last + tail_s) * rate));
    const std::uint64_t last_frame = saturate<std::uint64_t>(std::ceil(last * rate));
    const std::uint64_t limit = saturating_add(total, 1);  // at most T + 1 frames are handed over

    std::vector<float> left(BLOCK_FRAMES, 0.0f), right(BLOCK_FRAMES, 0.0f);
    std::size_t next = 0;
    std::uint64_t start = 0;  // the block's first frame
    for (;;) {
        std::uint16_t note_ons = 0;
        const std::uint64_t end = saturating_add(start, BLOCK_FRAMES);
        while (next < events.size()) {
            const midi::Event& e = events[next];
            // Each event time is rounded to a frame. Events before `end` go to this block, and a
            // late one goes at offset 0. The loop stops at the first event at or past `end`, which
            // is right only because the events are in ascending order.
            const std::uint64_t frame = numbers::round_saturate<std::uint64_t>(e.at * rate);
            if (frame >= end) break;
            engine.event_on(frame > start ? frame - start : 0, e.channel, e.kind);
            if (e.kind.is<midi::EventKind::NoteOn>()) ++note_ons;  // wraps past 65535
            ++next;
        }

        if (timing != nullptr) {
            const auto began = std::chrono::steady_clock::now();
            engine.process(left, right);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
            const std::size_t voices = engine.active_voices();
            timing->push_back(BlockCost{
                .load = static_cast<float>(took.count() / (static_cast<double>(BLOCK_FRAMES) / rate)),
                .note_ons = note_ons,
                .voices = static_cast<std::uint16_t>(std::min<std::size_t>(voices, 65535)),
            });
        } else {
            engine.process(left, right);
        }

        // Only the block that reaches the limit is cut. With limit 168001 and start 167936, 65
        // frames are handed over. Here start < limit always holds, because the loop breaks once
        // start reaches the limit.
        const std::size_t handed = static_cast<std::size_t>(std::min(BLOCK_FRAMES, limit - start));
        const bool going = sink.take(std::span(left).first(handed), std::span(right).first(handed));
        start = end;
        if (!going) break;
        // Stops at the first block boundary past the last event's frame once every event has been
        // delivered and the engine is idle.
        if (next == events.size() && start > last_frame && engine.idle()) break;
        // The fraction is start / last_frame, capped at 1. A render whose last event is at frame 0
        // divides by 1.
        const double done = std::min(static_cast<double>(start) /
                                         static_cast<double>(std::max<std::uint64_t>(last_frame, 1)),
                                     1.0);
        if (!progress(done) || start >= limit) break;
    }
    // `start` has moved past the whole last block even when that block was cut, so the limit
    // clamps it back to the number of frames actually handed over.
    return std::min(start, limit);
}

namespace {

// Collects the blocks widened to 64 bits.
class Collect final : public BlockSink {
public:
    explicit Collect(Stereo& out) : out_(out) {}
    // Widens each float to double as it appends. It never asks the render to stop.
    bool take(std::span<const float> left, std::span<const float> right) override {
        out_.left.insert(out_.left.end(), left.begin(), left.end());
        out_.right.insert(out_.right.end(), right.begin(), right.end());
        return true;
    }

private:
    Stereo& out_;
};

}  // namespace

Stereo render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate,
                              double tail_s, std::vector<BlockCost>* timing, const Progress& progress) {
    using numbers::saturate;
    const double last = events.empty() ? 0.0 : events.back().at;
    const std::uint64_t total = saturate<std::uint64_t>(std::ceil((last + tail_s) * rate));

    Stereo out;
    // Reserves the worst case (total plus one whole block plus one) but never more than 600 s
    // worth. At 48 kHz that is at most 28.8 million samples per channel.
    const std::uint64_t reserve =
        std::min(saturating_add(total, BLOCK_FRAMES + 1), saturate<std::uint64_t>(RESERVE_LIMIT_S * rate));
    out.left.reserve(reserve);
    out.right.reserve(reserve);
    Collect collect(out);
    render_offline_blocks(engine, events, rate, tail_s, timing, progress, collect);
    return out;
}

Stereo render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate,
                            double tail_s, std::vector<BlockCost>* timing) {
    // The progress callback always answers true, so only the engine, the events and the limit end
    // the render.
    return render_offline_watched(engine, events, rate, tail_s, timing, [](double) { return true; });
}

render::Rendered package(Stereo sound, double min_seconds, std::uint64_t notes, std::uint32_t rate) {
    const std::size_t length = sound.left.size();
    if (sound.right.size() < length) fatal("index out of bounds: the right channel is shorter than the left");

    // Positions before `keep_at_least` are never trimmed.
    const std::uint64_t keep_at_least = numbers::saturate<std::uint64_t>(std::ceil(min_seconds * rate));
    std::size_t kept = length;
    while (kept > keep_at_least && silent(sound.left[kept - 1], sound.right[kept - 1])) --kept;

    render::Rendered out;
    out.left.resize(kept);
    out.right.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        out.left[i] = static_cast<float>(sound.left[i]);
        out.right[i] = static_cast<float>(sound.right[i]);
    }
    const float peak = peak_of(0.0f, out.left, out.right);
    out.notes = notes;
    // No oscillator count is known here, so it is set to 0.
    out.oscillators = 0;
    out.seconds = static_cast<double>(kept) / rate;
    out.peak_db = decibels(peak);
    out.rate = rate;
    return out;
}

SilentEndTrim::SilentEndTrim(double min_seconds, std::uint32_t rate, BlockSink& out)
    : out_(out), keep_at_least_(numbers::saturate<std::uint64_t>(std::ceil(min_seconds * rate))), rate_(rate) {}

bool SilentEndTrim::take(std::span<const float> left, std::span<const float> right) {
    if (right.size() < left.size()) fatal("index out of bounds: the right channel is shorter than the left");
    if (!going_) return false;
    // `first` is the stream position of this block's first frame. It is used to find how much of
    // the block lies before the kept minimum.
    const std::uint64_t first = received_;
    received_ += left.size();
    // Frames up to the last loud one, and every frame before the kept minimum, go on now.
    std::size_t loud_end = left.size();
    while (loud_end > 0 && silent(left[loud_end - 1], right[loud_end - 1])) --loud_end;
    // Example: keep_at_least 1000, first 900 and a 256-frame block (received 1156) give
    // min(1000,1156) − min(1000,900) = 100 frames that must go on.
    const std::uint64_t before_minimum = std::min(keep_at_least_, received_) - std::min(keep_at_least_, first);
    // Whatever is held is all silent. Frames up to the last loud one, or up to the minimum if that
    // is further, go on now.
    const std::size_t due = std::max(loud_end, static_cast<std::size_t>(before_minimum));
    if (due > 0) {
        // Held frames go first so the order is kept. Once `out` answers false, `going_` stays
        // false and every later `take` answers false at once.
        if (!release_held() || !pass(left.first(due), right.first(due))) return going_ = false;
    }
    // The silent remainder waits in the hold. It is released if something loud follows, or it is
    // dropped at finish. The right channel is copied only up to the left's length.
    held_left_.insert(held_left_.end(), left.begin() + static_cast<std::ptrdiff_t>(due), left.end());
    held_right_.insert(held_right_.end(), right.begin() + static_cast<std::ptrdiff_t>(due),
                       right.begin() + static_cast<std::ptrdiff_t>(left.size()));
    return true;
}

bool SilentEndTrim::pass(std::span<const float> left, std::span<const float> right) {
    // The peak covers only what is passed on, so a trimmed silent end never counts toward it.
    peak_ = peak_of(peak_, left, right);
    passed_ += left.size();
    return out_.take(left, right);
}

bool SilentEndTrim::release_held() {
    // Held frames are handed on in pieces of at most BLOCK_FRAMES, which keeps every block `out`
    // receives within the sink's size bound.
    for (std::size_t at = 0; at < held_left_.size(); at += BLOCK_FRAMES) {
        const std::size_t n = std::min<std::size_t>(BLOCK_FRAMES, held_left_.size() - at);
        if (!pass(std::span(held_left_).subspan(at, n), std::span(held_right_).subspan(at, n))) return false;
    }
    held_left_.clear();  // keeps its room for the next quiet stretch
    held_right_.clear();
    return true;
}

// The length in seconds of the frames kept so far.
double SilentEndTrim::seconds() const noexcept { return static_cast<double>(passed_) / rate_; }

double SilentEndTrim::peak_db() const noexcept { return decibels(peak_); }

std::expected<void, std::string> check_render_length(double last_event_s, double tail_s) {
    // The bound is inclusive: a last event plus tail of exactly 3600 s is still accepted.
    if (last_event_s + tail_s <= MOST_RENDER_SECONDS) return {};
    return std::unexpected(fmt::format("the render would last {:.0f} s (the last event at {:.1f} s and a tail of {:.1f} s); "
                                       "at most an hour of sound is rendered",
                                       last_event_s + tail_s, last_event_s, tail_s));
}

}  // namespace tarnvik_core::stream
