// The layer mixer's slots and event routing; its block rendering is in
// layers_render.cpp.
//
// Sections: [section] settings · [section] voices · [section] slot operations ·
//           [section] routing · [section] engine queries
#include "tarnvik_core/stream/layers.hpp"

#include <algorithm>
#include <cmath>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/layers/layer_pool.hpp"
#include "tarnvik_core/stream/room.hpp"

namespace tarnvik_core::stream::layers {

using midi::EventKind;

namespace {

// Retired engines keep their held keys this long, then hold full level for 2 s
// of fade and fall to silence over 4 s; beyond three ringing, the extra ones
// fall within a quarter of a second.
constexpr double HOLD_S = 60.0;
constexpr double FADE_FULL_S = 2.0;
constexpr double FADE_FALL_S = 4.0;
constexpr double FADE_CUT_S = 0.25;
constexpr std::size_t RINGING_KEPT = 3;

// A queue of this many events per layer needs no growth in normal playing.
constexpr std::size_t QUEUE_ROOM = 1024;

// Converts dB to amplitude: 0 dB gives 1, -6 dB gives about 0.501.
float db_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// Converts seconds to frames, saturating. For example, 60 s at 48000 Hz gives 2,880,000 frames.
std::uint64_t frames(double seconds, double rate) { return numbers::saturate<std::uint64_t>(seconds * rate); }

// The channel of `mask` whose stamp is largest (equal stamps: the higher channel).
template <class Stamp>
std::optional<std::uint8_t> latest(std::uint16_t mask, Stamp stamp_of) {
    // Channels are walked upward and a stamp that ties replaces the earlier one, so ties go to the
    // higher channel. For example, mask 0b101 with both stamps 4 gives channel 2. An empty mask
    // gives nothing.
    std::optional<std::uint8_t> best;
    std::uint64_t best_stamp = 0;
    for (std::uint8_t c = 0; c < CHANNELS; ++c) {
        if (!((mask >> c) & 1u)) continue;
        if (!best || stamp_of(c) >= best_stamp) {
            best = c;
            best_stamp = stamp_of(c);
        }
    }
    return best;
}

}  // namespace

// [section] settings

std::optional<EventKind> LayerSettings::shifted(EventKind kind) const {
    // Every event with a key is moved by whole octaves; for example, octave 1 moves key 60 to 72.
    // A key moved outside 0..127 drops the whole event (octave -1 turns key 5 into -7). Events
    // without a key pass unchanged.
    const int shift = 12 * static_cast<int>(octave);
    auto move = [&](std::uint8_t& key) {
        const int moved = static_cast<int>(key) + shift;
        if (moved < 0 || moved > 127) return false;
        key = static_cast<std::uint8_t>(moved);
        return true;
    };
    return kind.visit([&]<class Kind>(Kind k) -> std::optional<EventKind> {
        if constexpr (requires { k.key; }) {
            if (!move(k.key)) return std::nullopt;
        }
        return EventKind(k);
    });
}

std::uint64_t LayerSettings::delay_frames(double rate) const {
    // The delay is clamped to 0..250 ms. For example, 250 ms at 48000 Hz gives 12000 frames.
    const double ms = numbers::clamp_number(static_cast<double>(delay_ms), 0.0, 250.0, 0.0);
    return numbers::round_saturate<std::uint64_t>(ms * 0.001 * rate);
}

float band_level(const ChannelLevels& levels, std::uint16_t mask) {
    const auto c = latest(mask, [&](std::uint8_t ch) { return levels[ch].stamp; });
    // Stamps start at 1 (they are pre-incremented), so stamp 0 means the channel never received a
    // Level event and the band stays at unity gain.
    if (!c || levels[*c].stamp == 0) return 1.0f;
    return levels[*c].gain;
}

// [section] voices

void LayerEngine::track(const EventKind& kind) {
    if (const auto* on = kind.get_if<EventKind::NoteOn>()) {
        // A note-on with velocity 0 clears the key, just as a note-off does. Pedal values of 64
        // and above count as down.
        held.set(on->key, on->velocity > 0);
    } else if (const auto* off = kind.get_if<EventKind::NoteOff>()) {
        held.reset(off->key);
    } else if (const auto* s = kind.get_if<EventKind::Sustain>()) {
        sustain = s->value >= 64;
    } else if (const auto* s = kind.get_if<EventKind::Sostenuto>()) {
        sostenuto = s->value >= 64;
    }
}

void LayerEngine::forget_held() {
    held.reset();
    sustain = false;
    sostenuto = false;
}

void LayerEngine::drop_queued_notes() {
    // Only delayed note-ons with velocity above 0 are dropped. Note-offs and pedal events stay
    // queued so that sounding notes still end.
    queue.drop_if([](const events::Event& p) {
        const auto* on = p.kind.get_if<EventKind::NoteOn>();
        return on != nullptr && on->velocity > 0;
    });
}

// [section] slot operations

LayerMix::LayerMix(double rate)
    : rate_(rate), pool_(&layer_pool::POOL()), block_pool_(layer_pool::processors() > 1 ? BlockPool::Render : BlockPool::None) {
    // Room for every layer and every ringing engine, each with a hall of its
    // own at most, made now: installs on the render thread find it made.
    constexpr std::size_t ENTRIES = SLOTS + RINGING_MOST;
    ringing_.reserve(RINGING_MOST);
    halls_.reserve(ENTRIES);
    feeds_.reserve(ENTRIES);
    hall_use_.reserve(ENTRIES);
    jobs_.reserve(ENTRIES);
    // Two buffers per entry: a left and a right.
    buffers_.reserve(2 * ENTRIES);
    failures_.reserve(ENTRIES);
    while (buffers_.size() < 2 * ENTRIES) buffers_.emplace_back(BLOCK_FRAMES, 0.0f);
}

LayerMix::~LayerMix() = default;

const std::optional<Layer>& LayerMix::layer(std::size_t slot) const {
    if (slot >= SLOTS) fatal("index out of bounds: the layer slot is 5 or more");
    return layers_[slot];
}

std::unique_ptr<Prepared> LayerMix::prepare(std::unique_ptr<Engine> engine) {
    if (!engine) fatal("an empty engine handed to the layer mixer");
    auto ready = std::make_unique<Prepared>();
    // Taking the room leaves the engine dry. Its room is then run by the hall built here, with
    // block-sized buffers made now.
    if (std::optional<TakenRoom> taken = engine->take_room()) {
        ready->hall = std::make_unique<Hall>(Hall{std::move(taken->name), std::vector<float>(BLOCK_FRAMES, 0.0f),
                                                  std::vector<float>(BLOCK_FRAMES, 0.0f), std::move(taken->room),
                                                  taken->level});
    }
    ready->queue = events::Queue(QUEUE_ROOM);
    ready->engine = std::move(engine);
    return ready;
}

void LayerMix::let_go_engine(LayerEngine& gone) noexcept {
    // An engine that came in a `Prepared` box goes back into it together with its queue, so the
    // box, engine and queue are let go as one object.
    if (gone.box) {
        gone.box->engine = std::move(gone.engine);
        gone.box->queue = std::move(gone.queue);  // the box's own queue was emptied when it was installed
        let_go(std::move(gone.box));
    } else {
        let_go(std::move(gone.engine));
    }
}

void LayerMix::set(std::size_t slot, std::unique_ptr<Prepared> ready, const LayerSettings& settings) {
    (void)layer(slot);  // checks the slot number
    if (!ready || !ready->engine) fatal("an empty engine handed to the layer mixer");
    std::unique_ptr<Engine>& engine = ready->engine;
    // In piece mode a new engine is switched too; its answer is not checked here.
    if (piece_mode_) engine->pieces();
    // The silenced flag and the old hall index are read before `retire` empties the slot.
    const bool was_silenced = layers_[slot] && layers_[slot]->silenced;
    const std::optional<std::size_t> old_own_hall = layers_[slot] ? layers_[slot]->own_hall : std::nullopt;
    // A soft retire: the old engine keeps ringing its held notes, and only its announced note-ons
    // are dropped.
    retire(slot, false);

    Layer fresh;
    if (ready->hall) {
        fresh.room_level = ready->hall->level;
        if (old_own_hall && halls_[*old_own_hall] && halls_[*old_own_hall]->name == ready->hall->name) {
            // Equal names mean equal rooms: the running one goes on without a
            // break, and the handed-over copy is let go.
            fresh.own_hall = old_own_hall;
            let_go(std::move(ready->hall));
        } else {
            // An empty hall entry is reused first, so the indices that layers and ringing engines
            // keep for other halls stay valid.
            auto empty = std::find_if(halls_.begin(), halls_.end(), [](const auto& h) { return !h; });
            if (empty != halls_.end()) {
                *empty = std::move(ready->hall);
                fresh.own_hall = static_cast<std::size_t>(empty - halls_.begin());
            } else {
                halls_.push_back(std::move(ready->hall));
                fresh.own_hall = halls_.size() - 1;
            }
        }
    }

    // The pedals down on the new layer's channels are replayed into its engine,
    // each from the channel that set it last.
    constexpr std::size_t SUSTAIN = 0, SOSTENUTO = 1, SOFT = 2;
    for (std::size_t p : {SUSTAIN, SOSTENUTO, SOFT}) {
        const auto c = latest(settings.channels, [&](std::uint8_t ch) { return pedals_[ch][p].stamp; });
        if (!c) continue;
        const Stamped s = pedals_[*c][p];
        // A pedal that is up, or that no channel has ever sent, is not replayed.
        if (s.value == 0 || s.stamp == 0) continue;
        if (p == SUSTAIN) {
            engine->event_on(0, *c, EventKind::Sustain{s.value});
            fresh.sustain = s.value >= 64;
        } else if (p == SOSTENUTO) {
            engine->event_on(0, *c, EventKind::Sostenuto{s.value});
            fresh.sostenuto = s.value >= 64;
        } else {
            engine->event_on(0, *c, EventKind::Soft{s.value});
        }
    }

    // For example, level_db = -6 on a band at unity gain gives about 0.501. A silenced slot stays
    // at 0 across the replacement.
    fresh.gain = was_silenced ? 0.0f : band_level(channel_levels_, settings.channels) * db_gain(settings.level_db);
    fresh.engine = std::move(engine);
    fresh.queue = std::move(ready->queue);
    // The box, now without its engine and queue, rides along so that `let_go_engine` can refill
    // it.
    fresh.box = std::move(ready);
    fresh.settings = settings;
    fresh.silenced = was_silenced;
    layers_[slot] = std::move(fresh);
    grow_buffers();
}

void LayerMix::release_all(LayerEngine& target, std::uint16_t mask) {
    // Every channel the layer listens on, so that no key held on another manual
    // survives; a layer that listens on none had its events on channel 0.
    for (std::uint8_t c = 0; c < CHANNELS; ++c) {
        if (mask != 0 && !((mask >> c) & 1u)) continue;
        // At offset 0: 128 note-offs and the three pedals up, on each channel the layer listens
        // on.
        for (int key = 0; key < 128; ++key) target.engine->event_on(0, c, EventKind::NoteOff{static_cast<std::uint8_t>(key)});
        target.engine->event_on(0, c, EventKind::Sustain{0});
        target.engine->event_on(0, c, EventKind::Sostenuto{0});
        target.engine->event_on(0, c, EventKind::Soft{0});
        if (mask == 0) break;
    }
    target.forget_held();
    target.queue.clear();
}

void LayerMix::retire(std::size_t slot, bool hard) {
    (void)layer(slot);
    if (!layers_[slot]) return;
    // The layer is moved out of its slot first, so the slot is free before the layer starts
    // ringing.
    Layer gone = std::move(*layers_[slot]);
    layers_[slot].reset();

    // A hard retire silences every note at once. A soft one lets held notes sound on.
    if (hard) {
        release_all(gone, gone.settings.channels);
    } else {
        gone.drop_queued_notes();  // announced notes never start
    }

    Ringing r;
    // Moves the shared engine part (engine, queue, held keys, pedals, box) into the ringing entry.
    static_cast<LayerEngine&>(r) = std::move(static_cast<LayerEngine&>(gone));
    r.hall = gone.hall ? gone.hall : gone.own_hall;
    r.hold = frames(HOLD_S, rate_);
    r.fade_len = frames(FADE_FALL_S, rate_);
    // The fade is 2 s at full level and then a 4 s fall. At 48000 Hz that is fade_left = 288000
    // frames and fade_len = 192000.
    r.fade_left = frames(FADE_FULL_S, rate_) + r.fade_len;
    r.slot = slot;
    r.room_level = gone.room_level;
    r.settings = gone.settings;
    r.silenced = gone.silenced;
    // A silenced layer rings with its full gain and a share equal to its current gain over that
    // full gain. Silenced at gain 0, the share is 0. The 1e-9 floor keeps the division away from
    // zero.
    if (gone.silenced) {
        const float full = db_gain(gone.settings.level_db) * band_level(channel_levels_, gone.settings.channels);
        r.gain = full;
        r.share = gone.gain / (full < 1e-9f ? 1e-9f : full);
    } else {
        r.gain = gone.gain;
        r.share = 1.0f;
    }
    // At the limit, the oldest ringing engine is let go before the new one is added.
    if (ringing_.size() == RINGING_MOST) {
        // Already fading fast (see cut_ringing): the oldest goes now.
        let_go_engine(ringing_.front());
        ringing_.erase(ringing_.begin());
    }
    ringing_.push_back(std::move(r));
    cut_ringing();
    grow_buffers();
}

// A buffer pair for every layer and ringing engine, made when they arrive, so
// that rendering a block or piece finds them all.
void LayerMix::grow_buffers() {
    const std::size_t entries =
        ringing_.size() + static_cast<std::size_t>(std::count_if(layers_.begin(), layers_.end(), [](const auto& l) {
            return l.has_value();
        }));
    while (buffers_.size() < 2 * entries) buffers_.emplace_back(BLOCK_FRAMES, 0.0f);
}

void LayerMix::cut_ringing() {
    // Each engine beyond three gets a fade of f × 0.25 s and its gain scaled by f. Here f is the
    // part of the fall still left, capped at 1 while the fade is at full level. For example,
    // halfway through the fall f = 0.5: the gain halves and the fade becomes 0.125 s. A fade that
    // is already shorter is left alone.
    if (ringing_.size() <= RINGING_KEPT) return;
    // Those holding nothing go first, each group oldest first.
    std::size_t cut = ringing_.size() - RINGING_KEPT;
    const std::uint64_t quarter = frames(FADE_CUT_S, rate_);
    for (bool holding : {false, true}) {
        for (Ringing& r : ringing_) {
            if (cut == 0) return;
            if (r.holds_anything() != holding) continue;
            --cut;
            // Its held keys and pedals are forgotten.
            r.forget_held();
            const double f = std::min(static_cast<double>(r.fade_left) /
                                          static_cast<double>(std::max<std::uint64_t>(r.fade_len, 1)),
                                      1.0);
            const auto q = numbers::saturate<std::uint64_t>(f * static_cast<double>(quarter));
            if (q < r.fade_left) {
                r.gain *= static_cast<float>(f);
                r.fade_left = q;
                r.fade_len = std::max<std::uint64_t>(q, 1);
            }
        }
    }
}

void LayerMix::mix(std::size_t slot, const LayerSettings& settings) {
    (void)layer(slot);
    if (!layers_[slot]) return;
    Layer& l = *layers_[slot];
    // Changing channels or octave first releases every note, because later note-offs would be
    // routed or shifted differently and never reach the notes now held.
    if (settings.channels != l.settings.channels || settings.octave != l.settings.octave) {
        release_all(l, l.settings.channels);
    }
    l.settings = settings;  // a new level takes effect with the next block's gain ramp
}

void LayerMix::move_layer(std::size_t from, std::size_t to, const LayerSettings& settings) {
    (void)layer(from);
    (void)layer(to);
    // The layer at the destination is retired hard. When `from` equals `to`, only the new settings
    // are applied.
    if (from != to) {
        retire(to, true);
        layers_[to] = std::move(layers_[from]);
        layers_[from].reset();
    }
    mix(to, settings);
}

bool LayerMix::retune(std::size_t slot, const params::Params& params) {
    (void)layer(slot);
    return layers_[slot] && layers_[slot]->engine->retune(params);
}

void LayerMix::silence(std::size_t slot, bool on) {
    (void)layer(slot);
    // Ringing engines from this slot are silenced or restored together with its layer.
    if (layers_[slot]) layers_[slot]->silenced = on;
    for (Ringing& r : ringing_) {
        if (r.slot == slot) r.silenced = on;
    }
}

bool LayerMix::hears(std::uint8_t channel) const {
    // With no layer in any slot, every channel counts as heard.
    return std::none_of(layers_.begin(), layers_.end(), [](const auto& l) { return l.has_value(); }) ||
           hearers(channel) != 0;
}

std::uint8_t LayerMix::hearers(std::uint8_t channel) const {
    std::uint8_t out = 0;
    for (std::size_t s = 0; s < SLOTS; ++s) {
        // Bit s is set when slot s listens on the channel. For example, slots 0 and 2 give 0b101.
        if (layers_[s] && layers_[s]->settings.listens(channel)) out |= static_cast<std::uint8_t>(1u << s);
    }
    return out;
}

// [section] routing

void LayerMix::route(LayerEngine& target, const LayerSettings& settings, std::size_t at, std::uint8_t channel,
                     EventKind kind) {
    const std::optional<EventKind> moved = settings.shifted(kind);
    // Tracking follows the shifted event, so held keys are recorded at the key the engine actually
    // plays.
    if (!moved) return;
    target.track(*moved);
    const std::uint64_t d = settings.delay_frames(rate_);
    // An event goes straight to the engine only when there is no delay and nothing is queued.
    // Otherwise it would overtake earlier queued events. For example, clock 4096, at 100 and a
    // 12000-frame delay queue it at frame 16196.
    if (d == 0 && target.queue.empty()) {
        target.engine->event_on(at, channel, *moved);
    } else {
        target.queue.push({clock_ + at + d, channel, *moved});
    }
}

void LayerMix::event_on(std::size_t at, std::uint8_t channel, EventKind kind) {
    const std::uint8_t c = channel % CHANNELS;
    auto stamp_pedal = [&](std::size_t pedal, std::uint8_t value) {
        // Pedal stamps are pre-incremented, so 0 always means a pedal this channel never sent.
        pedals_[c][pedal] = Stamped{value, ++pedal_stamps_};
    };
    if (const auto* s = kind.get_if<EventKind::Sustain>()) stamp_pedal(0, s->value);
    if (const auto* s = kind.get_if<EventKind::Sostenuto>()) stamp_pedal(1, s->value);
    if (const auto* s = kind.get_if<EventKind::Soft>()) stamp_pedal(2, s->value);
    // A Level event only changes the channel's gain and reaches no engine.
    if (const auto* level = kind.get_if<EventKind::Level>()) {
        channel_levels_[c] = ChannelLevel{db_gain(level->db), ++level_stamps_};
        return;
    }

    // Tempo reaches every layer whatever its channels.
    const bool tempo = kind.is<EventKind::Tempo>();
    for (std::optional<Layer>& l : layers_) {
        if (!l || !(tempo || l->settings.listens(c))) continue;
        route(*l, l->settings, at, c, kind);
    }

    // Ringing engines get no new notes, only what ends or shapes the old ones.
    const auto* on = kind.get_if<EventKind::NoteOn>();
    // Note-ons with velocity above 0 stop here. Note-offs, pedals and the rest also reach ringing
    // engines that listen on the channel.
    if (on != nullptr && on->velocity > 0) return;
    for (Ringing& r : ringing_) {
        if (!r.settings.listens(c)) continue;
        route(r, r.settings, at, c, kind);
    }
}

// [section] engine queries

bool LayerMix::pieces() {
    // `piece_mode_` is set before asking, so layers installed later are switched by `set`. Engines
    // after the first refusal are not asked.
    piece_mode_ = true;
    for (std::optional<Layer>& l : layers_) {
        if (l && !l->engine->pieces()) return false;
    }
    for (Ringing& r : ringing_) {
        if (!r.engine->pieces()) return false;
    }
    return true;
}

bool LayerMix::idle() const {
    for (const std::optional<Layer>& l : layers_) {
        // A layer with queued delayed events is not idle, even when its engine is.
        if (l && (!l->engine->idle() || !l->queue.empty())) return false;
    }
    for (const Ringing& r : ringing_) {
        if (!r.engine->idle()) return false;
    }
    for (const std::unique_ptr<Hall>& h : halls_) {
        // A room that is still sounding keeps the mixer busy after every engine is quiet.
        if (h && h->room && h->room->busy()) return false;
    }
    return true;
}

std::size_t LayerMix::active_voices() const {
    std::size_t sum = 0;
    for (const std::optional<Layer>& l : layers_) {
        if (l) sum += l->engine->active_voices();
    }
    for (const Ringing& r : ringing_) sum += r.engine->active_voices();
    return sum;
}

void LayerMix::prefetch(std::uint8_t key, std::uint8_t velocity) {
    for (std::optional<Layer>& l : layers_) {
        if (!l) continue;
        // Announces to every layer whatever its channels, with the key shifted and the velocity
        // unchanged. A key shifted out of range is not announced.
        if (auto moved = l->settings.shifted(EventKind::NoteOn{key, velocity})) {
            l->engine->prefetch(moved->get_if<EventKind::NoteOn>()->key, velocity);
        }
    }
}

void LayerMix::prefetch_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
    for (std::optional<Layer>& l : layers_) {
        if (!l || !l->settings.listens(channel)) continue;
        if (auto moved = l->settings.shifted(EventKind::NoteOn{key, velocity})) {
            l->engine->prefetch(moved->get_if<EventKind::NoteOn>()->key, velocity);
        }
    }
}

void LayerMix::forget_announced() {
    for (std::optional<Layer>& l : layers_) {
        if (!l) continue;
        // Delayed note-ons waiting in the mixer's own queue are dropped as well as the engine's
        // announced ones.
        l->drop_queued_notes();
        l->engine->forget_announced();
    }
}

std::size_t LayerMix::notes_ahead() const {
    std::size_t sum = 0;
    for (const std::optional<Layer>& l : layers_) {
        if (l) sum += l->engine->notes_ahead();
    }
    return sum;
}

Parts LayerMix::take_parts() {
    Parts sum;
    for (std::optional<Layer>& l : layers_) {
        if (l) sum.add(l->engine->take_parts());
    }
    for (Ringing& r : ringing_) sum.add(r.engine->take_parts());
    // Room time is handed over once and then reset. Rooms still sounding are counted only here.
    sum.field[Parts::ROOM_NS] += room_time_ns_;
    room_time_ns_ = 0;
    for (const std::unique_ptr<Hall>& h : halls_) {
        if (h && h->room && h->room->busy()) ++sum.field[Parts::ROOMS_SOUNDING];
    }
    return sum;
}

Parts LayerMix::last_piece() const {
    Parts sum;
    for (const std::optional<Layer>& l : layers_) {
        if (l) sum.add(l->engine->last_piece());
    }
    for (const Ringing& r : ringing_) sum.add(r.engine->last_piece());
    // Adds the last block's room time without resetting it.
    sum.field[Parts::ROOM_NS] += last_room_time_ns_;
    return sum;
}

// A whole-mixer retune is always refused; single layers are retuned through the slot overload.
bool LayerMix::retune(const params::Params&) { return false; }

}  // namespace tarnvik_core::stream::layers
