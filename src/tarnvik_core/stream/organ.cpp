#include "tarnvik_core/stream/organ.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/random.hpp"

namespace tarnvik_core::stream::organ {
namespace {

using tarnvik_core::organ::contacts_on;
using tarnvik_core::organ::dry_bus;
using tarnvik_core::organ::lower;
using tarnvik_core::organ::pedal;
using tarnvik_core::organ::upper;
using tarnvik_core::organ::vibrato_bus;

// Events a block holds without growing: a layer released on all sixteen
// channels sends 16 x 131 at once.
constexpr size_t queue_room = 4096;

// The heap's order: the smallest (at, seq) on top.
bool later(const Change& a, const Change& b) noexcept { return a > b; }

}  // namespace

// [section] building

OrganEngine::OrganEngine(const params::Params& params, double rate, uint64_t seed)
    : queue_(queue_room),
      rng_{seed ^ 0x923d037e7f4a7c14ull},
      wheels_(rate, seed),
      scanner_(0, rate),
      rate_(rate),
      seed_(seed),
      kernel_(tarnvik_core::best_kernel()) {
    const Setup setup = Setup::from(params, rate);
    scanner_ = tarnvik_core::organ::Scanner(setup.vibrato, rate);
    vibrato_ = setup.vibrato;
    eq_ = eq::Eq::from_params(params, rate);
    if (std::optional<room::Room> made = room::Room::make(params, rate, seed))
        room_ = std::make_shared<room::Room>(std::move(*made));
    room_name_ = room::key(params, rate, seed);
    gain_ = static_cast<float>(std::pow(10.0, params.output_gain_db() / 20.0));
    swell_coef_ = 1.0 - std::exp(-1.0 / (0.01 * rate));
    bass_coef_ = 1.0 - std::exp(-2.0 * std::numbers::pi * 200.0 / rate);
    changes_.reserve(changes_room);
    for (auto* buffer : {&vibrato_bus_, &dry_bus_, &perc_bus_, &left_, &right_}) buffer->assign(BLOCK_FRAMES, 0.0);
    take(setup);
}

// [section] settings

void OrganEngine::take(const Setup& setup) {
    mixes_.drawbars = setup.drawbars;
    if (setup.vibrato != vibrato_) {
        scanner_ = tarnvik_core::organ::Scanner(setup.vibrato, rate_);
        vibrato_ = setup.vibrato;
    }
    const bool scans = scanner_.depth() > 0.0;
    mixes_.bus_of = {static_cast<uint8_t>(setup.vibrato_upper && scans ? vibrato_bus : dry_bus),
                     static_cast<uint8_t>(setup.vibrato_lower && scans ? vibrato_bus : dry_bus),
                     static_cast<uint8_t>(dry_bus)};
    mixes_.click = setup.click;
    mixes_.contact_leak = 0.02 * setup.leakage;
    mixes_.wheel_leak = 0.006 * setup.leakage;
    mixes_.perc = setup.perc;
    mixes_.perc_harmonic = static_cast<uint8_t>(setup.perc_harmonic);
    mixes_.perc_level = setup.perc_level;
    perc_decay_ = setup.perc_decay;
    manuals_ = setup.manuals;
    velocity_ = setup.velocity;

    if (setup.drive > 0.0) {
        if (drive_stage_) drive_stage_->set_amount(setup.drive);
        else drive_stage_.emplace(setup.drive, rate_);
    } else {
        drive_stage_.reset();
    }

    if (setup.speed == Setup::speaker_off) {
        speaker_.reset();
    } else if (!speaker_) {
        speaker_.emplace(setup.speed, setup.balance, setup.width, rate_, seed_);
    } else {
        speaker_->set_speed(setup.speed);
        speaker_->set_balance(setup.balance);
        speaker_->set_width(setup.width);
    }
    if (speaker_) speaker_->set_walls(setup.walls);
}

void OrganEngine::retune_with(const params::Params& params) {
    const Setup setup = Setup::from(params, rate_);
    // Keys held on the lower manual and the pedals could never be released
    // once every channel plays the upper manual: they are let go now.
    if (manuals_ && !setup.manuals) {
        for (uint8_t manual : {uint8_t{lower}, uint8_t{pedal}})
            for (size_t key = 0; key < 128; ++key)
                if (held_[manual][key]) release(clock_, manual, static_cast<uint8_t>(key));
    }
    take(setup);
    for (auto& mix : mixes_.target) mix.fill(0.0);
    for (size_t manual = 0; manual < 3; ++manual)
        for (size_t key = 0; key < 128; ++key)
            for (size_t c = 0; c < contacts_on(manual); ++c)
                if (contacts_[manual][key][c])
                    mixes_.contribute(manual, static_cast<uint8_t>(key), c, levels_[manual][key]);
    mixes_.moving = true;
}

bool OrganEngine::retune(const params::Params& params) {
    retune_with(params);
    return true;
}

// [section] keys and contacts

void OrganEngine::event(size_t offset, midi::EventKind kind) { event_on(offset, 0, kind); }

void OrganEngine::event_on(size_t offset, uint8_t channel, midi::EventKind kind) {
    queue_.push({std::min<uint64_t>(offset, BLOCK_FRAMES - 1), static_cast<uint8_t>(channel & 15), kind});
}

OrganEngine::Manual OrganEngine::manual_of(uint8_t channel) const noexcept {
    if (manuals_ && channel == 1) return {lower, 108};
    if (manuals_ && channel == 2) return {pedal, 48};
    return {upper, 108};
}

uint8_t OrganEngine::fold(uint8_t key, uint8_t top) noexcept {
    int k = key;
    while (k < 24) k += 12;
    while (k > top) k -= 12;
    return static_cast<uint8_t>(k);
}

// A random moment up to `ms` milliseconds, in whole frames (halves away from zero).
uint64_t OrganEngine::frames(double ms, double u) noexcept {
    return numbers::round_saturate<uint64_t>(u * ms * 0.001 * rate_);
}

void OrganEngine::schedule(uint64_t at, uint8_t manual, uint8_t key, uint8_t contact, bool closed) noexcept {
    if (changes_.size() == changes_room) drop_stale();
    // Each key's latest press or release fits the room by its size.
    if (changes_.size() == changes_room) fatal("organ: more contact changes pending than the keys can schedule");
    next_seq_ += 1;
    changes_.push_back(Change{at, next_seq_, manual, key, contact, closed, presses_[manual][key]});
    std::push_heap(changes_.begin(), changes_.end(), later);
}

// Stale changes would be dropped when due; leaving early changes nothing that
// sounds. Full room is rare (a pile of notes at one instant), so the heap is
// rebuilt in one pass; the pops still come in (at, seq) order.
void OrganEngine::drop_stale() noexcept {
    std::erase_if(changes_, [this](const Change& change) { return stale(change); });
    std::make_heap(changes_.begin(), changes_.end(), later);
}

void OrganEngine::press(uint64_t t, const Manual& manual, uint8_t key, uint8_t velocity) noexcept {
    const uint8_t m = manual.index;
    const uint8_t k = fold(key, manual.top);
    if (held_[m][k]) return;
    held_[m][k] = true;
    held_count_ += 1;
    presses_[m][k] += 1;
    const double soft = 1.0 - velocity / 127.0;
    levels_[m][k] = std::pow(10.0, -1.5 * velocity_ * soft);
    if (m == upper) {
        // The percussion strikes only when no upper key was down: legato has none.
        if (upper_down_ == 0 && mixes_.perc) perc_env_ = 1.0;
        upper_down_ += 1;
    }
    // Harder playing closes the contacts sooner: within 1.5 ms at 127, 5 ms at 1.
    const double spread_ms = 1.5 + 3.5 * soft;
    for (uint8_t c = 0; c < contacts_on(m); ++c) {
        uint64_t at = t + frames(spread_ms, rng_.uniform());
        schedule(at, m, k, c, true);
        const int bounces = numbers::saturate<int>(std::floor(4.0 * rng_.uniform()));
        for (int b = 0; b < bounces; ++b) {
            const uint64_t open = at + std::max<uint64_t>(1, frames(1.0, 0.04 + 0.16 * rng_.uniform()));
            schedule(open, m, k, c, false);
            const uint64_t close = open + std::max<uint64_t>(1, frames(1.0, 0.04 + 0.21 * rng_.uniform()));
            schedule(close, m, k, c, true);
            at = close;
        }
    }
}

void OrganEngine::release(uint64_t t, uint8_t m, uint8_t k) noexcept {
    if (!held_[m][k]) return;
    held_[m][k] = false;
    held_count_ -= 1;
    presses_[m][k] += 1;  // what the press still had pending is stale now
    if (m == upper) upper_down_ -= 1;
    for (uint8_t c = 0; c < contacts_on(m); ++c) {
        const uint64_t open = t + frames(2.5, rng_.uniform());
        schedule(open, m, k, c, false);
        if (rng_.uniform() < 0.5) {
            const uint64_t again = open + std::max<uint64_t>(1, frames(1.0, 0.04 + 0.16 * rng_.uniform()));
            schedule(again, m, k, c, true);
            const uint64_t last = again + std::max<uint64_t>(1, frames(1.0, 0.04 + 0.16 * rng_.uniform()));
            schedule(last, m, k, c, false);
        }
    }
}

void OrganEngine::note_off(uint64_t t, uint8_t channel, uint8_t key) noexcept {
    const Manual manual = manual_of(channel);
    release(t, manual.index, fold(key, manual.top));
}

void OrganEngine::release_all(uint64_t t) noexcept {
    // Every held key on its own manual, whatever the channels mean now.
    for (uint8_t m = 0; m < 3; ++m)
        for (size_t k = 0; k < 128; ++k)
            if (held_[m][k]) release(t, m, static_cast<uint8_t>(k));
}

void OrganEngine::apply_due(uint64_t now) noexcept {
    while (!changes_.empty() && changes_.front().at <= now) {
        std::pop_heap(changes_.begin(), changes_.end(), later);
        const Change change = changes_.back();
        changes_.pop_back();
        if (change.manual > 2 || change.key > 127 || change.contact > 8) fatal("organ: contact change out of range");
        if (stale(change)) continue;
        bool& closed = contacts_[change.manual][change.key][change.contact];
        if (closed == change.closed) continue;
        closed = change.closed;
        const double level = levels_[change.manual][change.key];
        mixes_.contribute(change.manual, change.key, change.contact, change.closed ? level : -level);
        mixes_.moving = true;
    }
}

bool OrganEngine::any_held() const noexcept { return held_count_ > 0; }

// [section] controllers

void OrganEngine::control(uint64_t t, uint8_t controller, uint8_t value) noexcept {
    switch (controller) {
        case 1:  // the modulation wheel switches the rotating speaker
            if (!speaker_) return;
            if (value == 0 && speaker_->speed() == tarnvik_core::organ::RotarySpeaker::stopped) return;
            speaker_->set_speed(value >= 64 ? tarnvik_core::organ::RotarySpeaker::fast
                                            : tarnvik_core::organ::RotarySpeaker::slow);
            return;
        case 11:  // expression: the swell pedal
            swell_target_ = value / 127.0;
            return;
        case 120:  // all sound off
        case 123:  // all notes off
            release_all(t);
            return;
        default:
            return;
    }
}

void OrganEngine::event_at(uint64_t t, uint8_t channel, const midi::EventKind& kind) noexcept {
    if (const auto* on = kind.get_if<midi::EventKind::NoteOn>()) {
        if (on->velocity == 0) note_off(t, channel, on->key);
        else press(t, manual_of(channel), on->key & 127, on->velocity);
    } else if (const auto* off = kind.get_if<midi::EventKind::NoteOff>()) {
        note_off(t, channel, off->key & 127);
    } else if (const auto* cc = kind.get_if<midi::EventKind::Control>()) {
        control(t, cc->controller, cc->value);
    }
    // Pedals, bends, levels, tempo and articulations mean nothing to this organ.
}

// [section] choosing this engine

bool wanted(const params::Params& params) {
    return numbers::round_saturate<int64_t>(params.get("engine")) == 1;
}

bool live_knob(std::string_view name) {
    return std::ranges::find(params::TONEWHEEL_LIVE_ROWS, name) != params::TONEWHEEL_LIVE_ROWS.end();
}

}  // namespace tarnvik_core::stream::organ
