/*
 * Owns the engines and turns commands and timed events into stereo steps. take drains the channels
 * into a heap of scheduled events. render applies the events that are due, mixes the current
 * engine (last in engines_) with older ones fading out, retires faded or idle ones to the reclaim
 * thread, feeds the recorder and runs the limiter. done advances rendered_ and publishes stats
 * once a second. fades_[i] belongs to engines_[i], so engines_ holds one more entry than fades_.
 * The lists are reserved in the constructor, and the pushes below stay within that room.
 */
#include "tarnvik/player/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "tarnvik_core/flush_denormals.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::player {

using tarnvik_core::midi::EventKind;
using tarnvik_core::numbers::saturate;
using tarnvik_core::stream::BLOCK_FRAMES;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double FADE_FULL_S = 2.0;
constexpr double FADE_S = 4.0;
constexpr double HURRY_S = 0.25;
constexpr std::size_t KEPT_FADES = 2;  // the newest retired engines keep their full fade

// Heap order: the earliest (at, seq) on top.
bool later(const Scheduled& a, const Scheduled& b) noexcept {
    // Ordered by smallest at first, then by seq, so events for one frame apply in the order they
    // arrived.
    return a.at != b.at ? a.at > b.at : a.seq > b.seq;
}

// The +6 makes -6 dB unity gain; 0 dB gives about 1.995.
float volume_gain(float volume_db) { return std::pow(10.0f, (volume_db + 6.0f) / 20.0f); }

// The key a note event carries, or none for other kinds.
std::optional<std::uint8_t> key_of(const EventKind& kind) {
    // Any kind with a key member counts as a note event.
    return kind.visit([](const auto& k) -> std::optional<std::uint8_t> {
        if constexpr (requires { k.key; }) {
            return k.key;
        } else {
            return std::nullopt;
        }
    });
}

// The gain holds at 1 until length frames before end, then falls linearly to 0 at end; a length of
// 0 is taken as 1.
float fade_gain(const Fade& f, std::uint64_t t) {
    const double left = f.end > t ? static_cast<double>(f.end - t) : 0.0;
    return static_cast<float>(std::min(left / static_cast<double>(std::max<std::uint64_t>(f.length, 1)), 1.0));
}

float abs_peak(std::span<const float> xs) {
    float peak = 0.0f;
    for (float x : xs) peak = std::max(peak, std::fabs(x));
    return peak;
}

}  // namespace

// [section] making

Renderer::Renderer(Parts parts)
    : recorder_(std::move(parts.recorder)),
      events_(std::move(parts.events)),
      commands_(std::move(parts.commands)),
      limiter_(tarnvik_core::loudness::Limiter::live(parts.rate_hz)),
      work_left_(BLOCK_FRAMES, 0.0f),
      work_right_(BLOCK_FRAMES, 0.0f),
      out_left_(BLOCK_FRAMES, 0.0f),
      out_right_(BLOCK_FRAMES, 0.0f),
      stats_(std::move(parts.stats)),
      keys_(std::move(parts.keys)),
      reclaim_(std::move(parts.reclaim)),
      near_frames_(saturate<std::uint64_t>(NEAR_S * parts.rate_hz)),
      period_start_(Steady::now()),
      rate_(parts.rate_hz),
      gain_(volume_gain(stats_->volume_db.load(std::memory_order_relaxed))),
      pieces_(parts.pieces) {
    // Room for FADES fading engines plus the current one.
    engines_.reserve(FADES + 1);
    fades_.reserve(FADES);
    schedule_.reserve(SCHEDULE);
    channel_levels_.reserve(16);
    for (std::size_t i = 0; i < SPARE_ADAPTERS; ++i) spare_adapters_.push_back(std::make_unique<InBlocks>());
    // The first engine is made ready as every later one is, but nothing is replayed into it.
    std::unique_ptr<Engine> engine = std::move(parts.engine);
    // In piece mode, an engine that renders only whole blocks is wrapped in the block adapter.
    if (pieces_ && !engine->pieces()) {
        engine = std::make_unique<InBlocks>(std::move(engine));
    }
    use_pool_for_blocks(*engine);
    engines_.push_back(std::move(engine));
}

Renderer::~Renderer() = default;

void Renderer::use_pool_for_blocks(Engine& engine) noexcept {
    // A mixer's per-block threads would be started (and could end the
    // program) on the render thread: its further layers go to the pool. This
    // holds in piece mode too, for a mixer that renders whole blocks behind
    // the block adapter.
    // What the mixer lets go of (finished engines, idle halls, a duplicate
    // room) goes to the reclaim thread with the rest of the render thread's garbage.
    if (auto* mix = engine.layers(); mix != nullptr) {
        mix->render_blocks_on_pool(true);
        mix->hand_remains_to(tarnvik_core::stream::layers::Disposal{
            &reclaim_, [](void* reclaim, void* object, void (*destroy)(void*) noexcept) noexcept {
                static_cast<Reclaim*>(reclaim)->hand(Garbage{object, destroy});
            }});
    }
}

// [section] commands and events

void Renderer::take() noexcept {
    bool panicked = false;  // the command before this one was a panic
    std::size_t commands = 0;
    for (; commands < COMMANDS_PER_STEP; ++commands) {
        Cmd* cmd = commands_.next_in_place();
        if (cmd == nullptr) break;
        const bool panic_now = std::holds_alternative<Cmd::Panic>(cmd->value);
        if (auto* s = std::get_if<Cmd::Swap>(&cmd->value)) {
            if (s->engine) swap(std::move(s->engine));
        } else if (panic_now) {
            // Nothing was taken since the last one: this one would release nothing more.
            if (!panicked) panic();
        } else if (auto* r = std::get_if<Cmd::Record>(&cmd->value)) {
            recorder_.command(*r);
        } else if (auto* l = std::get_if<Cmd::Layers>(&cmd->value)) {
            // The closure stays in its node and is destroyed with it on the reclaim thread.
            if (auto* mix = current().layers(); mix != nullptr && l->run) l->run(*mix);
        }
        panicked = panic_now;
    }
    // Events wait behind a command still waiting, so none is taken before a command sent ahead of it.
    if (commands < COMMANDS_PER_STEP || commands_.empty()) {
        // At most EVENTS_PER_STEP are taken per pass; the rest stay queued for the next take.
        for (std::size_t taken = 0; taken < EVENTS_PER_STEP; ++taken) {
            TimedEvent* e = events_.next_in_place();
            if (e == nullptr) break;
            schedule(e->frame, e->channel, e->kind);
        }
    }
    // Nodes the channels have retired leave through the reclaim ring, then anything kept from
    // earlier steps is flushed.
    reclaim_.hand(commands_.take_retired());
    reclaim_.hand(events_.take_retired());
    reclaim_.flush();
    stats_->reclaim_deferred.store(reclaim_.deferred(), std::memory_order_relaxed);
}

void Renderer::swap(std::unique_ptr<Engine> engine) noexcept {
    // Adapters come from the spare list first; an empty list makes a new one.
    if (pieces_ && !engine->pieces()) {
        std::unique_ptr<InBlocks> adapter;
        if (!spare_adapters_.empty()) {
            adapter = std::move(spare_adapters_.back());
            spare_adapters_.pop_back();
        } else {
            adapter = std::make_unique<InBlocks>();  // only after eight such swaps
        }
        adapter->hold(std::move(engine));
        engine = std::move(adapter);
    }
    use_pool_for_blocks(*engine);
    // The new engine receives the held pedals, the channel levels and the last tempo at offset 0,
    // so it starts in the state the old one had.
    for (std::uint8_t c = 0; c < 16; ++c) {
        const std::array<std::uint8_t, 3>& p = recorder_.pedals(c);
        if (p[0] != 0) engine->event_on(0, c, EventKind::Sustain{p[0]});
        if (p[1] != 0) engine->event_on(0, c, EventKind::Sostenuto{p[1]});
        if (p[2] != 0) engine->event_on(0, c, EventKind::Soft{p[2]});
    }
    for (const auto& [channel, db] : channel_levels_) engine->event_on(0, channel, EventKind::Level{db});
    if (tempo_) engine->event_on(0, 0, EventKind::Tempo{*tempo_});

    // A fade list at its capacity lets its oldest engine go at once.
    if (fades_.size() == FADES) retire(0);
    // At 48000 Hz from rendered_ 0, end is 288000 and length is 192000: full gain for 2 s, then a
    // 4 s fall.
    const auto full = saturate<std::uint64_t>((FADE_FULL_S + FADE_S) * rate_);
    fades_.push_back(Fade{rendered_ + full, saturate<std::uint64_t>(FADE_S * rate_)});
    engines_.push_back(std::move(engine));

    // All but the two newest fades are cut so that they reach 0 within 0.25 s scaled by their
    // present gain. At gain 0.5 and 48000 Hz, the end is 6000 frames away and the length is 12000,
    // so the gain stays at 0.5 and then falls on the hurried slope. A fade already ending sooner
    // is kept.
    if (fades_.size() > KEPT_FADES) {
        const auto hurry = saturate<std::uint64_t>(HURRY_S * rate_);
        for (std::size_t i = 0; i + KEPT_FADES < fades_.size(); ++i) {
            Fade& f = fades_[i];
            const double g = fade_gain(f, rendered_);
            const std::uint64_t end = rendered_ + saturate<std::uint64_t>(g * HURRY_S * rate_);
            if (end < f.end) f = Fade{end, hurry};
        }
    }
}

void Renderer::panic() noexcept {
    for (auto& engine : engines_) {
        // On every channel, so that every layer hears it whatever channels it listens to.
        for (std::uint8_t c = 0; c < 16; ++c) {
            // Every key goes off and every pedal goes up on all 16 channels, in each engine,
            // fading ones too.
            for (std::uint8_t key = 0; key < 128; ++key) engine->event_on(0, c, EventKind::NoteOff{key});
            engine->event_on(0, c, EventKind::Sustain{0});
            engine->event_on(0, c, EventKind::Sostenuto{0});
            engine->event_on(0, c, EventKind::Soft{0});
        }
        engine->forget_announced();
    }
    recorder_.panic();
    // Events still scheduled are dropped, and a KEY_RESET goes out on the keys channel.
    schedule_.clear();
    keys_->send(KeyEvent{rendered_, KEY_RESET, 0});
}

void Renderer::schedule(std::uint64_t frame, std::uint8_t channel, EventKind kind) noexcept {
    if (channel > 15) return;
    const std::optional<std::uint8_t> key = key_of(kind);
    if (key && *key > 127) return;

    // The last places are kept for events due soon, so that far-ahead ones
    // neither allocate nor crowd out what is due; a refusal costs no search.
    const bool near = frame < rendered_ + near_frames_;
    if (schedule_.size() >= (near ? SCHEDULE : SCHEDULE - RESERVE)) {
        stats_->refused_events.fetch_add(1, std::memory_order_relaxed);
        stats_->late_notes.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The current engine hears of a note-on when it is scheduled, before its frame comes.
    if (const auto* on = kind.get_if<EventKind::NoteOn>()) current().prefetch_on(channel, on->key, on->velocity);
    schedule_.push_back(Scheduled{kind, frame, seq_++, channel});
    std::push_heap(schedule_.begin(), schedule_.end(), later);
}

// [section] a step

bool Renderer::layer_hears(std::uint8_t channel) const noexcept {
    const tarnvik_core::stream::layers::LayerMix* mix = engines_.back()->layers();
    return mix == nullptr || mix->hearers(channel) != 0;
}

void Renderer::apply_due(std::uint64_t c, std::size_t n) {
    // Only events due before the step's end are applied, at most EVENTS_PER_STEP; any more wait
    // for the next step.
    for (std::size_t applied = 0; applied < EVENTS_PER_STEP && !schedule_.empty() && schedule_.front().at < c + n;
         ++applied) {
        std::pop_heap(schedule_.begin(), schedule_.end(), later);
        const Scheduled e = schedule_.back();
        schedule_.pop_back();
        if (e.at < c) stats_->late_notes.fetch_add(1, std::memory_order_relaxed);
        // A late event plays at the step's first frame and counts as heard there.
        const std::size_t offset = e.at > c ? static_cast<std::size_t>(e.at - c) : 0;
        const std::uint64_t heard = std::max(e.at, c);

        const bool hears = layer_hears(e.channel);
        // Note-offs always reach the key channel. Note-ons reach it only when a layer of the
        // newest engine hears the channel, and with a nonzero velocity they add one light for each
        // hearing layer among the first four.
        if (const auto* off = e.kind.get_if<EventKind::NoteOff>()) {
            keys_->send({heard, off->key, 0});
        } else if (const auto* on = e.kind.get_if<EventKind::NoteOn>()) {
            if (hears) {
                keys_->send({heard, on->key, 1});
                const tarnvik_core::stream::layers::LayerMix* mix = current().layers();
                if (on->velocity > 0 && mix != nullptr) {
                    const std::uint8_t lit = mix->hearers(e.channel);
                    for (std::uint8_t s = 0; s < 4; ++s) {
                        if ((lit >> s) & 1u) keys_->send({heard, static_cast<std::uint8_t>(KEY_LIGHT + s), 1});
                    }
                }
            }
        } else if (const auto* level = e.kind.get_if<EventKind::Level>()) {
            // The list keeps one entry per channel, the newest last; it holds at most 16, since
            // channels above 15 are refused when scheduled.
            std::erase_if(channel_levels_, [&](const auto& entry) { return entry.first == e.channel; });
            channel_levels_.emplace_back(e.channel, level->db);
            stats_->levels[e.channel].store(level->db, std::memory_order_relaxed);
        } else if (const auto* tempo = e.kind.get_if<EventKind::Tempo>()) {
            if (hears) tempo_ = tempo->bpm;
        } else {
            std::optional<std::pair<std::uint8_t, std::uint8_t>> pedal;
            if (const auto* p = e.kind.get_if<EventKind::Sustain>()) pedal.emplace(KEY_SUSTAIN, p->value);
            if (const auto* p = e.kind.get_if<EventKind::Sostenuto>()) pedal.emplace(KEY_SOSTENUTO, p->value);
            if (const auto* p = e.kind.get_if<EventKind::Soft>()) pedal.emplace(KEY_SOFT, p->value);
            // A pedal release always shows; a press shows only when heard.
            if (pedal && (pedal->second == 0 || hears)) keys_->send({heard, pedal->first, pedal->second});
        }

        recorder_.see(e.channel, e.kind, heard, c);

        // Only the current engine starts notes; every other event reaches fading engines too, so
        // their notes and pedals still end.
        if (e.kind.is<EventKind::NoteOn>()) {
            current().event_on(offset, e.channel, e.kind);
        } else {
            for (auto& engine : engines_) engine->event_on(offset, e.channel, e.kind);
        }
    }
}

void Renderer::render(std::size_t n) {
    n = std::min(n, BLOCK_FRAMES);
    const std::uint64_t c = rendered_;
    apply_due(c, n);
    const auto began = Steady::now();
    const tarnvik_core::FlushDenormals flush;
    const bool measuring = tarnvik_core::stream::MEASURING.load(std::memory_order_relaxed);

    std::fill_n(out_left_.begin(), n, 0.0f);
    std::fill_n(out_right_.begin(), n, 0.0f);
    tarnvik_core::stream::Parts step_parts;
    const std::size_t count_at_start = engines_.size();
    const std::size_t current_index = engines_.size() - 1;
    for (std::size_t i = 0; i < engines_.size(); ++i) {
        Engine& engine = *engines_[i];
        // In piece mode, engines fill the step's n frames; otherwise each renders a whole block
        // into the work buffers.
        if (pieces_) {
            engine.process_piece(std::span<float>(work_left_).first(n), std::span<float>(work_right_).first(n));
        } else {
            engine.process(work_left_, work_right_);
        }
        if (measuring) step_parts.add(engine.last_piece());
        float g0 = 1.0f, g1 = 1.0f;
        if (i != current_index) {
            // A fading engine's gain ramps from its fade at the step's start to its fade at the
            // step's end.
            g0 = fade_gain(fades_[i], c);
            g1 = fade_gain(fades_[i], c + n);
        }
        // An engine without a layer mix takes its level from the newest channel-level entry,
        // ramped from level_gain_; only the current engine moves level_gain_.
        if (engine.layers() == nullptr) {
            const float target =
                channel_levels_.empty() ? 1.0f : std::pow(10.0f, channel_levels_.back().second / 20.0f);
            g0 *= level_gain_;
            g1 *= target;
            if (i == current_index) level_gain_ = target;
        }
        const float span = g1 - g0;
        const float nf = static_cast<float>(n);
        for (std::size_t k = 0; k < n; ++k) {
            // Linear ramp: with n 128, g0 1 and g1 0.5, frame 64 gets 0.75.
            const float g = g0 + static_cast<float>(k) * span / nf;
            out_left_[k] += g * work_left_[k];
            out_right_[k] += g * work_right_[k];
        }
    }

    // The current engine, which is last, is never retired here; after a retire, index i already
    // names the next engine.
    for (std::size_t i = 0; i + 1 < engines_.size();) {
        if (engines_[i]->idle() || c >= fades_[i].end) {
            retire(i);
        } else {
            ++i;
        }
    }

    const std::span<float> left = std::span<float>(out_left_).first(n);
    const std::span<float> right = std::span<float>(out_right_).first(n);
    // The recorder gets the mix before the limiter and the volume touch it.
    recorder_.step(left, right);

    snapshot_.peak_count = std::max({snapshot_.peak_count, static_cast<std::uint64_t>(count_at_start),
                                     step_parts.field[tarnvik_core::stream::Parts::COUNT - 1]});

    const auto limiter_began = measuring ? Steady::now() : Steady::time_point{};
    const float target = volume_gain(stats_->volume_db.load(std::memory_order_relaxed));
    const float smallest = limiter_.process(left, right, gain_, target);
    gain_ = target;
    if (measuring) {
        snapshot_.limiter_ns +=
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - limiter_began).count());
    }
    // A gain of 0.5 is about 6.02 dB of limiting; the floor of 1e-6 caps the depth at 120 dB, and
    // gains above 1 count as 0.
    const float depth = std::max(-20.0f * std::log10(std::max(smallest, 1e-6f)), 0.0f);
    snapshot_.limiting_db = std::max(snapshot_.limiting_db, depth);
    stats_->limiting_db.raise(depth);
    stats_->limiting_db_osc.raise(depth);

    const auto spent = Steady::now() - began;
    render_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
    // The share of the step's real time spent: 1 ms for 128 frames at 48000 Hz (2.67 ms) gives
    // 0.375.
    const double ratio = std::chrono::duration<double>(spent).count() * rate_ / static_cast<double>(n);
    if (ratio > snapshot_.busiest) {
        snapshot_.busiest = ratio;
        snapshot_.busiest_parts = step_parts;
        snapshot_.busiest_frames = n;
    }
    stats_->peak_left.raise(abs_peak(left));
    stats_->peak_right.raise(abs_peak(right));
}

void Renderer::retire(std::size_t index) noexcept {
    snapshot_.parts.add(engines_[index]->take_parts());
    // The engine's parts are added to the snapshot before it goes; its memory is freed on the
    // reclaim thread.
    reclaim_.hand(garbage_of(engines_[index].release()));
    engines_.erase(engines_.begin() + static_cast<std::ptrdiff_t>(index));
    fades_.erase(fades_.begin() + static_cast<std::ptrdiff_t>(index));
}

// [section] end of a step

void Renderer::done(std::size_t n) noexcept {
    rendered_ += n;
    stats_->rendered.store(rendered_, std::memory_order_relaxed);
    period_frames_ += n;
    // 2048 rendered frames also mark the output as started.
    if (rendered_ >= 2048) stats_->started.store(true, std::memory_order_relaxed);
    std::uint64_t voices = 0;
    for (const auto& engine : engines_) voices += engine->active_voices();
    stats_->voices.store(voices, std::memory_order_relaxed);
    // All engines but the current one are retired ones still fading.
    stats_->retired_engines.store(engines_.size() - 1, std::memory_order_relaxed);
    if (Steady::now() - period_start_ >= std::chrono::seconds(1)) publish_period();
}

void Renderer::publish_period() noexcept {
    const double seconds = static_cast<double>(period_frames_) / rate_;
    const double render_s = std::chrono::duration<double>(render_time_).count();
    // Load is in thousandths of real time: 0.25 s of rendering over 1 s of audio gives 250.
    const auto load = saturate<std::uint64_t>(render_s / std::max(seconds, 1e-9) * 1000.0);
    stats_->load.store(load, std::memory_order_relaxed);
    const bool measuring = tarnvik_core::stream::MEASURING.load(std::memory_order_relaxed);
    if (measuring) {
        // Parts of live engines are taken only while measuring; retired engines added theirs in
        // retire.
        for (const auto& engine : engines_) snapshot_.parts.add(engine->take_parts());
    }
    snapshot_.load = load;
    snapshot_.seconds = seconds;
    snapshot_.measured = measuring;
    // try_lock means the render thread never waits on a reader; a period whose lock was taken is
    // dropped, since the reset below runs either way.
    if (stats_->snapshot_lock.try_lock()) {
        // Snapshot is plain data: assigning it into the engaged optional allocates nothing.
        stats_->snapshot = snapshot_;
        stats_->snapshot_lock.unlock();
    }
    // The snapshot, the time and the frame count start afresh for the next period.
    snapshot_ = Snapshot{};
    render_time_ = std::chrono::nanoseconds{0};
    period_frames_ = 0;
    period_start_ = Steady::now();
}

}  // namespace tarnvik::player
