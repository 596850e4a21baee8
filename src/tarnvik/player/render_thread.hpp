#pragma once
// The render thread and the device pull that meets it at the render-ahead ring.
//
//   render thread: take ─► step due? ─ yes ─► render ─► ring (interleaved) ─► done
//                                    └ no ──► wait for a pull (2 ms at most)
//   device pull:   ring ─► device buffer (silence when short) ─► clock, counters ─► wake
//                  (device_pull.hpp)
//
// The step is due when the device has played close enough to what was rendered
// (the lead, less one step's margin) and the ring has room for it. What the
// device has played is the clock's anchor, not the frames it took: the ring
// never runs ahead of the frame events are stamped for. The render
// thread marks itself real-time; its only wait is the wake-up when no step is
// due. What escapes it is caught, written as one line on standard error, and
// ends it; its renderer, engines and channel ends go with it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "tarnvik/base/spsc_ring.hpp"
#include "tarnvik/platform/wake.hpp"
#include "tarnvik/player/clock.hpp"
#include "tarnvik/player/renderer.hpp"
#include "tarnvik/player/stats.hpp"

namespace tarnvik::player {

using SampleRing = base::SpscRing<float>;

// How far short of the lead a step must end to be due (the margin is the lead
// less this), for steps of `step` frames.
constexpr std::uint64_t margin_short(std::uint64_t step) noexcept { return step == 128 ? 128 : 512; }

// What the render thread and the outputs share.
struct RenderLink {
    std::shared_ptr<SampleRing> ring;  // interleaved stereo, render-ahead
    std::shared_ptr<platform::Wake> wake;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Stats> stats;
};

// Registers the player's sound-thread start hook (once per process: the first
// hook set stays) and builds the layer pool, so that the pool's workers start,
// and run the hook, before any render thread renders. The hook marks each
// layer worker and block thread real-time, and raises only the pool's workers
// to the render thread's level: block threads inherit their creator's
// scheduling (real-time under a render thread in block mode, normal under an
// offline render, which must not hold cores at real-time priority).
void prepare_sound_threads();

class RenderThread {
public:
    // Starts the thread; `lead_frames` is how far ahead of the output events are stamped.
    RenderThread(std::unique_ptr<Renderer> renderer, RenderLink output, std::uint64_t lead_frames);
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    // Sets the stop flag and waits for the thread; the renderer is dropped there.
    void stop();
    bool running() const noexcept { return !ended_.load(std::memory_order_acquire); }

private:
    static void run(std::unique_ptr<Renderer> renderer, RenderLink output, std::uint64_t lead_frames,
                    const std::atomic<bool>& stopping);

    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    RenderLink output_;
    std::thread thread_;
};

}  // namespace tarnvik::player
