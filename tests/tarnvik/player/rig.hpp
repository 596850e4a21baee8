/*
 * Builds a Renderer around a given engine so a test can run it pass by pass on its own thread. The
 * constructor keeps the event and command senders and the record receiver, and hands the other
 * channel ends to the Renderer with shared stats, keys, a garbage ring and a sample pool. Tests
 * send events or commands, call step, then read records with received and dispose reclaimed items
 * with collect_garbage.
 */
#pragma once
// A renderer wired to its channels, driven step by step from the test's
// thread (no render thread), with what it sends back at hand.
#include <memory>
#include <vector>

#include "tarnvik/player/renderer.hpp"
#include "tarnvik/player/sample_pool.hpp"
#include "tarnvik_core/stream/fake_engine.hpp"

namespace tarnvik::player::testing {

struct Rig {
    // The member initializers for stats, keys and garbage run before this body, so they are ready
    // to hand to the Renderer and the Recorder here.
    explicit Rig(std::unique_ptr<tarnvik_core::stream::Engine> engine, bool pieces = true, double rate = 48000.0,
                 std::shared_ptr<SamplePool> pool = nullptr) {
        auto [etx, erx] = channel<TimedEvent>();
        auto [ctx, crx] = channel<Cmd>();
        auto [rtx, rrx] = record_channel(100000);
        events = etx;
        cmds = ctx;
        recs = std::move(rrx);
        if (!pool) pool = SamplePool::for_takes(rate);
        this->pool = pool;
        renderer = std::make_unique<Renderer>(Renderer::Parts{
            std::move(engine), std::move(erx), std::move(crx), rate, stats, keys,
            Recorder(rate, std::move(rtx), pool, *stats), pieces, Reclaim(garbage)});
    }

    // ASSERT_TRUE needs a void function; a failed send ends only this helper, not the test.
    void send(std::uint64_t frame, std::uint8_t channel, tarnvik_core::midi::EventKind kind) {
        ASSERT_TRUE(events.send(TimedEvent{frame, channel, kind}));
    }
    void command(Cmd cmd) { ASSERT_TRUE(cmds.send(std::move(cmd))); }
    // One whole step; returns its frames.
    std::size_t step() {
        const std::size_t n = renderer->step_frames();
        renderer->take();
        renderer->render(n);
        renderer->done(n);
        return n;
    }
    void steps(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) step();
    }
    std::vector<Rec> received() {
        std::vector<Rec> out;
        while (auto r = recs.try_recv()) out.push_back(std::move(*r));
        return out;
    }
    void collect_garbage() {
        while (auto g = garbage->pop()) g->dispose();
    }

    std::shared_ptr<Stats> stats = std::make_shared<Stats>();
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::shared_ptr<GarbageRing> garbage = std::make_shared<GarbageRing>(Reclaim::RING);
    std::shared_ptr<SamplePool> pool;
    Sender<TimedEvent> events;
    Sender<Cmd> cmds;
    RecordReceiver recs;
    std::unique_ptr<Renderer> renderer;
};

}  // namespace tarnvik::player::testing
