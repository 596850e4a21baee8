// The instrument window's frame without a display: one steady frame of an
// idle window (the live state's tick, the frame body with the screen, the
// toolkit's draw lists), one while the demo song plays, and the font atlas
// baked at zoom 1 and 2, with the atlas's size and the heap allocations a
// steady frame makes.
// Goals: a frame within 1 ms of the window thread; the atlas within
// 2048 × 2048 at zoom 1 and 4096 × 4096 at zoom 2, baked within 400 ms.
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "support/realtime_guard.hpp"
#include "support/scratch_home.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/gui.hpp"

namespace {

using namespace tarnvik;

// Textures are numbers and time is the steady clock's.
class BenchServices final : public platform::FrameServices {
public:
    std::string clipboard() override { return {}; }
    void set_cursor(platform::Cursor) override {}
    int largest_texture_side() const override { return 4096; }
    std::optional<platform::TextureId> upload(int, int, std::span<const std::uint8_t>) override { return ++last_; }
    void release(platform::TextureId) override {}
    void repaint_after(std::chrono::milliseconds) override {}
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    platform::TextureId last_ = 0;
};

// A focused window of the design size, without events.
platform::FrameInput design_input() {
    platform::FrameInput input;
    input.width = input.width_px = 1600;
    input.height = input.height_px = 992;
    input.focused = true;
    return input;
}

void SteadyFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-bench");
    auto app = live::App::open(home.args());
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    live::gui::Gui gui(std::move(*app));
    BenchServices services;
    const platform::FrameInput input = design_input();
    for (int i = 0; i < 3; ++i) gui.frame(input, services);  // the fonts, the icon and the toolkit's first frames
    const auto before = tarnvik_core::testing::allocations_here();
    std::size_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gui.frame(input, services));
        ++frames;
    }
    const auto after = tarnvik_core::testing::allocations_here();
    state.counters["allocations_per_frame"] =
        static_cast<double>(after.allocations - before.allocations) / static_cast<double>(frames);
}
BENCHMARK(SteadyFrame)->Unit(benchmark::kMicrosecond);

// A busy frame: the demo song playing, so the keys light, the meters move and
// the file row's position bar draws its columns and lines every frame.
void DemoSongFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-song-bench");
    live::LiveArgs args = home.args();
    args.file = std::filesystem::path(TARNVIK_SOURCE_DIR) / "examples" / "demo.mid";
    auto app = live::App::open(args);
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return;
    }
    live::gui::Gui gui(std::move(*app));
    BenchServices services;
    const platform::FrameInput input = design_input();
    for (int i = 0; i < 3; ++i) gui.frame(input, services);
    if (!gui.app().view().file) {
        state.SkipWithError("the demo song did not load");
        return;
    }
    if (!gui.app().view().file->playing) gui.app().run_action(live::Action{.kind = live::Action::Kind::PlayStop});
    gui.frame(input, services);
    for (auto _ : state) benchmark::DoNotOptimize(gui.frame(input, services));
    state.counters["playing"] = gui.app().view().file->playing ? 1.0 : 0.0;
}
BENCHMARK(DemoSongFrame)->Unit(benchmark::kMicrosecond);

void AtlasBake(benchmark::State& state) {
    const float zoom = static_cast<float>(state.range(0));
    int width = 0;
    int height = 0;
    for (auto _ : state) {
        live::gui::FontAtlas atlas(live::gui::embedded_faces());
        atlas.bake(zoom, 4096);
        width = atlas.atlas()->TexWidth;
        height = atlas.atlas()->TexHeight;
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
}
BENCHMARK(AtlasBake)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
