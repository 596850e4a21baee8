#include "tarnvik_core/stream/offline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik_core::stream {
namespace {

constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

// Samples quieter than -90 dB on both channels count as the silent end.
constexpr double SILENT_END = 3.1622776601683775e-05;

// The output lists are reserved up front only for what a render of normal
// length needs; a performance that lasts hours grows them as it goes instead of
// asking for all of that memory before the first block.
constexpr double RESERVE_LIMIT_S = 600.0;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > NEVER - b ? NEVER : a + b;
}

}  // namespace

Stereo render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate,
                              double tail_s, std::vector<BlockCost>* timing, const Progress& progress) {
    using numbers::saturate;
    const double last = events.empty() ? 0.0 : events.back().at;
    const std::uint64_t total = saturate<std::uint64_t>(std::ceil((last + tail_s) * rate));
    const std::uint64_t last_frame = saturate<std::uint64_t>(std::ceil(last * rate));
    const std::uint64_t limit = saturating_add(total, 1);  // the result holds at most T + 1 frames

    Stereo out;
    const std::uint64_t reserve =
        std::min(saturating_add(total, BLOCK_FRAMES + 1), saturate<std::uint64_t>(RESERVE_LIMIT_S * rate));
    out.left.reserve(reserve);
    out.right.reserve(reserve);

    std::vector<float> left(BLOCK_FRAMES, 0.0f), right(BLOCK_FRAMES, 0.0f);
    std::size_t next = 0;
    std::uint64_t start = 0;  // the block's first frame
    for (;;) {
        std::uint16_t note_ons = 0;
        const std::uint64_t end = saturating_add(start, BLOCK_FRAMES);
        while (next < events.size()) {
            const midi::Event& e = events[next];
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

        out.left.insert(out.left.end(), left.begin(), left.end());
        out.right.insert(out.right.end(), right.begin(), right.end());

        start = end;
        if (next == events.size() && start > last_frame && engine.idle()) break;
        const double done = std::min(static_cast<double>(start) /
                                         static_cast<double>(std::max<std::uint64_t>(last_frame, 1)),
                                     1.0);
        if (!progress(done) || start >= limit) break;
    }

    if (out.left.size() > limit) {
        out.left.resize(static_cast<std::size_t>(limit));
        out.right.resize(static_cast<std::size_t>(limit));
    }
    return out;
}

Stereo render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate,
                            double tail_s, std::vector<BlockCost>* timing) {
    return render_offline_watched(engine, events, rate, tail_s, timing, [](double) { return true; });
}

render::Rendered package(Stereo sound, double min_seconds, std::uint64_t notes, std::uint32_t rate) {
    const std::size_t length = sound.left.size();
    if (sound.right.size() < length) fatal("index out of bounds: the right channel is shorter than the left");

    // Positions before `keep_at_least` are never trimmed.
    const std::uint64_t keep_at_least = numbers::saturate<std::uint64_t>(std::ceil(min_seconds * rate));
    std::size_t kept = length;
    while (kept > keep_at_least && std::abs(sound.left[kept - 1]) <= SILENT_END &&
           std::abs(sound.right[kept - 1]) <= SILENT_END) {
        --kept;
    }

    render::Rendered out;
    out.left.resize(kept);
    out.right.resize(kept);
    float peak = 0.0f;
    for (std::size_t i = 0; i < kept; ++i) {
        out.left[i] = static_cast<float>(sound.left[i]);
        out.right[i] = static_cast<float>(sound.right[i]);
        peak = numbers::max_number(peak, numbers::max_number(std::abs(out.left[i]), std::abs(out.right[i])));
    }
    out.notes = notes;
    out.oscillators = 0;
    out.seconds = static_cast<double>(kept) / rate;
    out.peak_db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak))
                              : -std::numeric_limits<double>::infinity();
    out.rate = rate;
    return out;
}

}  // namespace tarnvik_core::stream
