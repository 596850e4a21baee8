/*
 * Builds and tears down the running player. start settles the output rate, chooses block or
 * 128-frame-piece rendering and the render-ahead, and opens the chosen output on a sample ring. It
 * then waits for the device to settle and fits the lead to the period and queue it reports. Only
 * after that are the event, command and record channels and the renderer made and handed to the
 * render thread. Host mode skips the ring, output and settling, and gives the renderer to
 * HostRender. The free functions hold the render-ahead and lead rules so they can be checked on
 * their own.
 */
#include "tarnvik/player/player.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

#include "tarnvik/audio_out/tap.hpp"
#include "tarnvik/base/saturating.hpp"
#include "tarnvik/base/text.hpp"
#include "tarnvik/player/device_pull.hpp"
#include "tarnvik/player/exclusive_start.hpp"
#include "tarnvik/player/output_rate.hpp"
#include "tarnvik/player/reclaim.hpp"
#include "tarnvik/player/render_thread.hpp"
#include "tarnvik/player/silent_out.hpp"
#include "tarnvik/platform/system_mixer.hpp"
#include "tarnvik_core/numbers.hpp"

namespace tarnvik::player {

namespace {

using tarnvik_core::numbers::saturate;
using namespace std::chrono_literals;

constexpr double MAX_DELAY_S = 2.0;
// Only delays under 60 ms may render in pieces; block rendering never goes below a 45 ms
// render-ahead.
constexpr double PIECES_BELOW_S = 0.06;
constexpr double BLOCK_FLOOR_S = 0.045;
constexpr std::uint64_t RING_SPARE_SAMPLES = 24576;
// The lead may exceed the render-ahead by at most this many frames.
constexpr std::uint64_t MOST_RAISE_FRAMES = 8192;
// Settling ends after more than five device pulls or 400 ms, whichever comes first.
constexpr auto SETTLE_FOR = 400ms;
constexpr std::uint64_t SETTLED_PULLS = 5;
// Room for a take's whole sample pool in Audio messages, and many events.
constexpr std::size_t RECORD_EVENTS = 65536;

// 2 × ahead + spare samples, or none when that cannot be held.
std::optional<std::size_t> ring_samples(std::uint64_t ahead) noexcept {
    // For example, an ahead of 2400 frames gives 2 × 2400 + 24576 = 29376 samples.
    std::uint64_t samples = 0;
    if (__builtin_mul_overflow(ahead, 2u, &samples) || __builtin_add_overflow(samples, RING_SPARE_SAMPLES, &samples)) {
        return std::nullopt;
    }
    if (samples > std::uint64_t{1} << 31) return std::nullopt;  // 8 GiB of floats: no rate asks that
    return static_cast<std::size_t>(samples);
}

// The tap of TARNVIK_TAP_WAV, when it is set and the mode has a device.
std::shared_ptr<SampleRing> start_tap(OutputMode mode, double rate, std::unique_ptr<audio_out::TapWriter>& writer) {
    const char* path = std::getenv("TARNVIK_TAP_WAV");
    // There is no tap when the variable is unset or empty, or when the mode has no device of its
    // own.
    if (path == nullptr || *path == '\0' || (mode != OutputMode::Shared && mode != OutputMode::Exclusive)) {
        return nullptr;
    }
    auto file = audio_out::TapFile::create(path, saturate<std::uint32_t>(rate));
    if (!file) {
        // A tap that cannot be created is reported, and the player goes on without it.
        tarnvik_core::realtime::error_line(base::printable(file.error()));  // it names the path
        return nullptr;
    }
    auto ring = std::make_shared<SampleRing>(tap_ring_samples(rate));
    writer = std::make_unique<audio_out::TapWriter>(std::move(*file), ring);
    return ring;
}

}  // namespace

double piece_floor_s(OutputMode mode) noexcept {
    switch (mode) {
        case OutputMode::Exclusive: return 0.015;
        case OutputMode::Host: return 0.0;
        case OutputMode::Shared:
        case OutputMode::Silent: break;
    }
    return 0.02;
}

double usable_delay(double delay_s) noexcept {
    // The last argument is the value NaN takes.
    return tarnvik_core::numbers::clamp_number(delay_s, 0.0, MAX_DELAY_S, 0.0);
}

Ahead ahead_for(double delay_s, OutputMode mode, double rate, const std::function<bool()>& engine_pieces) {
    const double delay = usable_delay(delay_s);
    Ahead out;
    // && keeps engine_pieces from being asked at 60 ms and above.
    out.pieces = delay < PIECES_BELOW_S && engine_pieces();
    out.floor_s = out.pieces ? piece_floor_s(mode) : BLOCK_FLOOR_S;
    // For example, a 10 ms delay at 48000 in pieces through the mixer gives max(0.01, 0.02) ×
    // 48000 = 960 frames; without pieces it gives 0.045 × 48000 = 2160.
    out.frames = saturate<std::uint64_t>(std::max(delay, out.floor_s) * rate);
    return out;
}

std::uint64_t lead_for(std::uint64_t ahead, std::uint64_t period, bool pieces, OutputMode mode, double rate,
                       std::uint64_t unheard) noexcept {
    // Ten ms of frames, 480 at 48000.
    const auto ten = tarnvik_core::numbers::round_saturate<std::uint64_t>(0.01 * rate);
    std::uint64_t wanted = ahead;
    if (period > ten) {
        const double floor_s = pieces ? (mode == OutputMode::Exclusive ? 0.015 : 0.02) : BLOCK_FLOOR_S;
        const auto floor_frames = saturate<std::uint64_t>(floor_s * rate);
        // A long period replaces the ahead: period 1024 with a 960-frame floor gives 1024 + (960 −
        // 480) = 1504. The clamp below still keeps the result at least `ahead`.
        wanted = period + (floor_frames > ten ? floor_frames - ten : 0);
    }
    if (unheard > 0) {
        // The render thread renders whole steps while the next one ends a
        // margin short of the lead, so after a pull the ring holds at least
        // the lead less that margin and one step beyond the device's queue.
        const std::uint64_t step = pieces ? 128 : tarnvik_core::stream::BLOCK_FRAMES;
        const std::uint64_t behind = step + margin_short(step);
        wanted = std::max(wanted, base::saturating_add(base::saturating_add(unheard, period), behind));
    }
    const std::uint64_t most = base::saturating_add(ahead, MOST_RAISE_FRAMES);
    // The lead stays within ahead..ahead + 8192: with ahead 960, a wanted 1504 stays, while a
    // wanted 20000 becomes 9152.
    return std::clamp(wanted, ahead, most);
}

Player::Player() = default;

Player::~Player() {
    // The flag is checked because a Player may be dropped before its flag was made.
    if (stop) stop->store(true, std::memory_order_release);
    // The render thread goes first, and the reclaim thread goes last, after everything else has
    // been dropped.
    render_thread_.reset();
    shared_.reset();
    exclusive_.reset();
    silent_.reset();
    tap_.reset();
    host.reset();
    reclaimer_.reset();
}

// The silent pacer and the tap are left running.
void Player::release_output() {
    shared_.reset();
    exclusive_.reset();
}

void Player::stop_rendering() {
    if (stop) stop->store(true, std::memory_order_release);
    render_thread_.reset();
}

// A host player has no render thread, so this is false there.
bool Player::rendering() const noexcept { return render_thread_ && render_thread_->running(); }

// The send's result is discarded, as it is for layers below.
void Player::panic() { (void)cmd.send(Cmd{Cmd::Panic{}}); }

void Player::layers(std::move_only_function<void(tarnvik_core::stream::layers::LayerMix&)> run) {
    (void)cmd.send(Cmd{Cmd::Layers{std::move(run)}});
}

std::expected<std::unique_ptr<Player>, std::string> Player::start(std::unique_ptr<tarnvik_core::stream::Engine> engine,
                                                                  double delay_s, OutputMode mode,
                                                                  std::uint32_t host_rate, Devices devices) {
    prepare_sound_threads();
    // A rate given in `devices` stands in for asking the output.
    std::expected<double, std::string> rate = devices.rate ? *devices.rate : output_rate(mode, host_rate);
    if (!rate) return std::unexpected(rate.error());
    // !(x > 0) also rejects NaN, which every comparison fails.
    if (!(*rate > 0.0) || !std::isfinite(*rate)) return std::unexpected("the sound output has no usable rate");

    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<Player> p(new Player());
    p->mode = mode;
    const bool host_mode = mode == OutputMode::Host;
    // Host mode renders in pieces whatever the delay: its engine is asked (and wrapped) below.
    const Ahead ahead = ahead_for(delay_s, mode, *rate, [&] { return host_mode || engine->pieces(); });
    p->ahead = ahead.frames;
    p->pieces = ahead.pieces;

    p->clock = std::make_shared<Clock>();
    p->clock->start = std::chrono::steady_clock::now();
    p->clock->rate = *rate;
    p->clock->host = host_mode;
    p->stats = std::make_shared<Stats>();
    p->stop = std::make_shared<std::atomic<bool>>(false);
    p->keys = std::make_shared<Keys>();
    p->take = std::make_shared<keytake::KeyTake>();
    p->touch = std::make_shared<touch::TouchTable>();

    // The renderer's Reclaim and the reclaim thread share this ring.
    auto garbage = std::make_shared<GarbageRing>(Reclaim::RING);
    p->reclaimer_ = std::make_unique<Reclaimer>(garbage);
    // The lambda moves the engine into the renderer and installs the channels on `p`, so each path
    // calls it once: the host path right away, the others after settling.
    auto make_renderer = [&](bool pieces) {
        auto [etx, erx] = channel<TimedEvent>();
        auto [ctx, crx] = channel<Cmd>();
        // A host's player never records (the Host gate refuses Record): its
        // pool is one block, not the takes' 30 s of stereo (184 MB at 768 kHz).
        std::shared_ptr<SamplePool> pool = host_mode ? SamplePool::make(0, 256) : SamplePool::for_takes(*rate);
        // The record channel can hold every pool block and RECORD_EVENTS more.
        auto [rtx, rrx] = record_channel(pool->blocks() + RECORD_EVENTS);
        p->events = std::move(etx);
        p->cmd = std::move(ctx);
        p->recs = std::move(rrx);
        return std::make_unique<Renderer>(Renderer::Parts{std::move(engine), std::move(erx), std::move(crx), *rate,
                                                          p->stats, p->keys,
                                                          Recorder(*rate, std::move(rtx), pool, *p->stats), pieces,
                                                          Reclaim(garbage)});
    };

    if (host_mode) {
        // A host engine that does not render in pieces is wrapped in InBlocks, because host mode
        // always renders in pieces.
        if (!engine->pieces()) engine = std::make_unique<InBlocks>(std::move(engine));
        p->pieces = true;
        // A host lead is the delay itself, with no settling: 10 ms at 48000 gives 480 frames.
        p->lead = tarnvik_core::numbers::round_saturate<std::uint64_t>(usable_delay(delay_s) * *rate);
        p->host.emplace(make_renderer(true), p->clock, p->touch, p->lead, 1.0f);
        p->device = "the host";
        return p;
    }

    const std::optional<std::size_t> samples = ring_samples(p->ahead);
    // Delays are held to 2 s, so only an extreme rate can reach this.
    if (!samples) return std::unexpected("a render-ahead of " + std::to_string(p->ahead) + " frames cannot be held");
    RenderLink output{std::make_shared<SampleRing>(*samples), std::make_shared<platform::Wake>(), p->clock, p->stats};
    std::shared_ptr<SampleRing> tap = start_tap(mode, *rate, p->tap_);
    PullData pull(output, tap, *rate);

    switch (mode) {
        case OutputMode::Silent:
            p->silent_ = std::make_unique<SilentOut>(std::move(pull), *rate);
            p->device = "silent output";
            break;
        case OutputMode::Exclusive: {
            auto started = start_exclusive(std::move(pull), *rate, std::move(devices.exclusive));
            if (!started) return std::unexpected(started.error());
            p->exclusive_ = std::move(started->output);
            p->device = std::move(started->device);
            break;
        }
        case OutputMode::Shared:
        // Host has already returned above, so only Shared runs this branch.
        case OutputMode::Host: {
            shared_out::Opener opener = devices.shared ? std::move(*devices.shared)
                                                       : shared_out::Opener([](double r, shared_out::DeviceCallback cb,
                                                                               shared_out::Failed failed) {
                                                             return shared_out::open_system_mixer(r, std::move(cb),
                                                                                                  std::move(failed));
                                                         });
            std::promise<shared_out::Ready> promise;
            std::future<shared_out::Ready> ready = promise.get_future();
            shared_out::SharedOut out = shared_out::keep(std::move(opener), std::move(pull), *rate, std::move(promise));
            shared_out::Ready reply;
            try {
                // This blocks until the keeper answers; a promise dropped unanswered raises
                // future_error and becomes the sentence below.
                reply = ready.get();
            } catch (const std::future_error&) {
                reply = std::unexpected("the sound output could not be opened");
            }
            if (!reply) return std::unexpected(reply.error());  // `out` waits for the keeper as it goes
            p->shared_.emplace(std::move(out));
            p->device = std::move(*reply);
            break;
        }
    }

    // Let the output settle, then fit the lead to the period it pulls in.
    const auto began = std::chrono::steady_clock::now();
    // The 2 ms polls read the callback count the output keeps in stats.
    while (p->stats->callbacks.load(std::memory_order_relaxed) <= SETTLED_PULLS &&
           std::chrono::steady_clock::now() - began < SETTLE_FOR) {
        std::this_thread::sleep_for(2ms);
    }
    // The period is 0 when the device never pulled while settling, which leaves the lead at the
    // ahead.
    p->period = p->stats->max_period.load(std::memory_order_relaxed);
    p->unheard = p->stats->max_unheard.load(std::memory_order_relaxed);
    p->lead = lead_for(p->ahead, p->period, p->pieces, mode, *rate, p->unheard);
    p->raised = p->lead > p->ahead;

    // The renderer is built only now, with the pieces choice and the lead fitted above.
    p->render_thread_ = std::make_unique<RenderThread>(make_renderer(p->pieces), output, p->lead);
    return p;
}

}  // namespace tarnvik::player
