/*
 * Runs the pipe organ. The constructor reads a Setup, takes the tables shared at this rate, builds
 * the drawn stops and sizes every work buffer to one 1024-frame block. Events are queued with
 * their offsets capped to the block. `run` sorts them and cuts the block at event frames and
 * wander ticks. For each sub-block it makes the shared unrest noise, runs each division's wind
 * into pitch and level factors, and renders that division's pipes into its accumulators. The Swell
 * then passes through the swell box, the divisions are mixed, and `after` applies equaliser, room
 * and output gain. `retune` swaps the Setup while running and re-syncs every key.
 */
#include "tarnvik_core/stream/pipe.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarnvik_core/eq.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/flush_denormals.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/room.hpp"

// Sections: [section] module functions · [section] building · [section] the interface
//           · [section] the block loop · [section] swell box and output · [section] live changes

namespace tarnvik_core::stream::pipe {

namespace organ = tarnvik_core::pipe;

// [section] module functions

bool wanted(const params::Params& params) {
    return numbers::round_saturate<std::int64_t>(params.get("engine")) == 2;
}

bool live_knob(std::string_view name) { return name.size() >= 5 && name.starts_with("pipe_"); }

unsigned fold(unsigned key, unsigned top) {
    // Raises a key below `organ::LOWEST_KEY` by the fewest whole octaves that reach it.
    if (key < organ::LOWEST_KEY) key += 12 * (1 + (organ::LOWEST_KEY - 1 - key) / 12);
    // Lowers by the fewest octaves that bring it to `top` or below. Example: key 113 with top 108
    // gives (5 + 11) / 12 = 1 octave, so 101.
    if (key > top) key -= 12 * ((key - top + 11) / 12);
    return key;
}

// [section] building

PipeEngine::PipeEngine(const params::Params& params, double rate, std::uint64_t seed)
    : setup_(Setup::from(params)), rate_(rate), tables_(organ::Tables::for_rate(rate)), queue_(4096) {
    // Target and position start equal, so the shutters do not glide at the first block.
    swell_ = swell_target_ = numbers::clamp_number(params.get("pipe_swell"), 0.0, 1.0, 0.0);
    tables_->build_drawn(setup_.stops);

    // No reallocation until more than 1024 pipes sound or ring out at once.
    pipes_.reserve(1024);
    noise_.assign(BLOCK_FRAMES, 0.0);
    for (unsigned d = 0; d < organ::DIVISIONS; ++d) {
        // 1.0 is the neutral pitch and level factor.
        pitch_[d].assign(BLOCK_FRAMES, 1.0);
        level_[d].assign(BLOCK_FRAMES, 1.0);
        out_[d][0].assign(BLOCK_FRAMES, 0.0);
        out_[d][1].assign(BLOCK_FRAMES, 0.0);
    }

    if (auto made = eq::Eq::from_params(params, rate)) eq_ = std::make_unique<eq::Eq>(std::move(*made));
    if (auto made = room::Room::make(params, rate, seed)) room_ = std::make_shared<room::Room>(std::move(*made));
    room_name_ = room::key(params, rate, seed);
    // The output gain in dB, made linear: -6 dB gives about 0.501.
    gain_ = static_cast<float>(std::pow(10.0, params.output_gain_db() / 20.0));

    // 40 ms in samples, for example 1920 at 48000 Hz; at least 1, so the countdown can never start
    // at 0.
    tick_ = std::max(1u, numbers::round_saturate<unsigned>(0.04 * rate));
    countdown_ = tick_;
    for (unsigned d = 0; d < organ::DIVISIONS; ++d) {
        organ::Wind& wind = winds_[d];
        wind = organ::Wind(rate);
        wind.unrest = setup_.unrest;
        wind.tremulant_depth = setup_.tremulant_depth;
        wind.tremulant = d == organ::SWELL && setup_.tremulant;
    }

    // The unrest: white noise through four one-pole stages at 3 Hz, scaled to an
    // RMS of about 0.006 of the pressure per unit of wind.
    unrest_coef_ = 1.0 - std::exp(-6.0 * std::numbers::pi / rate);
    unrest_scale_ = 0.006 / std::sqrt(unrest_coef_ * 20.0 / 384.0);
    // Folds both halves of the seed; the `| 1` makes it odd and never zero.
    unrest_seed_ = static_cast<std::uint32_t>((seed >> 32) ^ seed) | 1u;

    // A 30 ms glide of the swell position: at 48000 Hz the coefficient is about 0.000694.
    swell_coef_ = 1.0 - std::exp(-1.0 / (0.03 * rate));
    // NaN equals no swell value, so the first sample of `swell_box` computes the gain and filter.
    swell_cached_ = std::numeric_limits<double>::quiet_NaN();
}

PipeEngine::~PipeEngine() = default;

// [section] the interface

void PipeEngine::event(std::size_t offset, midi::EventKind kind) { event_on(offset, 0, kind); }

void PipeEngine::event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) {
    // Late offsets land on the last frame of the block; the channel is masked to 0..15.
    queue_.push({std::min<std::size_t>(offset, BLOCK_FRAMES - 1), static_cast<std::uint8_t>(channel & 15), kind});
}

void PipeEngine::process(std::span<float> left, std::span<float> right) {
    // Renders exactly one block; frames past 1024 in longer buffers are left untouched.
    if (left.size() < BLOCK_FRAMES || right.size() < BLOCK_FRAMES) fatal("pipe organ: a block needs 1024 frames");
    run(left.data(), right.data(), BLOCK_FRAMES, false);
}

void PipeEngine::process_piece(std::span<float> left, std::span<float> right) {
    // A piece is at most one block long; a longer left buffer has only its first 1024 frames
    // rendered.
    const std::size_t frames = std::min(left.size(), BLOCK_FRAMES);
    if (right.size() < frames) fatal("pipe organ: the right buffer is shorter than the left");
    run(left.data(), right.data(), frames, true);
}

bool PipeEngine::idle() const {
    // Idle only once no pipe sounds or rings out, no event waits, and the room, if any, has
    // stopped ringing.
    return pipes_.empty() && queue_.empty() && (room_ == nullptr || !room_->busy());
}

std::size_t PipeEngine::active_voices() const {
    // Releasing pipes still sound but do not count as voices.
    return static_cast<std::size_t>(std::count_if(pipes_.begin(), pipes_.end(), [](const organ::Pipe& p) { return p.held; }));
}

void ready_for_retune(const params::Params& params, double rate) {
    const Setup setup = Setup::from(params);
    const std::shared_ptr<organ::Tables> tables = organ::Tables::for_rate(rate);
    organ::Tables::warm(tables);
    // The same building that `retune` asks for on the render thread, done ahead so that `ensure`
    // there finds the tables already built.
    tables->build_drawn(setup.stops);
}

bool PipeEngine::retune(const params::Params& params) {
    setup_ = Setup::from(params);
    for (unsigned d = 0; d < organ::DIVISIONS; ++d) {
        winds_[d].unrest = setup_.unrest;
        winds_[d].tremulant_depth = setup_.tremulant_depth;
        winds_[d].tremulant = d == organ::SWELL && setup_.tremulant;
    }
    // The first live change at this rate builds every stop in the background, so
    // that stops drawn later are ready; the drawn ones must exist now.
    organ::Tables::warm(tables_);
    for (unsigned stop = 0; stop < organ::STOP_COUNT; ++stop) {
        if (setup_.stops[stop]) tables_->ensure(stop);
    }
    // The automatic pedal is settled before the keys are synced, so `sync_key` sees the new
    // automatic key. Syncing all 128 keys lets stop, coupler and split changes reach keys that are
    // already held.
    settle_auto_pedal();
    for (unsigned k = 0; k < 128; ++k) sync_key(k);
    return true;
}

std::optional<TakenRoom> PipeEngine::take_room() {
    // Moving the shared pointer empties `room_`, so `after` no longer runs the room. The flag
    // stops `after` from applying `gain_`, which goes out with the room.
    room_taken_ = true;
    return TakenRoom{room_name_, std::move(room_), gain_};
}

// [section] the block loop

void PipeEngine::apply(const events::Event& queued) {
    if (const auto* on = queued.kind.get_if<midi::EventKind::NoteOn>()) {
        // A note-on with velocity 0 counts as a release.
        key(queued.channel, on->key, on->velocity > 0);
    } else if (const auto* off = queued.kind.get_if<midi::EventKind::NoteOff>()) {
        key(queued.channel, off->key, false);
    } else if (const auto* control = queued.kind.get_if<midi::EventKind::Control>()) {
        if (control->controller == 11) {
            // Only the target moves here; `swell_box` glides the position towards it.
            swell_target_ = control->value / 127.0;  // the swell pedal
        } else if (control->controller == 120 || control->controller == 123) {
            // Controllers 120 and 123 both release every key and pipe; the pipes still ring out.
            all_notes_off();
        }
    }
}

void PipeEngine::render_division(unsigned division, std::size_t from, std::size_t to) {
    const std::size_t frames = to - from;
    const std::span<const double> pitch(pitch_[division].data() + from, frames);
    const std::span<const double> level(level_[division].data() + from, frames);
    const std::span<double> left(out_[division][0].data() + from, frames);
    const std::span<double> right(out_[division][1].data() + from, frames);
    std::size_t batch[organ::SIDE];
    std::size_t count = 0;
    for (std::size_t i = 0; i < pipes_.size(); ++i) {
        if (pipes_[i].division != division) continue;
        batch[count++] = i;
        if (count == organ::SIDE) {
            organ::run_side(pipes_, batch, *tables_, pitch, level, left, right, kernel_);
            count = 0;
        }
    }
    // A lone leftover pipe runs by itself rather than as a batch of one.
    if (count == 1) {
        pipes_[batch[0]].run(*tables_, pitch, level, left, right);
    } else if (count > 1) {
        organ::run_side(pipes_, std::span(batch, count), *tables_, pitch, level, left, right, kernel_);
    }
}

void PipeEngine::run(float* left, float* right, std::size_t frames, bool piece) {
    if (frames > BLOCK_FRAMES) fatal("pipe organ: more than 1024 frames");
    const tarnvik_core::FlushDenormals flush;

    // The block's events in frame order, keeping the arrival order within a frame.
    const std::span<const events::Event> applying = queue_.take_sorted();

    // Only the frames of this call are cleared, because the pipes add into these accumulators.
    for (auto& division : out_) {
        std::fill_n(division[0].begin(), frames, 0.0);
        std::fill_n(division[1].begin(), frames, 0.0);
    }

    std::size_t next = 0;
    bool sounded = false;
    std::size_t pos = 0;
    while (pos < frames) {
        while (next < applying.size() && applying[next].frame <= pos) apply(applying[next++]);
        // The sub-block ends at the nearest of block end, wander tick and next event. Example: pos
        // 0, countdown 500 and an event at 200 give end 200; the next pass starts at 200 with a
        // countdown of 300.
        std::size_t end = std::min<std::size_t>(pos + countdown_, frames);
        if (next < applying.size()) end = std::min<std::size_t>(end, applying[next].frame);
        const std::size_t length = end - pos;

        // With no pipes, the noise state and seed stay as they were.
        if (!pipes_.empty()) {
            // Local copies of the state: the noise's stores might otherwise alias it.
            const double a = unrest_coef_;
            const double scale = unrest_scale_;
            auto [s0, s1, s2, s3] = unrest_state_;
            std::uint32_t seed = unrest_seed_;
            double* noise = noise_.data();
            for (std::size_t i = pos; i < end; ++i) {
                // A linear congruential step; unsigned wrap-around makes it modulo 2^32.
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits scaled to [0, 2), then shifted to [-1, 1).
                const double u = static_cast<double>(seed >> 8) * 0x1p-23 - 1.0;
                s0 += a * (u - s0);
                s1 += a * (s0 - s1);
                s2 += a * (s1 - s2);
                s3 += a * (s2 - s3);
                noise[i] = scale * s3;
            }
            unrest_state_ = {s0, s1, s2, s3};
            unrest_seed_ = seed;
        }
        for (unsigned d = 0; d < organ::DIVISIONS; ++d) {
            // A division counts as active while any of its pipes is held or still releasing.
            const bool active =
                std::any_of(pipes_.begin(), pipes_.end(), [d](const organ::Pipe& p) { return p.division == d; });
            winds_[d].run(std::span(pitch_[d].data() + pos, length), std::span(level_[d].data() + pos, length),
                          active, std::span<const double>(noise_.data() + pos, length));
        }
        sounded = sounded || !pipes_.empty();
        for (unsigned d = 0; d < organ::DIVISIONS; ++d) render_division(d, pos, end);
        // Finished pipes go only after rendering, and `erase_if` keeps the start order of the
        // rest.
        std::erase_if(pipes_, [](const organ::Pipe& p) { return p.finished(); });

        countdown_ -= static_cast<unsigned>(length);
        if (countdown_ == 0) {
            countdown_ = tick_;
            // Every pipe wanders once per tick, by a whole tick's worth of samples.
            for (organ::Pipe& p : pipes_) p.wander(tick_);
        }
        pos = end;
    }
    // Events at or past the end: in pieces, they take effect before the next piece.
    while (next < applying.size()) apply(applying[next++]);

    // A silent block with empty filter states still glides the swell position, frame by frame, so
    // the shutters keep moving. It then outputs zeros, which still pass through the equaliser and
    // the room.
    if (!sounded && swell_state_[0] == 0.0 && swell_state_[1] == 0.0) {
        for (std::size_t i = 0; i < frames; ++i) swell_ += (swell_target_ - swell_) * swell_coef_;
        swell_state_ = {0.0, 0.0};
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
    } else {
        swell_box(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // Fixed grouping, so the same sums give the same rounding.
            left[i] = static_cast<float>(0.05 * ((out_[0][0][i] + out_[1][0][i]) + out_[2][0][i]));
            right[i] = static_cast<float>(0.05 * ((out_[0][1][i] + out_[1][1][i]) + out_[2][1][i]));
        }
    }
    after(left, right, frames, piece);
}

// [section] swell box and output

// The Swell stands in a box with shutters: shut, it passes 0.08 of its level
// (-22 dB) through a 1200 Hz low-pass; open, full level and up to 19.2 kHz.
void PipeEngine::swell_box(std::size_t frames) {
    double* left = out_[organ::SWELL][0].data();
    double* right = out_[organ::SWELL][1].data();
    // Local copies: the samples' stores might otherwise alias the members, which
    // would then go to memory and back on every sample.
    const double target = swell_target_;
    const double coef = swell_coef_;
    double swell = swell_;
    double cached = swell_cached_;
    double gain = swell_gain_;
    double filter = swell_filter_;
    auto [state_left, state_right] = swell_state_;
    for (std::size_t i = 0; i < frames; ++i) {
        swell += (target - swell) * coef;
        // Gain and cutoff are recomputed only when the position has moved.
        if (swell != cached) {
            // Closed (0) gives 1200 Hz and open (1) gives 19200 Hz. The cutoff is capped at 0.45
            // of the rate, for example 14400 Hz at 32000 Hz.
            const double cutoff_hz = 1200.0 * std::exp2(4.0 * swell);
            // Gain goes from 0.08 shut to 1.0 open; half open gives 0.08 + 0.92 × 0.25 = 0.31.
            gain = 0.08 + 0.92 * (swell * swell);
            filter = 1.0 - std::exp(-2.0 * std::numbers::pi * std::min(cutoff_hz, 0.45 * rate_) / rate_);
            cached = swell;
        }
        state_left += (left[i] - state_left) * filter;
        left[i] = state_left * gain;
        state_right += (right[i] - state_right) * filter;
        right[i] = state_right * gain;
    }
    swell_ = swell;
    swell_cached_ = cached;
    swell_gain_ = gain;
    swell_filter_ = filter;
    swell_state_ = {state_left, state_right};
}

void PipeEngine::after(float* left, float* right, std::size_t frames, bool piece) {
    // A piece of zero frames touches neither the equaliser nor the room.
    if (frames == 0) return;
    if (eq_ != nullptr) eq_->process(std::span(left, frames), std::span(right, frames));
    // The room keeps to the engine's mode: pieces when driven by pieces (of any
    // length, 1024 included), whole blocks otherwise.
    if (room_ != nullptr) room_->run(std::span(left, frames), std::span(right, frames), piece);
    // The output gain is applied here only while the engine keeps its room.
    if (!room_taken_) {
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] *= gain_;
            right[i] *= gain_;
        }
    }
}

}  // namespace tarnvik_core::stream::pipe
