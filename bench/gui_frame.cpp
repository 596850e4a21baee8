// The instrument window's frame without a display: one steady frame of an
// idle window (the live state's tick, the frame body with the screen, the
// toolkit's draw lists), one while the demo song plays, and the font atlas
// baked at zoom 1 and 2, with the atlas's size and the heap allocations a
// steady frame makes.
// Goals: a frame within 1 ms of the window thread; the atlas within
// 2048 × 2048 at zoom 1 and 4096 × 4096 at zoom 2, baked within 400 ms.
// With a list box open: the preset list of 500 user presets within 1.5 ms,
// the Open MIDI file list (headings, details) within 1 ms; the window
// thread's CPU time is the figure (`UseRealTime` off: the process's CPU).
// The panels of sliders: a steady frame of the "All" view with each engine
// and of "Mix & touch" with its level picture (goal: within 1 ms of the
// window thread's CPU); the hint table's first reading; a level picture's
// decoding and reduction.
// The compare box with all 177 panel knobs differing (goal: within 1.5 ms of
// the window thread's CPU) and the Help box (within 1 ms).
// The make-video box alone, one frame in each stage (with a wide picture's
// preview while editing): what it adds to the screen's frame (goal: within
// 1 ms of the window thread's CPU).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "support/realtime_guard.hpp"
#include "support/scratch_home.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/fonts.hpp"
#include "tarnvik/live/gui/gui.hpp"
#include "tarnvik/live/gui/hints.hpp"
#include "tarnvik/live/gui/level_textures.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/video_box.hpp"
#include "tarnvik/live/view.hpp"
#include "../programs/icons/png_file.hpp"
#include "tarnvik/knob_display/panels.hpp"

namespace tarnvik::embedded {
extern const std::span<const unsigned char> HINT_TABLE;
extern const std::span<const unsigned char> ORGAN_LEVEL_HIDDEN;
}  // namespace tarnvik::embedded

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

// The window around a live state started with `args` (into `live`, when
// given, the live state behind the window's door); none (the benchmark
// skipped) when the live state could not be built.
std::unique_ptr<live::gui::Gui> bench_gui(benchmark::State& state, const live::LiveArgs& args,
                                          live::App** live = nullptr) {
    auto app = live::App::open(args);
    if (!app) {
        state.SkipWithError("the live state could not be built");
        return nullptr;
    }
    if (live != nullptr) *live = app->get();
    return std::make_unique<live::gui::Gui>(std::make_unique<live::LiveDoor>(std::move(*app)));
}

// Times steady frames at the design size, with the heap allocations each makes.
void time_frames(benchmark::State& state, live::gui::Gui& gui, BenchServices& services) {
    const platform::FrameInput input = design_input();
    const auto before = tarnvik_core::testing::allocations_here();
    std::size_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gui.frame(input, services));
        ++frames;
    }
    const auto after = tarnvik_core::testing::allocations_here();
    state.counters["allocations_per_frame"] =
        static_cast<double>(after.allocations - before.allocations) / static_cast<double>(std::max<std::size_t>(frames, 1));
}

// The first frames bake the fonts, upload the icon and let the toolkit measure its windows.
void first_frames(live::gui::Gui& gui, BenchServices& services) {
    for (int i = 0; i < 3; ++i) gui.frame(design_input(), services);
}

void SteadyFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-bench");
    const std::unique_ptr<live::gui::Gui> gui = bench_gui(state, home.args());
    if (!gui) return;
    BenchServices services;
    first_frames(*gui, services);
    time_frames(state, *gui, services);
}
BENCHMARK(SteadyFrame)->Unit(benchmark::kMicrosecond);

// A busy frame: the demo song playing, so the keys light, the meters move and
// the file row's position bar draws its columns and lines every frame.
void DemoSongFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-song-bench");
    live::LiveArgs args = home.args();
    args.file = std::filesystem::path(TARNVIK_SOURCE_DIR) / "examples" / "demo.mid";
    const std::unique_ptr<live::gui::Gui> gui = bench_gui(state, args);
    if (!gui) return;
    BenchServices services;
    first_frames(*gui, services);
    if (!gui->app().view().file) {
        state.SkipWithError("the demo song did not load");
        return;
    }
    if (!gui->app().view().file->playing) gui->app().run_action(live::act::PlayStop{});
    gui->frame(design_input(), services);
    time_frames(state, *gui, services);
    state.counters["playing"] = gui->app().view().file->playing ? 1.0 : 0.0;
}
BENCHMARK(DemoSongFrame)->Unit(benchmark::kMicrosecond);

// Steady frames of a window whose open box `open` opened, in a live state started with `args`.
void frames_with_box(benchmark::State& state, const live::LiveArgs& args, const std::function<void(live::LiveDoor&)>& open) {
    const std::unique_ptr<live::gui::Gui> gui = bench_gui(state, args);
    if (!gui) return;
    BenchServices services;
    gui->frame(design_input(), services);
    open(gui->app());
    first_frames(*gui, services);
    if (!gui->app().view().box_open()) {
        state.SkipWithError("the box did not open");
        return;
    }
    time_frames(state, *gui, services);
}

void PresetListFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-presets");
    // 500 user presets as the preset list's benchmark makes them, every fifth layered.
    const std::filesystem::path data = home.folder / "data-home";
    std::filesystem::create_directories(data / "presets");
    for (int i = 0; i < 500; ++i) {
        std::ofstream file(data / "presets" / ("Preset " + std::to_string(i) + ".json"));
        if (i % 5 == 0) {
            file << R"({"layers": [{"slot": "A", "params": {"gain": -3, "upper_8": 6}},)"
                 << R"( {"slot": "B", "level": -6, "params": {"engine": 2, "pipe_gt_principal8": 1}}]})";
        } else {
            file << R"({"params": {"engine": 1, "upper_8": 8, "upper_4": 6, "perc": 1, "gain": -)" << i % 12 << "}}";
        }
    }
    live::LiveArgs args = home.args();
    args.home = data;
    frames_with_box(state, args, [](live::LiveDoor& app) { app.run_action(live::act::ChoosePreset{}); });
}
BENCHMARK(PresetListFrame)->Unit(benchmark::kMicrosecond);

void MidiFileListFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-midi-files");
    // The companion's archive beside the data home: 400 songs in month folders, a text beside every tenth.
    const std::filesystem::path data = home.folder / "home";
    std::filesystem::create_directories(data / "tests" / "listen");
    for (int i = 0; i < 20; ++i) std::ofstream(data / "tests" / "listen" / ("take " + std::to_string(i) + ".mid")) << "MThd";
    const std::filesystem::path archive = home.folder / "scribbane" / "midi_archive";
    for (int i = 0; i < 400; ++i) {
        const std::filesystem::path folder = archive / "2024" / std::to_string(1 + i / 40);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / ("song " + std::to_string(i) + ".mid")) << "MThd";
        if (i % 10 == 0) std::ofstream(folder / ("notes " + std::to_string(i) + ".txt")) << "notes";
    }
    live::LiveArgs args = home.args();
    args.home = data;
    frames_with_box(state, args, [](live::LiveDoor& app) { app.run_action(live::act::OpenMidi{}); });
}
BENCHMARK(MidiFileListFrame)->Unit(benchmark::kMicrosecond);

// The compare box over a preset whose every panel knob differs from the sound played.
void CompareFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-compare");
    const std::filesystem::path data = home.folder / "data-home";
    std::filesystem::create_directories(data / "presets");
    const std::filesystem::path other = data / "presets" / "Everything else.json";
    live::LiveArgs args = home.args();
    args.home = data;
    std::size_t rows = 0;
    frames_with_box(state, args, [&](live::LiveDoor& app) {
        // The sound the live state starts with is the one it is given.
        const auto start = args.sound.player_params();
        if (!start) {
            state.SkipWithError(start.error().c_str());
            return;
        }
        const tarnvik_core::params::Params& sound = *start;
        std::string params;
        for (const auto& panel : knob_display::PANELS) {
            for (const std::string_view name : panel.names) {
                const auto& spec = tarnvik_core::params::SPECS[*tarnvik_core::params::Params::index(name)];
                const double value = sound.get(name) == spec.max ? spec.min : spec.max;
                params += (params.empty() ? "\"" : ", \"") + std::string(name) + "\": " + std::to_string(value);
            }
        }
        std::ofstream(other) << "{\"params\": {" << params << "}}";
        app.run_action(live::act::CompareWith{});
        const live::LiveView view = app.view();
        const auto& list = std::get<live::dialog::List>(view.box);
        const std::string key = "file:" + other.native();
        for (std::size_t i = 0; i < list.rows.size(); ++i)
            if (list.rows[i].key == key) app.run_action(live::act::SelectRow{.row = i});
        app.run_action(live::act::ConfirmDialog{});
        if (const auto& compare = app.view().compare) rows = compare->compare.rows.size();
    });
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(CompareFrame)->Unit(benchmark::kMicrosecond);

void HelpFrame(benchmark::State& state) {
    ScratchHome home("gui-frame-help");
    frames_with_box(state, home.args(), [](live::LiveDoor& app) { app.run_action(live::act::Help{}); });
}
BENCHMARK(HelpFrame)->Unit(benchmark::kMicrosecond);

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

// A steady frame of the panels: arg 0 the sliders view, arg 1 the engine
// (0 the synthesizer playing FM, 1 the tonewheel organ, 2 the pipe organ).
void PanelsFrame(benchmark::State& state) {
    ScratchHome home("gui-panels-bench");
    live::App* live = nullptr;
    const std::unique_ptr<live::gui::Gui> gui = bench_gui(state, home.args(), &live);
    if (!gui) return;
    live::KnobEdits& knobs = live->sound().knobs();
    knobs.set_knob_to("engine", static_cast<double>(state.range(1)), false);
    if (state.range(1) == 0) knobs.set_knob_to("osc1_wave", 5.0, false);
    knobs.set_sliders(static_cast<std::uint8_t>(state.range(0)));
    BenchServices services;
    first_frames(*gui, services);
    time_frames(state, *gui, services);
    state.counters["knobs"] = static_cast<double>(gui->app().view().knobs.size());
}
BENCHMARK(PanelsFrame)
    ->ArgNames({"view", "engine"})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Args({3, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

// What the first `hint_of` does: the whole hint table read into its map.
void HintTableRead(benchmark::State& state) {
    const std::string_view text(reinterpret_cast<const char*>(embedded::HINT_TABLE.data()), embedded::HINT_TABLE.size());
    std::size_t hints = 0;
    for (auto _ : state) hints = live::gui::read_hints(text).size();
    state.counters["hints"] = static_cast<double>(hints);
}
BENCHMARK(HintTableRead)->Unit(benchmark::kMicrosecond);

// A level picture decoded and reduced for a device that takes 4096 (as it is) and 1024 (by 3).
void LevelPictureDecode(benchmark::State& state) {
    const int largest = static_cast<int>(state.range(0));
    int width = 0;
    for (auto _ : state) {
        const auto picture = live::gui::decode_level_picture(embedded::ORGAN_LEVEL_HIDDEN);
        width = live::gui::box_averaged(*picture, largest).width;
    }
    state.counters["png_bytes"] = static_cast<double>(embedded::ORGAN_LEVEL_HIDDEN.size());
    state.counters["texture_width"] = width;
}
BENCHMARK(LevelPictureDecode)->Arg(4096)->Arg(1024)->Unit(benchmark::kMillisecond);

// One frame of the make-video box in its frame, alone in a toolkit context:
// arg 0 editing with a wide picture's preview over the tall shape, 1 making,
// 2 saved, 3 failed.
void VideoBoxFrame(benchmark::State& state) {
    ScratchHome home("gui-video-box");
    const std::filesystem::path picture = home.folder / "wide.png";
    ::write_png(picture.c_str(), 1600, 900, 3, [](int x, int y, float* rgb) {
        rgb[0] = static_cast<float>(x) / 1600.0f;
        rgb[1] = static_cast<float>(y) / 900.0f;
        rgb[2] = 0.4f;
    });
    live::gui::FontAtlas& fonts = live::gui::FontAtlas::shared();
    fonts.bake(1.0f, 4096);
    ImGuiContext* context = ImGui::CreateContext(fonts.atlas());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600.0f, 992.0f);
    io.DeltaTime = 1.0f / 30.0f;
    io.FontGlobalScale = 1.0f / fonts.scale();
    io.FontDefault = fonts.font(live::gui::Family::words, 13.0f);

    video::hand::VideoBox box;
    box.request.midi = "/songs/A song of some length.mid";
    box.title = "A song of some length";
    box.length = 61.6;
    box.choices.picture = picture;
    switch (state.range(0)) {
        case 1: box.stage = video::hand::stage::Making{"3:10 left", 45}; break;
        case 2: box.stage = video::hand::stage::Saved{home.folder / "videos" / "A song of some length.mp4", "Saved."}; break;
        case 3: box.stage = video::hand::stage::Failed{"The video couldn't be made: its work stopped."}; break;
        default: break;
    }
    BenchServices services;
    live::gui::VideoBoxScreen screen;
    const auto textures = std::make_shared<live::gui::TextureReturn>();
    textures->use(&services);
    const auto one_frame = [&] {
        ImGui::NewFrame();
        live::gui::PopUp popup{.title = "Make a song video"};
        popup.show([&] {
            live::gui::BoxFrame frame{.services = &services, .textures = textures, .now = std::chrono::steady_clock::now()};
            benchmark::DoNotOptimize(live::gui::box_ui(box, screen, frame));
        });
        ImGui::Render();
    };
    for (int i = 0; i < 3; ++i) one_frame();  // the preview is made, the box measured
    if (state.range(0) == 0 && !screen.preview) state.SkipWithError("no preview was made");
    for (auto _ : state) one_frame();
    textures->close();
    screen = live::gui::VideoBoxScreen{};
    ImGui::DestroyContext(context);
}
BENCHMARK(VideoBoxFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
