// The real-time player's own cost, with a null engine so that only the
// renderer is measured: one step (take, render, done) at 48 and 96 kHz with 0
// or 100 events waiting, 0, 2 or 4 engines fading, and a take on or off;
// sending on the event channel from one and from three producers; draining 1,000 events;
// a step in a flood of note-ons due at once (the null engine and the starting preset);
// whole-block layers on the layer pool against all on the calling thread;
// the starting preset playing the demo song in 128-frame pieces (its load in
// % of real time, and the worst second's, which the statistics' `load` shows
// once a second while playing); and the time from the play
// command's start to "engine ready" (sound options, engine, silent player).
// Step benchmarks report the mean (the time column) and the worst step (worst_us).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/null_engine.hpp"

#include "../examples/songs.hpp"
#include "tarnvik/player/player.hpp"
#include "tarnvik/player/render_thread.hpp"
#include "tarnvik/player/renderer.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/sound_options.hpp"
#include "tarnvik_core/numbers.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace {

using namespace tarnvik::player;
using tarnvik_core::midi::EventKind;
using SteadyClock = std::chrono::steady_clock;

struct Bench {
    explicit Bench(double rate, std::unique_ptr<tarnvik_core::stream::Engine> engine = std::make_unique<NullEngine>()) {
        auto [etx, erx] = channel<TimedEvent>();
        auto [ctx, crx] = channel<Cmd>();
        auto [rtx, rrx] = record_channel(100000);
        events = etx;
        cmds = ctx;
        recs = std::move(rrx);
        renderer = std::make_unique<Renderer>(Renderer::Parts{
            std::move(engine), std::move(erx), std::move(crx), rate, stats, keys,
            Recorder(rate, std::move(rtx), SamplePool::for_takes(rate), *stats), true, Reclaim(garbage)});
    }
    void tidy() {
        while (auto r = recs.try_recv()) {
        }
        while (auto g = garbage->pop()) g->dispose();
        (void)keys->at(UINT64_MAX);
    }
    std::shared_ptr<Stats> stats = std::make_shared<Stats>();
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::shared_ptr<GarbageRing> garbage = std::make_shared<GarbageRing>(Reclaim::RING);
    Sender<TimedEvent> events;
    Sender<Cmd> cmds;
    RecordReceiver recs;
    std::unique_ptr<Renderer> renderer;
};

// The timed part of the step benchmarks: one step of 128 frames (take, render,
// done), with the worst and the mean.
struct StepTimer {
    double worst_us = 0.0, total_us = 0.0;
    std::uint64_t steps = 0;
    void step(Bench& b) {
        const auto began = SteadyClock::now();
        b.renderer->take();
        b.renderer->render(128);
        b.renderer->done(128);
        const std::chrono::duration<double, std::micro> took = SteadyClock::now() - began;
        worst_us = std::max(worst_us, took.count());
        total_us += took.count();
        ++steps;
    }
    void report(benchmark::State& state) const {
        state.counters["worst_us"] = worst_us;
        state.counters["mean_us"] = total_us / static_cast<double>(std::max<std::uint64_t>(steps, 1));
    }
};

// Args: rate (Hz), pending events, fading engines, take (0/1).
void BM_Step(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto pending = static_cast<std::size_t>(state.range(1));
    const auto fading = static_cast<std::size_t>(state.range(2));
    const bool take = state.range(3) != 0;
    Bench b(rate);
    StepTimer timer;
    for (auto _ : state) {
        // Untimed upkeep: keep the pending events, the fading engines and the take going.
        state.PauseTiming();
        while (b.renderer->waiting() < pending) {
            (void)b.events.send(TimedEvent{UINT64_MAX / 2, 0, EventKind::NoteOff{60}});
            b.renderer->take();
        }
        while (b.renderer->engine_count() < fading + 1) {
            (void)b.cmds.send(Cmd{Cmd::Swap{std::make_unique<NullEngine>()}});
            b.renderer->take();
        }
        if (take && b.stats->record_state.load() == 0) {
            (void)b.cmds.send(Cmd{Cmd::Record{std::nullopt, true}});
            (void)b.events.send(TimedEvent{b.renderer->rendered(), 0, EventKind::NoteOn{60, 90}});
        }
        if (timer.steps % 64 == 0) b.tidy();
        state.ResumeTiming();

        timer.step(b);
    }
    timer.report(state);
}

void step_args(benchmark::internal::Benchmark* b) {
    for (long rate : {48000, 96000}) {
        for (long pending : {0, 100}) {
            for (long fading : {0, 2, 4}) {
                for (long take : {0, 1}) b->Args({rate, pending, fading, take});
            }
        }
    }
}

// One or three producers send at once while one receiver drains; time per send.
void BM_Send(benchmark::State& state) {
    static std::optional<Sender<TimedEvent>> sender;
    static std::atomic<bool> draining{false};
    static std::thread drainer;
    if (state.thread_index() == 0) {
        auto [tx, rx] = channel<TimedEvent>();
        sender = std::move(tx);
        draining = true;
        drainer = std::thread([rx = std::move(rx)]() mutable {
            // The render thread drains once per step, about every 2.7 ms.
            while (draining) {
                while (rx.try_recv()) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(2700));
            }
        });
    }
    std::optional<Sender<TimedEvent>> mine;
    for (auto _ : state) {
        if (!mine) mine = *sender;  // the loop starts together: the channel is there
        benchmark::DoNotOptimize(mine->send(TimedEvent{1, 0, EventKind::NoteOn{60, 90}}));
    }
    mine.reset();
    if (state.thread_index() == 0) {
        draining = false;
        drainer.join();
        sender.reset();
    }
}

// Draining 1,000 waiting events from the channel into the schedule.
void BM_Drain1000(benchmark::State& state) {
    Bench b(48000.0);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint64_t i = 0; i < 1000; ++i) (void)b.events.send(TimedEvent{UINT64_MAX / 2 + i, 0, EventKind::NoteOff{60}});
        state.ResumeTiming();
        b.renderer->take();
        state.PauseTiming();
        (void)b.cmds.send(Cmd{Cmd::Panic{}});  // empties the schedule for the next round
        b.renderer->take();
        b.tidy();
        state.ResumeTiming();
    }
}

// Whole blocks of four layers: further layers on the pool (the player, renders
// with threads to spare) or all on the calling thread (a render with one thread).
void BM_BlockLayers(benchmark::State& state) {
    const bool pool = state.range(0) != 0;
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(48000.0);
    for (std::size_t s = 0; s < 4; ++s) mix->set(s, std::make_unique<NullEngine>(), {.channels = 0xFFFF});
    mix->render_blocks_on_pool(pool);
    std::vector<float> l(1024), r(1024);
    for (int i = 0; i < 8; ++i) mix->process(l, r);
    double worst_us = 0.0;
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        mix->process(l, r);
        const std::chrono::duration<double, std::micro> took = SteadyClock::now() - began;
        worst_us = std::max(worst_us, took.count());
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["worst_us"] = worst_us;
}

// The starting preset's engine at 48 kHz, or why not.
std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string> starting_engine() {
    tarnvik::product::set(tarnvik::product::ORGAN);
    const tarnvik::SoundArgs sound;
    const auto params = sound.params();
    if (!params) return std::unexpected(params.error());
    return sound.engine(*params, 48000.0);
}

// The demo song through the starting preset, 128 frames a step as the render
// thread renders it: the load (render time / audio time) and the worst step.
void BM_DemoSongInPieces(benchmark::State& state) {
    constexpr double RATE = 48000.0;
    const std::vector<tarnvik_core::midi::Event> song = demo::hymn();
    const auto frames = static_cast<std::uint64_t>((song.back().at + 2.0) * RATE);
    double worst_us = 0.0, busy_s = 0.0, audio_s = 0.0, worst_second = 0.0;
    // The statistics publish their load once a wall-clock second, and the song
    // renders in less: the same figure is measured here over each second of sound.
    const auto second_frames = static_cast<std::uint64_t>(RATE);
    for (auto _ : state) {
        auto engine = starting_engine();
        if (!engine) {
            state.SkipWithError(engine.error().c_str());
            return;
        }
        Bench b(RATE, std::move(*engine));
        for (const auto& e : song) {
            (void)b.events.send(
                TimedEvent{tarnvik_core::numbers::round_saturate<std::uint64_t>(e.at * RATE), e.channel, e.kind});
        }
        double second_busy_s = 0.0;
        std::uint64_t second_done = 0;
        for (std::uint64_t at = 0; at < frames; at += 128) {
            const auto began = SteadyClock::now();
            b.renderer->take();
            b.renderer->render(128);
            b.renderer->done(128);
            const std::chrono::duration<double> took = SteadyClock::now() - began;
            worst_us = std::max(worst_us, took.count() * 1e6);
            busy_s += took.count();
            second_busy_s += took.count();
            second_done += 128;
            if (second_done >= second_frames) {
                worst_second = std::max(worst_second, second_busy_s * RATE / static_cast<double>(second_done));
                second_busy_s = 0.0;
                second_done = 0;
            }
            if (at % (128 * 64) == 0) b.tidy();
        }
        audio_s += static_cast<double>(frames) / RATE;
    }
    state.counters["load_pct"] = 100.0 * busy_s / std::max(audio_s, 1e-9);
    state.counters["load_pct_worst_second"] = 100.0 * worst_second;
    state.counters["worst_us"] = worst_us;
}

// A step in a flood: a full step's share of note-ons (EVENTS_PER_STEP, more
// waiting behind them), all due at once, taken and applied through the null
// engine (0) or the starting preset (1), which then renders them. Against a
// 128-frame step's 2.7 ms at 48 kHz; panics between rounds are not timed.
void BM_FloodStep(benchmark::State& state) {
    auto engine = state.range(0) != 0 ? starting_engine()
                                      : std::expected<std::unique_ptr<tarnvik_core::stream::Engine>, std::string>(
                                            std::make_unique<NullEngine>());
    if (!engine) {
        state.SkipWithError(engine.error().c_str());
        return;
    }
    Bench b(48000.0, std::move(*engine));
    for (int i = 0; i < 400; ++i) {  // a second of sound first: the engine's first steps are not the flood's
        b.renderer->render(128);
        b.renderer->done(128);
    }
    StepTimer timer;
    for (auto _ : state) {
        state.PauseTiming();
        if (timer.steps % 8 == 0) {
            (void)b.cmds.send(Cmd{Cmd::Panic{}});
            b.renderer->take();
            b.renderer->render(128);
            b.renderer->done(128);
            b.tidy();
        }
        while (b.events.waiting() < 2 * EVENTS_PER_STEP) {
            const auto key = static_cast<std::uint8_t>(21 + b.events.waiting() % 88);
            (void)b.events.send(TimedEvent{b.renderer->rendered(), 0, EventKind::NoteOn{key, 100}});
        }
        state.ResumeTiming();

        timer.step(b);
    }
    timer.report(state);
}

// From the play command's start (sound options read) to "engine ready": the
// engine built and a silent player started and settled. Dropping it is not timed.
void BM_StartToEngineReady(benchmark::State& state) {
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        auto engine = starting_engine();
        if (!engine) {
            state.SkipWithError(engine.error().c_str());
            return;
        }
        auto player = Player::start(std::move(*engine), 0.02, OutputMode::Silent, 0);
        const std::chrono::duration<double> took = SteadyClock::now() - began;
        if (!player) {
            state.SkipWithError(player.error().c_str());
            return;
        }
        state.SetIterationTime(took.count());
    }
}

const bool hook_first = [] {
    prepare_sound_threads();
    return true;
}();

}  // namespace

BENCHMARK(BM_Step)->Apply(step_args)->ArgNames({"rate", "pending", "fading", "take"});
BENCHMARK(BM_Send)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(BM_Drain1000);
BENCHMARK(BM_FloodStep)->Arg(0)->Arg(1)->ArgNames({"preset"})->Iterations(200);
BENCHMARK(BM_DemoSongInPieces)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StartToEngineReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_BlockLayers)->Arg(1)->Arg(0)->ArgNames({"pool"})->UseRealTime();
