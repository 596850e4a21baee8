// The render thread pulled as a device would, the real-time guard over a few
// busy seconds, and a hostile thread holding the locks the thread only tries.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "output_rig.hpp"
#include "rig.hpp"
#include "support/realtime_guard.hpp"
#include "support/test_engines.hpp"
#include "tarnvik/player/device_pull.hpp"
#include "tarnvik/player/render_thread.hpp"
#include "tarnvik_core/realtime.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik::player {
namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::testing::fake;
using tarnvik_core::stream::testing::FakeState;

using tarnvik::testing::ClickEngine;

// A player's threads over a renderer: the render thread, the reclaim thread,
// and a device thread pulling 128 frames about every millisecond.
struct Running {
    Running(std::unique_ptr<tarnvik_core::stream::Engine> engine, bool pieces, std::uint64_t lead_frames,
            std::function<void(std::span<const float>)> heard = nullptr)
        : rig(std::move(engine), pieces) {
        output.ring = std::make_shared<SampleRing>(8192);
        output.wake = std::make_shared<platform::Wake>();
        output.clock = std::make_shared<Clock>();
        output.clock->start = std::chrono::steady_clock::now();
        output.stats = rig.stats;
        reclaimer = std::make_unique<Reclaimer>(rig.garbage);
        thread = std::make_unique<RenderThread>(std::move(rig.renderer), output, lead_frames);
        device = std::thread([this, heard] {
            // A patient device: it pulls only whole periods that are ready, so
            // that output sample i is rendered frame i (never silence between).
            std::array<float, 256> period{};
            PullData pull(output, nullptr, 48000.0);
            while (!stop_device) {
                if (output.ring->size() < period.size()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                device_pull(pull, period, 2);
                if (heard) heard(period);
                std::this_thread::sleep_for(std::chrono::microseconds(900));
            }
        });
    }
    ~Running() { stop(); }
    void stop() {
        if (thread) thread->stop();
        stop_device = true;
        if (device.joinable()) device.join();
        if (reclaimer) reclaimer->stop();
    }

    testing::Rig rig;
    RenderLink output;
    std::unique_ptr<Reclaimer> reclaimer;
    std::unique_ptr<RenderThread> thread;
    std::atomic<bool> stop_device{false};
    std::thread device;
};

TEST(RenderThread, AnEventStampedFrameFIsHeardFromOutputSampleFPlusTheLookAhead) {
    std::vector<float> out;
    std::mutex out_lock;
    testing::Rig probe(fake().first);  // only for the limiter's look-ahead at this rate
    const std::size_t lookahead = probe.renderer->lookahead_frames();
    ASSERT_EQ(lookahead, 240u);
    {
        Running run(std::make_unique<ClickEngine>(), true, 256, [&](std::span<const float> period) {
            std::lock_guard hold(out_lock);
            for (std::size_t k = 0; k < period.size(); k += 2) out.push_back(period[k]);
        });
        run.rig.stats->volume_db = -6.0f;
        run.rig.send(1000, 0, EventKind::NoteOn{60, 90});
        while (run.rig.stats->rendered.load() < 1000 + lookahead + 512) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard hold(out_lock);
            if (out.size() > 1000 + lookahead + 1) break;
        }
    }
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > std::fabs(out[loudest])) loudest = i;
    }
    EXPECT_EQ(loudest, 1000 + lookahead);
    EXPECT_NEAR(out[loudest], 0.5f, 1e-3f);
}

// A device that still holds frames it took does not let the ring run ahead
// of the frames events are stamped for (the clock's `now` plus the lead): the
// render thread fills the lead ahead of what the device has played, not of
// what it took. Filled ahead of what it took, the ring would hold sound
// rendered past the frame a note played now is stamped for, and that note
// would come a step late.
TEST(RenderThread, FillsTheLeadAheadOfWhatTheDeviceHasPlayedNotOfWhatItTook) {
    constexpr std::uint64_t LEAD = 1024, PERIOD = 128, HELD = 384;
    constexpr std::uint64_t AHEAD_OF_PLAYED = LEAD - margin_short(128);  // whole steps: the anchors are too
    testing::Rig rig(std::make_unique<ClickEngine>());
    RenderLink output{std::make_shared<SampleRing>(8192), std::make_shared<platform::Wake>(), std::make_shared<Clock>(),
                      rig.stats};
    output.clock->start = std::chrono::steady_clock::now();
    Reclaimer reclaimer(rig.garbage);
    RenderThread thread(std::move(rig.renderer), output, LEAD);
    PullData pull(output, nullptr, 48000.0);
    std::array<float, 2 * PERIOD> period{};
    const auto rendered_settles_at = [&](std::uint64_t expected) {
        EXPECT_TRUE(testing::eventually([&] { return rig.stats->rendered.load() >= expected; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time to run further, were it to
        EXPECT_EQ(rig.stats->rendered.load(), expected);
    };
    rendered_settles_at(AHEAD_OF_PLAYED);
    for (std::uint64_t k = 1; k <= 8; ++k) {
        device_pull(pull, period, 2, HELD);
        const std::uint64_t played = k * PERIOD > HELD + PERIOD ? k * PERIOD - HELD - PERIOD : 0;
        ASSERT_EQ(output.clock->played_at_callback.load(), played);
        rendered_settles_at(played + AHEAD_OF_PLAYED);
    }
    EXPECT_EQ(output.clock->played.load(), 8 * PERIOD);
    EXPECT_EQ(rig.stats->dropouts.load(), 0u);
    thread.stop();
    reclaimer.stop();
}

// A layer mixer of two sounding fake layers, warmed up so that its scratch
// lists have grown (as a live mixer's have long before it is swapped in).
std::unique_ptr<tarnvik_core::stream::layers::LayerMix> warm_mixer(bool pieces) {
    auto mix = std::make_unique<tarnvik_core::stream::layers::LayerMix>(48000.0);
    for (std::size_t s = 0; s < 2; ++s) {
        auto [engine, state] = fake(0.1f);
        state->record = false;
        state->voices = 2;
        mix->set(s, std::move(engine), tarnvik_core::stream::layers::LayerSettings{.channels = 0xFFFF});
    }
    std::vector<float> l(1024), r(1024);
    if (pieces) {
        mix->pieces();
        for (int i = 0; i < 4; ++i) mix->process_piece(std::span<float>(l).first(128), std::span<float>(r).first(128));
    } else {
        mix->render_blocks_on_pool(true);
        for (int i = 0; i < 2; ++i) mix->process(l, r);
    }
    return mix;
}

void busy_seconds(bool pieces) {
    Running run(warm_mixer(pieces), pieces, pieces ? 1024 : 4096);
    std::atomic<bool> collecting{true};
    std::size_t takes = 0;
    std::thread collector([&] {
        while (collecting) {
            while (auto rec = run.rig.recs.try_recv()) takes += std::holds_alternative<Rec::End>(rec->value) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    tarnvik_core::testing::reset_breaches();
    std::mt19937 random(7);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
        const std::uint64_t now = run.output.clock->now() + 1024;
        for (int i = 0; i < 40; ++i) {
            const auto key = static_cast<std::uint8_t>(40 + random() % 40);
            const auto channel = static_cast<std::uint8_t>(random() % 16);
            run.rig.send(now + random() % 4000, channel, EventKind::NoteOn{key, 90});
            run.rig.send(now + 2000 + random() % 4000, channel, EventKind::NoteOff{key});
        }
        run.rig.send(now, 0, EventKind::Sustain{static_cast<std::uint8_t>(round % 2 ? 127 : 0)});
        run.rig.send(now, 1, EventKind::Level{static_cast<float>(-(round % 12))});
        run.rig.stats->volume_db = static_cast<float>(-(round % 20));
        if (round % 10 == 3) run.rig.command(Cmd{Cmd::Swap{warm_mixer(pieces)}});
        if (round % 25 == 7) run.rig.command(Cmd{Cmd::Panic{}});
        if (round % 8 == 1) {
            run.rig.command(Cmd{Cmd::Layers{[round](tarnvik_core::stream::layers::LayerMix& m) { m.silence(1, round % 16 == 1); }}});
        }
        if (round % 60 == 5) run.rig.command(Cmd{Cmd::Record{std::nullopt, true}});
        if (round % 60 == 40) {
            run.rig.command(Cmd{Cmd::Record{std::nullopt, false}});
            run.rig.command(Cmd{Cmd::Record{std::nullopt, false}});
        }
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const tarnvik_core::testing::Breaches seen = tarnvik_core::testing::breaches();
    const std::uint64_t rendered = run.rig.stats->rendered.load();
    run.stop();
    collecting = false;
    collector.join();
    EXPECT_EQ(seen.count, 0u) << "first: " << seen.first;
    EXPECT_GT(rendered, 48000u * 2);
    EXPECT_TRUE(run.rig.keys->lost()) << "the key ring overflowed, as nobody read it";
    EXPECT_GE(takes, 1u);
}

TEST(RealTimeGuard, CountsWhatAMarkedThreadDoes) {
    tarnvik_core::testing::reset_breaches();
    std::thread([] {
        tarnvik_core::realtime::mark_thread();
        auto* p = new int(1);
        asm volatile("" : : "r"(p) : "memory");  // keeps the pair from being optimised away
        delete p;
        tarnvik_core::realtime::Mutex m;
        m.lock();
        m.unlock();
        EXPECT_TRUE(m.try_lock());
        m.unlock();
        tarnvik_core::realtime::error_line("a marked thread writes this line on purpose");
        tarnvik_core::realtime::mark_thread(false);  // the thread's own end frees its state
    }).join();
    EXPECT_EQ(tarnvik_core::testing::breaches().count, 4u);
    EXPECT_EQ(tarnvik_core::testing::breaches().first, "an allocation");
    tarnvik_core::testing::reset_breaches();
}

TEST(RealTimeGuard, BusySecondsInPiecesRecordNothing) { busy_seconds(true); }

TEST(RealTimeGuard, BusySecondsInBlocksWithTwoLayersRecordNothing) { busy_seconds(false); }

TEST(ContendedLocks, EveryStepCompletesWhileAHostileThreadHoldsTheKeyAndSnapshotLocks) {
    testing::Rig rig(fake().first);
    std::atomic<bool> held{false}, release{false};
    std::thread hostile([&] {
        std::lock_guard keys(rig.keys->writer_lock());
        std::lock_guard snapshot(rig.stats->snapshot_lock);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    rig.send(0, 0, EventKind::NoteOn{60, 90});
    rig.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    rig.step();  // closes a period: its snapshot is discarded
    EXPECT_EQ(rig.renderer->rendered(), 256u);
    EXPECT_TRUE(rig.keys->lost());
    release = true;
    hostile.join();
    EXPECT_FALSE(rig.stats->take_snapshot()) << "the period was skipped, not waited for";
    EXPECT_FALSE(rig.keys->at(1000).is_down(60));
}

}  // namespace
}  // namespace tarnvik::player
