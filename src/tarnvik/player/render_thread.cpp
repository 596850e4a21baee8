/*
 * Hosts the render loop on its own thread, and the one-time setup of sound threads. The
 * constructor starts run; stop sets the flag, signals the wake so a waiting loop sees it, and
 * joins. Each pass takes commands and events. It then either renders one step, interleaves it into
 * the ring and calls done, or waits for a pull or 2 ms.
 */
#include "tarnvik/player/render_thread.hpp"

#include <mutex>

#include "tarnvik/base/thread_entry.hpp"
#include "tarnvik/platform/priority.hpp"
#include "tarnvik_core/realtime.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers/layer_pool.hpp"

namespace tarnvik::player {

namespace {
constexpr std::uint64_t WAIT_NS = 2'000'000;
constexpr std::uint64_t PULLS_BEFORE_STARTED = 5;
}  // namespace

void prepare_sound_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        tarnvik_core::stream::on_sound_thread_start([] {
            if (tarnvik_core::stream::layers::layer_pool::on_worker()) {
                platform::priority::raise(platform::priority::Level::Render);
            }
            tarnvik_core::realtime::mark_thread();
        });
        (void)tarnvik_core::stream::layers::layer_pool::POOL();
    });
}

RenderThread::RenderThread(std::unique_ptr<Renderer> renderer, RenderLink output, std::uint64_t lead_frames)
    : output_(output) {
    thread_ = std::thread([this, r = std::move(renderer), output, lead_frames]() mutable {
        base::guarded("the render thread", [&] { run(std::move(r), output, lead_frames, stopping_); });
        // Also set when run ended by an escape, so running turns false either way.
        ended_.store(true, std::memory_order_release);
    });
}

RenderThread::~RenderThread() { stop(); }

void RenderThread::stop() {
    stopping_.store(true, std::memory_order_release);
    output_.wake->signal();
    if (thread_.joinable()) thread_.join();
}

void RenderThread::run(std::unique_ptr<Renderer> renderer, RenderLink output, std::uint64_t lead_frames,
                       const std::atomic<bool>& stopping) {
    platform::priority::raise(platform::priority::Level::Render);
    tarnvik_core::realtime::mark_thread();
    Renderer& r = *renderer;
    const std::uint64_t step = r.step_frames();
    const std::uint64_t margin_less = margin_short(step);
    const std::uint64_t margin = lead_frames > margin_less ? lead_frames - margin_less : 0;
    std::array<float, 2 * tarnvik_core::stream::BLOCK_FRAMES> chunk{};
    while (!stopping.load(std::memory_order_acquire)) {
        // Read before take, so a pull during this pass ends the wait at once.
        const std::uint32_t seen = output.wake->seen();
        r.take();
        // The frame the device played at its latest pull: the ring is filled
        // the lead ahead of what is heard, never ahead of the frames events are stamped for.
        const std::uint64_t played = output.clock->played_at_callback.load(std::memory_order_relaxed);
        // With lead 1024 and step 128, the margin is 896, so steps render until rendered reaches
        // 896 frames past played. The max with step lets the first step render even when the
        // margin is 0.
        const bool due = r.rendered() + step <= std::max(played + margin, step) && output.ring->space() >= 2 * step;
        if (!due) {
            // Five pulls with nothing due mark the output as started.
            if (output.stats->callbacks.load(std::memory_order_relaxed) >= PULLS_BEFORE_STARTED) {
                output.stats->started.store(true, std::memory_order_relaxed);
            }
            output.wake->wait_for(seen, WAIT_NS);
            continue;
        }
        r.render(step);
        const std::span<const float> left = r.left(step), right = r.right(step);
        for (std::size_t k = 0; k < step; ++k) {
            chunk[2 * k] = left[k];
            chunk[2 * k + 1] = right[k];
        }
        output.ring->write(std::span<const float>(chunk).first(2 * step));
        r.done(step);
    }
    // Leaving real time: the renderer and its engines are destroyed here.
    tarnvik_core::realtime::mark_thread(false);
    renderer.reset();
}

}  // namespace tarnvik::player
