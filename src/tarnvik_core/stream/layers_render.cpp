// The layer mixer's block loop: delayed events, halls, gains, rendering the
// engines (in parallel where that pays), mixing them dry or through their
// halls, and freeing what has fallen silent.
//
//   queues ─► engines ─► own buffers ─┬─ no hall ──────────────► gain ramp ─► out
//                                     ├─ hall of its own ─► room ► gain ramp ─► out
//                                     └─ shared hall ─► (sum of sends) ─► room ─► level ─► out
//
// Every entry renders into a buffer pair of its own, so which thread renders
// it does not change a sample: parallel rendering equals serial rendering bit
// for bit. Nothing here allocates once the scratch lists have grown to the
// largest block seen.
//
// Sections: [section] helpers · [section] the block · [section] halls and feeds ·
//           [section] rendering the entries · [section] mixing

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/flush_denormals.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/layers/layer_pool.hpp"
#include "tarnvik_core/stream/room.hpp"

namespace tarnvik_core::stream::layers {

// [section] helpers

namespace {

// The length of a hall crossfade in seconds. `choose_halls` and `build_feeds` both turn it into
// max(1, 0.04 × rate) frames, for example 1764 frames at 44100 Hz.
constexpr double HALL_CHANGE_S = 0.04;

// Converts decibels to a linear factor: 0 dB gives 1, −6 dB about 0.501, +20 dB gives 10.
float layer_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// out[t] += (a + (b − a) × t / n) × in[t]
void ramp_add(float* out, const float* in, float a, float b, std::size_t n) {
    // The factor reaches `b` only at t = n, so the next block starts exactly where this one was
    // heading. With a = 0, b = 1 and n = 4 the factors are 0, 0.25, 0.5 and 0.75. For n = 0 the
    // loop never runs, so nothing is divided by zero.
    const float span = b - a;
    const float nf = static_cast<float>(n);
    for (std::size_t t = 0; t < n; ++t) out[t] += (a + span * static_cast<float>(t) / nf) * in[t];
}

void scale(float* buf, float k, std::size_t n) {
    for (std::size_t t = 0; t < n; ++t) buf[t] *= k;
}

// Counts down frame counters without wrapping: 100 − 256 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

Hall& LayerMix::present_hall(std::size_t index) {
    // Ends the program when the index is past the list or the slot has been emptied. Callers use
    // it where a feed's hall must exist.
    if (index >= halls_.size() || !halls_[index]) fatal("a layer's room");
    return *halls_[index];
}

// [section] the block

void LayerMix::process(std::span<float> left, std::span<float> right) { run(left, right, BLOCK_FRAMES); }

void LayerMix::process_piece(std::span<float> left, std::span<float> right) {
    // A piece longer than one block is cut to BLOCK_FRAMES.
    run(left, right, std::min(left.size(), BLOCK_FRAMES));
}

void LayerMix::run(std::span<float> left, std::span<float> right, std::size_t n) {
    // Both outputs must hold the `n` frames this call writes.
    if (left.size() < n || right.size() < n) fatal("index out of bounds: the mixer's output is shorter than its block");
    // Denormals are flushed for the whole block. `pool_job` sets the same mode on the workers, so
    // that every thread computes in the same mode.
    const tarnvik_core::FlushDenormals flush;

    const std::uint64_t end = clock_ + n;
    for (std::optional<Layer>& l : layers_) {
        // Due events are delivered before anything renders, with offsets measured from the block's
        // first frame.
        if (l && !l->queue.empty()) deliver_due(*l, end);
    }
    for (Ringing& r : ringing_) {
        if (!r.queue.empty()) deliver_due(r, end);
    }
    // `clock_` moves on only after every queue has delivered, because `deliver_due` measures
    // offsets from the old value.
    clock_ = end;

    // `build_feeds` reads each layer's hall and fade, and `choose_halls` sets both, so the order
    // of these two calls matters.
    choose_halls();
    build_feeds(n);

    // Every later step adds into the outputs, so they start at zero.
    std::fill_n(left.begin(), n, 0.0f);
    std::fill_n(right.begin(), n, 0.0f);

    // One entry alone at unit gain renders straight into the output.
    bool direct = false;
    // The direct path needs one feed that is not crossfading, has no hall or a hall used by it
    // alone, and has unit gain at both ends. The engine then writes straight into the output with
    // no buffer copy. In block mode the engine writes a whole block, so the output must hold
    // BLOCK_FRAMES even when `n` is smaller.
    if (feeds_.size() == 1) {
        const Feed& f = feeds_[0];
        const bool alone = !f.changing && (!f.hall || !hall_use_[*f.hall].shared);
        const bool fits = piece_mode_ || (left.size() >= BLOCK_FRAMES && right.size() >= BLOCK_FRAMES);
        direct = alone && fits && f.gain_start == 1.0f && f.gain_end == 1.0f;
    }
    if (direct) {
        const std::size_t len = piece_mode_ ? n : BLOCK_FRAMES;
        if (piece_mode_) {
            feeds_[0].engine->process_piece(left.first(len), right.first(len));
        } else {
            feeds_[0].engine->process(left.first(len), right.first(len));
        }
    } else {
        render_entries(n);
    }

    for (std::size_t h = 0; h < halls_.size(); ++h) {
        // Shared halls collect their sends in their own buffers, and `mix_entries` adds into them,
        // so those buffers are cleared first.
        if (halls_[h] && hall_use_[h].shared) {
            std::fill_n(halls_[h]->left.begin(), n, 0.0f);
            std::fill_n(halls_[h]->right.begin(), n, 0.0f);
        }
    }

    // `hall_step` adds to this counter only while MEASURING is on. After the halls have run, it
    // becomes the last block's room time and is added to the total.
    block_room_ns_ = 0;
    if (direct) {
        if (feeds_[0].hall) {
            // In the direct case the hall runs in place on the output itself.
            hall_step(present_hall(*feeds_[0].hall), left, right, feeds_[0].room_level, n);
        }
    } else {
        mix_entries(left, right, n);
    }
    // This comes after mixing, because shared halls have only now received every send of the
    // block.
    run_halls(left, right, n);
    last_room_time_ns_ = block_room_ns_;
    room_time_ns_ += block_room_ns_;

    // Runs last, so that engines that fell silent during this block are freed at once.
    drop_finished();
}

void LayerMix::deliver_due(LayerEngine& target, std::uint64_t end) {
    for (const events::Event& p : target.queue.take_sorted(end)) {
        // Example: with clock_ 2048, an event at frame 2100 goes at offset 52, and a late one at
        // frame 2000 goes at offset 0.
        target.engine->event_on(p.frame > clock_ ? p.frame - clock_ : 0, p.channel, p.kind);
    }
}

void LayerMix::drop_finished() {
    for (Ringing& r : ringing_) {
        // A ringing entry is let go when its fade has run out, or when its engine is idle with
        // nothing queued. The `erase_if` then removes entries left without an engine.
        if (r.fade_left == 0 || (r.engine->idle() && r.queue.empty())) let_go_engine(r);
    }
    std::erase_if(ringing_, [](const Ringing& r) { return !r.engine; });
    for (std::size_t h = 0; h < halls_.size(); ++h) {
        if (!halls_[h]) continue;
        const bool named =
            std::any_of(layers_.begin(), layers_.end(), [&](const auto& l) { return l && l->own_hall == h; }) ||
            std::any_of(ringing_.begin(), ringing_.end(), [&](const Ringing& r) { return r.hall == h; });
        if (named) continue;
        // A hall that no layer names as its own and no ringing entry uses is released only once
        // its room has no tail left; a busy room rings out through `run_halls` first.
        if (!halls_[h]->room || !halls_[h]->room->busy()) let_go(std::move(halls_[h]));
    }
}

// [section] halls and feeds

void LayerMix::choose_halls() {
    auto shares = [&](std::size_t s) {
        // A slot takes part in sharing when its bit in `room_mask` is set and it holds a layer
        // with a hall of its own.
        return ((room_mask >> s) & 1u) && layers_[s] && layers_[s]->own_hall.has_value();
    };
    std::size_t sharers = 0;
    for (std::size_t s = 0; s < SLOTS; ++s) sharers += shares(s) ? 1 : 0;
    // Sharing needs at least two qualifying slots, and `room_slot` must be one of them. Example:
    // mask 0b101 with own halls in slots 0 and 2 and room_slot 2 sends both layers to slot 2's
    // hall. With only slot 0 qualifying, every layer keeps its own hall.
    const bool sharing = sharers >= 2 && room_slot < SLOTS && shares(room_slot);
    const std::uint64_t change_frames = std::max<std::uint64_t>(1, numbers::saturate<std::uint64_t>(HALL_CHANGE_S * rate_));

    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (!layers_[s]) continue;
        Layer& l = *layers_[s];
        std::optional<std::size_t> target = l.own_hall;
        if (l.own_hall && sharing && ((room_mask >> s) & 1u)) target = layers_[room_slot]->own_hall;
        // Only a layer that already had a hall and still has its own hall starts a fade out of the
        // old one. A layer arriving from no hall switches at once.
        if (l.hall && l.own_hall && target != l.hall) l.fade = HallFade{*l.hall, change_frames};
        l.hall = target;
    }
}

void LayerMix::build_feeds(std::size_t n) {
    // Holds one feed per layer, then one per ringing entry. A feed's index is the entry index for
    // `buffers_`, `failures_` and `jobs_`.
    feeds_.clear();
    const float change_frames =
        static_cast<float>(std::max<std::uint64_t>(1, numbers::saturate<std::uint64_t>(HALL_CHANGE_S * rate_)));

    for (std::optional<Layer>& slot : layers_) {
        if (!slot) continue;
        Layer& l = *slot;
        Feed f;
        f.engine = l.engine.get();
        f.hall = l.hall;
        f.room_level = l.room_level;
        if (l.fade) {
            const std::uint64_t left = l.fade->frames_left;
            f.changing = true;
            f.old_hall = l.fade->old_hall;
            // The old hall's share is measured at the block's start and end. Example: change 1764
            // frames, 1000 left and n = 256 give 0.567 → 0.422. When left ≤ n the end share is 0
            // and the fade is over.
            f.old_share_start = static_cast<float>(left) / change_frames;
            f.old_share_end = static_cast<float>(saturating_sub(left, n)) / change_frames;
            if (left <= n) {
                l.fade.reset();
            } else {
                l.fade->frames_left = left - n;
            }
        }
        // Ramping from last block's gain to the new target avoids a step in the sound. Storing the
        // target makes it the next block's starting point.
        const float target = l.silenced ? 0.0f : band_level(channel_levels_, l.settings.channels) * layer_gain(l.settings.level_db);
        f.gain_start = l.gain;
        f.gain_end = target;
        l.gain = target;
        // Decides which entries count as sounding for the parallel piece path.
        f.sounding = l.engine->active_voices() > 0;
        feeds_.push_back(f);
    }

    for (Ringing& r : ringing_) {
        if (r.hold <= n) r.forget_held();
        r.hold = saturating_sub(r.hold, n);
        const std::uint64_t old_left = r.fade_left;
        // The fade-out counts down only while the entry holds nothing and has no queued events.
        if (!r.holds_anything() && r.queue.empty()) r.fade_left = saturating_sub(r.fade_left, n);
        const double len = static_cast<double>(std::max<std::uint64_t>(r.fade_len, 1));
        const float m = r.silenced ? 0.0f : 1.0f;
        Feed f;
        f.engine = r.engine.get();
        f.hall = r.hall;
        f.room_level = r.room_level;
        // The start gain uses last block's silence factor (`r.share`) and the end gain uses this
        // block's, so silencing ramps to 0 over one block. Example: fade_len 4410, old_left 4410,
        // fade_left 4154 and gain 0.8 give 0.8 → about 0.754.
        f.gain_start = static_cast<float>(std::min(static_cast<double>(old_left) / len, 1.0)) * r.gain * r.share;
        f.gain_end = static_cast<float>(std::min(static_cast<double>(r.fade_left) / len, 1.0)) * r.gain * m;
        r.share = m;
        f.sounding = r.engine->active_voices() > 0;
        feeds_.push_back(f);
    }

    // Rebuilt each block. A hall becomes shared when two feeds send to it or a feed is crossfading
    // into it, and a crossfade's old hall is marked shared as well. Both halls then sum their
    // sends in their own buffers and run in `run_halls`.
    hall_use_.assign(halls_.size(), HallUse{});
    for (const Feed& f : feeds_) {
        if (!f.hall) continue;
        (void)present_hall(*f.hall);
        HallUse& use = hall_use_[*f.hall];
        ++use.feeds;
        if (use.feeds > 1 || f.changing) use.shared = true;
        if (f.changing && f.old_hall < halls_.size() && halls_[f.old_hall]) {
            ++hall_use_[f.old_hall].feeds;
            hall_use_[f.old_hall].shared = true;
        }
    }
}

// [section] rendering the entries

void LayerMix::render_entry(std::size_t entry, std::size_t n) {
    // Entry e owns buffers 2e and 2e+1 and failure slot e. No two entries touch the same memory,
    // so they can render on different threads at once.
    float* l = buffers_[2 * entry].data();
    float* r = buffers_[2 * entry + 1].data();
    try {
        if (piece_mode_) {
            feeds_[entry].engine->process_piece(std::span<float>(l, n), std::span<float>(r, n));
        } else {
            feeds_[entry].engine->process(std::span<float>(l, BLOCK_FRAMES), std::span<float>(r, BLOCK_FRAMES));
        }
    } catch (...) {
        // The exception is kept, not thrown, since it may be on a worker thread. `render_entries`
        // rethrows it once every entry has finished.
        failures_[entry] = std::current_exception();
    }
}

void LayerMix::pool_job(void* mixer, std::size_t job) {
    // Matches the pool's job type; the job number indexes `jobs_` to find the entry.
    auto* self = static_cast<LayerMix*>(mixer);
    // The worker renders in the calling thread's floating-point mode (see `run`).
    const tarnvik_core::FlushDenormals flush;
    self->render_entry(self->jobs_[job], self->block_n_);
}

void LayerMix::render_entries(std::size_t n) {
    const std::size_t count = feeds_.size();
    if (count == 0) return;
    while (buffers_.size() < 2 * count) buffers_.emplace_back(BLOCK_FRAMES, 0.0f);  // grows only
    if (failures_.size() < count) failures_.resize(count);
    std::fill_n(failures_.begin(), count, nullptr);
    // Kept in a member for `pool_job`, which receives only the mixer and a job number.
    block_n_ = n;

    const std::size_t sounding =
        static_cast<std::size_t>(std::count_if(feeds_.begin(), feeds_.begin() + count, [](const Feed& f) { return f.sounding; }));
    // Piece mode goes parallel only with at least two sounding entries. Block mode with two or
    // more entries uses a pool when one is chosen. Everything else renders serially here; in block
    // mode the engines render a whole block whatever `n` is.
    if (piece_mode_ && sounding >= 2) {
        render_parallel_pieces(n);
    } else if (!piece_mode_ && count >= 2) {
        if (block_pool_ != BlockPool::None) {
            render_pool_blocks();
        } else {
            for (std::size_t e = 0; e < count; ++e) render_entry(e, BLOCK_FRAMES);
        }
    } else {
        for (std::size_t e = 0; e < count; ++e) render_entry(e, n);
    }
    for (std::size_t e = 0; e < count; ++e) {
        // Rethrows the lowest-numbered failure, only after every entry has run and the pool has
        // been waited for.
        if (failures_[e]) std::rethrow_exception(failures_[e]);
    }
}

void LayerMix::render_parallel_pieces(std::size_t n) {
    // The first sounding entry and every silent one stay here; the other
    // sounding ones go to the pool.
    jobs_.clear();
    // Example: sounding flags [no, yes, no, yes, yes] give jobs_ = {3, 4}, and entries 0, 1 and 2
    // render on this thread.
    bool first = true;
    for (std::size_t e = 0; e < feeds_.size(); ++e) {
        if (!feeds_[e].sounding) continue;
        if (first) {
            first = false;
            continue;
        }
        jobs_.push_back(e);
    }
    layer_pool::Pool& pool = *pool_;
    // When the pool is busy or there are no jobs, nothing starts and this thread renders every
    // entry, which gives the same samples.
    const bool started = pool.start(&LayerMix::pool_job, this, jobs_.size());
    std::size_t next_job = 0;
    for (std::size_t e = 0; e < feeds_.size(); ++e) {
        // `jobs_` is ascending, so a single cursor finds the entries that the workers are
        // handling.
        if (next_job < jobs_.size() && jobs_[next_job] == e) {
            ++next_job;
            if (started) continue;
        }
        render_entry(e, n);
    }
    // The wait also runs any job no worker has taken yet, then returns with the pool free.
    if (started) pool.wait();
}

void LayerMix::render_pool_blocks() {
    // The first entry stays here; the pool's workers take the others, and
    // what no worker has taken by then is rendered here too.
    jobs_.clear();
    for (std::size_t e = 1; e < feeds_.size(); ++e) jobs_.push_back(e);
    // Sound-thread renders use the mixer's own pool; any other chosen pool means the process-wide
    // render pool.
    layer_pool::Pool& pool = block_pool_ == BlockPool::Sound ? *pool_ : layer_pool::RENDER_POOL();
    const bool started = pool.start(&LayerMix::pool_job, this, jobs_.size());
    // Entry 0 renders here while the workers take the others.
    render_entry(0, BLOCK_FRAMES);
    if (started) {
        pool.wait();
    } else {
        for (std::size_t e : jobs_) render_entry(e, BLOCK_FRAMES);
    }
}

// [section] mixing

void LayerMix::hall_step(Hall& hall, std::span<float> left, std::span<float> right, float feed_level,
                         std::size_t n) {
    const bool measuring = MEASURING.load(std::memory_order_relaxed);
    const auto began = measuring ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    // The input is scaled by feed_level / hall.level before the room and by hall.level after it.
    // The level around the room is therefore feed_level. Example: feed 0.5 and hall 0.25 give ×2,
    // then the room, then ×0.25. Sends that already carry that ratio pass hall.level, and this
    // first scale is skipped.
    if (feed_level != hall.level) {
        scale(left.data(), feed_level / hall.level, n);
        scale(right.data(), feed_level / hall.level, n);
    }
    if (hall.room) {
        // In block mode the room runs on a whole block, while the scaling covers only the `n`
        // frames used.
        const std::size_t len = piece_mode_ ? n : BLOCK_FRAMES;
        hall.room->run(left.first(len), right.first(len), piece_mode_);
    }
    scale(left.data(), hall.level, n);
    scale(right.data(), hall.level, n);
    if (measuring) {
        block_room_ns_ += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count());
    }
}

void LayerMix::mix_entries(std::span<float> left, std::span<float> right, std::size_t n) {
    for (std::size_t e = 0; e < feeds_.size(); ++e) {
        const Feed& f = feeds_[e];
        float* l = buffers_[2 * e].data();
        float* r = buffers_[2 * e + 1].data();
        // Three paths: no hall, a ramp straight into the output; a hall of its own, the room runs
        // in the entry's buffer and the result is ramped into the output; a shared hall, the send
        // is added to the hall's buffer, which runs later in `run_halls`.
        if (!f.hall) {
            ramp_add(left.data(), l, f.gain_start, f.gain_end, n);
            ramp_add(right.data(), r, f.gain_start, f.gain_end, n);
            continue;
        }
        Hall& h = present_hall(*f.hall);
        if (!hall_use_[*f.hall].shared) {
            const std::size_t len = piece_mode_ ? n : BLOCK_FRAMES;
            hall_step(h, std::span<float>(l, len), std::span<float>(r, len), f.room_level, n);
            ramp_add(left.data(), l, f.gain_start, f.gain_end, n);
            ramp_add(right.data(), r, f.gain_start, f.gain_end, n);
            continue;
        }
        // The crossfade splits the send: the new hall gets 1 − share and the old one gets the
        // share. A share of 0.567 → 0.422 gives the new hall 0.433 → 0.578.
        const float s0 = f.changing ? f.old_share_start : 0.0f;
        const float s1 = f.changing ? f.old_share_end : 0.0f;
        // The send is divided by the hall's level, because `hall_step` multiplies by that level
        // after the room.
        const float to_new = f.room_level / h.level;
        ramp_add(h.left.data(), l, f.gain_start * to_new * (1.0f - s0), f.gain_end * to_new * (1.0f - s1), n);
        ramp_add(h.right.data(), r, f.gain_start * to_new * (1.0f - s0), f.gain_end * to_new * (1.0f - s1), n);
        if (f.changing && f.old_hall < halls_.size() && halls_[f.old_hall]) {
            Hall& o = *halls_[f.old_hall];
            const float to_old = f.room_level / o.level;
            ramp_add(o.left.data(), l, f.gain_start * to_old * s0, f.gain_end * to_old * s1, n);
            ramp_add(o.right.data(), r, f.gain_start * to_old * s0, f.gain_end * to_old * s1, n);
        }
    }
}

void LayerMix::run_halls(std::span<float> left, std::span<float> right, std::size_t n) {
    for (std::size_t i = 0; i < halls_.size(); ++i) {
        if (!halls_[i]) continue;
        Hall& h = *halls_[i];
        const HallUse use = hall_use_[i];
        // A hall that no feed uses this block but whose room is still busy gets silence as input
        // and rings its tail out.
        const bool ringing_out = use.feeds == 0 && h.room && h.room->busy();
        // A hall used by a single feed that is not crossfading has already run in `mix_entries`,
        // so it is skipped here.
        if (!(use.feeds >= 2 || use.shared || ringing_out)) continue;
        if (ringing_out) {
            std::fill_n(h.left.begin(), n, 0.0f);
            std::fill_n(h.right.begin(), n, 0.0f);
        }
        // The sends already carry the feed levels: the room runs on them as they are.
        hall_step(h, h.left, h.right, h.level, n);
        // The hall's output is added to the mix that already holds the dry and private-hall feeds.
        for (std::size_t t = 0; t < n; ++t) {
            left[t] += h.left[t];
            right[t] += h.right[t];
        }
    }
}

}  // namespace tarnvik_core::stream::layers
