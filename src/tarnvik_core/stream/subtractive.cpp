// The synthesizer engine: building it from the parameters, and running blocks
// and pieces in segments between event frames.
//
// Sections: [section] building · [section] interface · [section] blocks
#include "tarnvik_core/stream/subtractive.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarnvik_core/analog/tables.hpp"
#include "tarnvik_core/eq.hpp"
#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/dynamics.hpp"
#include "tarnvik_core/stream/room.hpp"
#include "tarnvik_core/wavetable.hpp"

namespace tarnvik_core::stream::subtractive {

// Events a block may bring before the queue has to grow (on the rendering
// thread); a keyboard or a dense file brings a few dozen.
constexpr std::size_t QUEUE_RESERVE = 4096;

// Corners of the DC blocks, each voice's and the sum's: together they take
// 0.08 dB off at 40 Hz, so the sub and the lowest notes stay whole, and an
// offset is gone within a fraction of a second.
constexpr double VOICE_DC_BLOCK_HZ = 5.0;
constexpr double MIX_DC_BLOCK_HZ = 2.0;

namespace {
float dc_pole(double hz, double rate) { return static_cast<float>(std::exp(-2.0 * std::numbers::pi * hz / rate)); }
}  // namespace

FilterIn::FilterIn() : x{std::vector<float>(BLOCK_FRAMES), std::vector<float>(BLOCK_FRAMES)}, g(BLOCK_FRAMES), res(BLOCK_FRAMES), gain(BLOCK_FRAMES) {}

// [section] building

SubtractiveEngine::SubtractiveEngine(const params::Params& params, double rate, render::QualityLevel quality,
                                     std::uint64_t seed)
    : queue_(QUEUE_RESERVE),
      rate_(rate),
      rate_f_(static_cast<float>(rate)),
      dc_pole_(dc_pole(VOICE_DC_BLOCK_HZ, rate)),
      mix_dc_pole_(dc_pole(MIX_DC_BLOCK_HZ, rate)),
      seed_(seed) {
    sine_ = analog::sine_table().data();
    analog::blep_table();
    ladder_ = &analog::ladder_table();
    if (numbers::round_saturate<long long>(params.get("osc1_wave")) == 6) {
        const long long index = std::clamp(numbers::round_saturate<long long>(params.get("wt_table")), 0LL, 5LL);
        table_ = &wavetable::table(static_cast<int>(index));
    }

    const double dynamics_db = params.get("dynamics");
    if (dynamics_db > 0.0) {
        // Stretch the sound's own velocity response until velocity 1 lies
        // `dynamics` dB under velocity 127, keeping its shape.
        const std::shared_ptr<const dynamics::Levels> levels = dynamics::levels(params, rate, quality, seed);
        const double range = std::clamp(dynamics_db, 6.0, 60.0);
        const double stretch = range / std::max(-(*levels)[1], 1.0) - 1.0;
        for (std::size_t v = 0; v < 128; ++v)
            vel_gains_[v] = static_cast<float>(std::pow(10.0, (*levels)[v] * stretch / 20.0));
        dyn_on_ = true;
    }

    if (params.get("chorus_mix") > 0.0)
        chorus_.emplace(params.get("chorus_rate"), params.get("chorus_depth"), params.get("chorus_mix"), rate);
    const std::size_t sync = std::min<std::size_t>(numbers::round_saturate<std::size_t>(params.get("delay_sync")), 9);
    if (params.get("delay_mix") > 0.0) {
        const double time_s = sync > 0 ? NOTE_BEATS[sync] * 60.0 / 120.0 : params.get("delay_ms") / 1000.0;
        echo_.emplace(time_s, params.get("delay_feedback"), params.get("delay_mix"), params.get("delay_pingpong") >= 0.5,
                      rate);
    }
    delay_sync_ = sync;

    patch_ = Patch::from(params.values);
    stereo_ = patch_.unison_width > 0.0f && patch_.unison > 1 && !patch_.fm_mode && !patch_.drawbar_mode;

    if (std::optional<eq::Eq> eq = eq::Eq::from_params(params, rate)) eq_ = std::make_unique<eq::Eq>(std::move(*eq));
    if (std::optional<room::Room> room = room::Room::make(params, rate, seed))
        room_ = std::make_shared<room::Room>(std::move(*room));
    room_name_ = room::key(params, rate, seed);
    gain_ = static_cast<float>(std::pow(10.0, params.output_gain_db() / 20.0));

    // A new voice is made before the one it replaces leaves: one slot more
    // than can sound. Mono and legato sound one voice at a time.
    const std::size_t slots = patch_.polyphony + 1;
    pool_.resize(slots);
    filter_ins_.resize(slots);
    voices_.reserve(slots);
    free_.reserve(slots);
    for (std::size_t s = slots; s-- > 0;) free_.push_back(static_cast<std::uint16_t>(s));
    held_keys_.reserve(128);
    mix_[0].assign(BLOCK_FRAMES, 0.0f);
    mix_[1].assign(BLOCK_FRAMES, 0.0f);
}

SubtractiveEngine::~SubtractiveEngine() = default;

// [section] interface

void SubtractiveEngine::event(std::size_t offset, midi::EventKind kind) {
    queue_.push({std::min<std::size_t>(offset, BLOCK_FRAMES - 1), 0, kind});
}

void SubtractiveEngine::process(std::span<float> left, std::span<float> right) {
    if (left.size() < BLOCK_FRAMES || right.size() < BLOCK_FRAMES) fatal("synthesizer: a block needs 1024 frames");
    run(left, right, BLOCK_FRAMES, false);
}

void SubtractiveEngine::process_piece(std::span<float> left, std::span<float> right) {
    run(left, right, std::min<std::size_t>({left.size(), right.size(), BLOCK_FRAMES}), true);
}

bool SubtractiveEngine::idle() const {
    return voices_.empty() && (!echo_ || echo_->quiet()) && (!room_ || !room_->busy());
}

std::optional<TakenRoom> SubtractiveEngine::take_room() {
    room_taken_ = true;
    return TakenRoom{room_name_, std::move(room_), gain_};
}

// [section] blocks

void SubtractiveEngine::run(std::span<float> left, std::span<float> right, std::size_t n, bool in_pieces) {
    // Without stereo voices the sum is its left side alone (block_dc_into).
    std::fill_n(mix_[0].begin(), n, 0.0f);
    if (stereo_) std::fill_n(mix_[1].begin(), n, 0.0f);

    // The block's events by offset, equal offsets in the order they came.
    const std::span<const events::Event> sorted = queue_.take_sorted();

    // Each segment's sum goes through the DC blocks once it is complete; a
    // lone voice has taken it through them already as far as it sounded.
    out_left_ = left.data();
    out_right_ = right.data();
    std::size_t next = 0;
    std::size_t pos = 0;
    while (pos < n) {
        while (next < sorted.size() && sorted[next].frame <= pos) apply(sorted[next++].kind);
        const std::size_t end = next < sorted.size() ? std::min<std::size_t>(n, sorted[next].frame) : n;
        lone_ = lone_loop_ && voices_.size() == 1 && !stereo_;
        std::size_t blocked = pos;
        for (std::uint16_t s : voices_) {
            FilterIn& in = filter_ins_[s];
            in.len = 0;
            render_voice(pool_[s], in, pos, end - pos);
            if (lone_) blocked = pos + in.len;
        }
        if (!patch_.filter_off && !lone_) filter_and_mix(pos);
        block_dc_into(out_left_, out_right_, blocked, end);
        for (std::size_t i = voices_.size(); i-- > 0;)
            if (pool_[voices_[i]].amp.stage == Stage::Done) remove_at(i);
        pos = end;
    }
    lone_ = false;
    rest_dc();
    // Events at or past the end of a short piece wait no longer: they apply after it.
    while (next < sorted.size()) apply(sorted[next++].kind);

    std::span<float> l = left.first(n), r = right.first(n);
    if (chorus_) chorus_->process(l, r);
    if (echo_) echo_->process(l, r);
    if (eq_) eq_->process(l, r);
    if (room_) room_->run(l, r, in_pieces);
    if (!room_taken_)
        for (std::size_t i = 0; i < n; ++i) {
            l[i] *= gain_;
            r[i] *= gain_;
        }
}

// The sum through its DC blocks into the outputs. Without stereo voices both
// sides of the sum are the same, so one side is worked out for both (the
// right block is the left's copy). The blocks run on copies in registers: the
// outputs are floats the members could alias, which would hold every
// sample's step up for a store and a load.
void SubtractiveEngine::block_dc_into(float* out_l, float* out_r, std::size_t from, std::size_t to) noexcept {
    const float* l = mix_[0].data();
    const float* r = mix_[1].data();
    DcBlock dl = mix_dc_[0];
    DcBlock dr = mix_dc_[1];
    const float pole = mix_dc_pole_;
    if (stereo_) {
        for (std::size_t i = from; i < to; ++i) {
            out_l[i] = dl.run(l[i], pole);
            out_r[i] = dr.run(r[i], pole);
        }
    } else {
        for (std::size_t i = from; i < to; ++i) out_l[i] = out_r[i] = dl.run(l[i], pole);
    }
    mix_dc_ = {dl, dr};
}

void SubtractiveEngine::rest_dc() noexcept {
    if (!stereo_) mix_dc_[1] = mix_dc_[0];
    // Once the voices are silent the tail ends at -120 dB, so the output is
    // exactly 0 again and the echo and the room can rest.
    for (DcBlock& dc : mix_dc_)
        if (dc.in == 0.0f && std::fabs(dc.out) < 1e-6f) dc.out = 0.0f;
}

// All voices' lanes through the ladder, 32 a call, then into the mix.
void SubtractiveEngine::filter_and_mix(std::size_t pos) {
    std::array<std::optional<analog::LadderLane>, 32> group;
    std::size_t filled = 0;
    auto flush = [&] {
        analog::ladders(std::span(group.data(), filled), kernel_);
        for (std::size_t i = 0; i < filled; ++i) group[i].reset();
        filled = 0;
    };
    auto add = [&](analog::LadderState& state, FilterIn& in, int side) {
        group[filled++] = analog::LadderLane{&state, std::span(in.x[side].data(), in.len),
                                             std::span<const float>(in.g.data(), in.len),
                                             std::span<const float>(in.res.data(), in.len)};
        if (filled == group.size()) flush();
    };
    for (std::uint16_t s : voices_) {
        FilterIn& in = filter_ins_[s];
        add(pool_[s].lanes[0], in, 0);
        if (stereo_) add(pool_[s].lanes[1], in, 1);
    }
    if (filled > 0) flush();

    float* ml = mix_[0].data() + pos;
    float* mr = mix_[1].data() + pos;
    for (std::uint16_t s : voices_) {
        const FilterIn& in = filter_ins_[s];
        const float* xl = in.x[0].data();
        const float* gain = in.gain.data();
        for (std::size_t i = 0; i < in.len; ++i) ml[i] += xl[i] * gain[i];
        if (!stereo_) continue;
        const float* xr = in.x[1].data();
        for (std::size_t i = 0; i < in.len; ++i) mr[i] += xr[i] * gain[i];
    }
}

}  // namespace tarnvik_core::stream::subtractive
