// The plug-in's editor under the X server of $DISPLAY (Xvfb with Mesa's
// llvmpipe), in the checks' embedding host: the CPU time of one editor frame
// at 1600 × 938 on the starting preset with 8 keys held (the process's CPU,
// the GL driver's threads with it); the share of one core an idle open
// editor takes (its 15 ms timer only looks); and the time from `attached` to
// the first frame on screen (the font atlas's upload and the shaders).
// Goals: a frame within 4 ms; idle within 1 % of a core; the first frame
// within 200 ms. Not built in CI.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "tarnvik/platform/cpu_time.hpp"
#include "tarnvik_vst/plugin.hpp"
#include "tarnvik_vst/view.hpp"
#include "vst3host/embed.hpp"

namespace {

namespace vst3 = tarnvik_vst::vst3;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int EDITOR_CHORD[8] = {48, 52, 55, 60, 64, 67, 72, 76};

// One instance at 48 kHz with its editor's view in a parent of `width` × `height`.
struct EditorHost {
    EditorHost(int width, int height) {
        setenv("TARNVIK_HOME", "/tmp", 0);
        made = tarnvik_vst::Plugin::make();
        plugin = tarnvik_vst::Plugin::of(made);
        static_cast<vst3::IComponent*>(made)->initialize(&app);
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 512, 48000.0};
        static_cast<vst3::IAudioProcessor*>(plugin)->setupProcessing(&setup);
        static_cast<vst3::IComponent*>(made)->setActive(1);
        parent = std::move(*vst3host::Parent::open(width, height));
        frame.run_loop = &loop;
        frame.parent = parent.get();
        loop.each_turn = [this] { parent->pump(); };
        view = static_cast<tarnvik_vst::view::View*>(static_cast<vst3::IEditController*>(plugin)->createView("editor"));
        view->setFrame(&frame);
        vst3::ViewRect size{0, 0, width, height};
        view->onSize(&size);
    }
    ~EditorHost() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
        static_cast<vst3::IComponent*>(made)->setActive(0);
        static_cast<vst3::IComponent*>(made)->terminate();
        static_cast<vst3::IComponent*>(made)->release();
    }
    bool attach() { return view->attached(parent->handle(), vst3::kPlatformTypeX11EmbedWindowID) == vst3::kResultOk; }
    // One block of 512 frames, with the chord's keys pressed when `press`.
    void block(bool press) {
        vst3host::Block b(512);
        if (press) {
            for (int key : EDITOR_CHORD) b.events.note_on(0, static_cast<std::int16_t>(key), 0.8f);
        }
        static_cast<vst3::IAudioProcessor*>(plugin)->process(&b.ready());
    }

    vst3host::HostApplication app;
    vst3::FUnknown* made = nullptr;
    tarnvik_vst::Plugin* plugin = nullptr;
    vst3host::RunLoop loop;
    vst3host::Frame frame;
    std::unique_ptr<vst3host::Parent> parent;
    tarnvik_vst::view::View* view = nullptr;
};

void BM_EditorFrameKeysHeld(benchmark::State& state) {
    EditorHost host(1600, 938);
    if (!host.attach()) {
        state.SkipWithError("no editor");
        return;
    }
    host.block(true);
    for (int i = 0; i < 10; ++i) host.view->on_timer(true);
    for (auto _ : state) {
        host.block(false);  // the sound goes on: meters and voices change each frame
        host.view->on_timer(true);
    }
}
BENCHMARK(BM_EditorFrameKeysHeld)->Unit(benchmark::kMillisecond);

void BM_EditorIdleShareOfACore(benchmark::State& state) {
    EditorHost host(1600, 938);
    if (!host.attach()) {
        state.SkipWithError("no editor");
        return;
    }
    host.loop.run_for(5s);  // the first frames, the atlas, the starting preset's engines built
    double share = 0.0;
    for (auto _ : state) {
        const double cpu = tarnvik::platform::process_cpu_seconds();
        const auto start = SteadyClock::now();
        host.loop.run_for(3s);
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        share = (tarnvik::platform::process_cpu_seconds() - cpu) / wall;
    }
    state.counters["core_percent"] = share * 100.0;
}
BENCHMARK(BM_EditorIdleShareOfACore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_EditorAttachedToFirstFrame(benchmark::State& state) {
    EditorHost host(1600, 938);
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        if (!host.attach()) {
            state.SkipWithError("no editor");
            return;
        }
        host.loop.run_until([&] { return host.view->frames_painted() >= 1; }, 5s);
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.PauseTiming();
        host.view->removed();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorAttachedToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
