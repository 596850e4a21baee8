// The plug-in's audio path as a host drives it, through the test host and the
// built module: `process` per block at 48 kHz for 32 to 4096 frames with 8
// keys held on the starting preset, side by side with the player's host side
// (`HostRender::render`) fed the same events in this process; the mono path;
// a block with "All notes off"; and the time from instantiation to the first
// sound at 48 and 44.1 kHz. Block benchmarks report the mean (the time column)
// and the worst block (worst_us). Not built in CI.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/live/hosted.hpp"
#include "tarnvik/product.hpp"
#include "vst3host/host.hpp"

namespace {

namespace vst3 = tarnvik_vst::vst3;
using tarnvik_core::midi::EventKind;
using SteadyClock = std::chrono::steady_clock;

constexpr int CHORD[8] = {48, 52, 55, 60, 64, 67, 72, 76};

// The module and one instance set up at `rate`, with 8 keys held.
struct Playing {
    explicit Playing(double rate, std::int32_t largest = 4096) {
        setenv("TARNVIK_HOME", "/tmp", 0);
        module = std::move(*vst3host::Module::load(TARNVIK_VST_MODULE));
        instance = std::move(*vst3host::instantiate(module->factory()));
        instance->component->initialize(&host);
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, largest, rate};
        instance->processor->setupProcessing(&setup);
        instance->component->setActive(1);
        vst3host::Block first(64);
        for (int key : CHORD) first.events.note_on(0, static_cast<std::int16_t>(key), 0.8f);
        instance->processor->process(&first.ready(120.0));
    }
    ~Playing() { instance->component->terminate(); }
    vst3host::HostApplication host;
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::Instance> instance;
};

void report_worst(benchmark::State& state, SteadyClock::duration worst) {
    state.counters["worst_us"] = std::chrono::duration<double, std::micro>(worst).count();
}

void BM_Process(benchmark::State& state) {
    Playing playing(48000.0);
    vst3host::Block block(static_cast<std::size_t>(state.range(0)));
    vst3::ProcessData& data = block.ready(120.0);
    SteadyClock::duration worst{};
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        playing.instance->processor->process(&data);
        worst = std::max(worst, SteadyClock::now() - began);
    }
    report_worst(state, worst);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Process)->RangeMultiplier(2)->Range(32, 4096);

void BM_ProcessMono(benchmark::State& state) {
    Playing playing(48000.0);
    vst3host::Block block(static_cast<std::size_t>(state.range(0)));
    vst3::ProcessData& data = block.ready(120.0);
    block.bus.numChannels = 1;
    for (auto _ : state) playing.instance->processor->process(&data);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProcessMono)->Arg(128)->Arg(1024);

// The same engine and events straight through the player's host side.
void BM_HostRender(benchmark::State& state) {
    tarnvik::product::set(tarnvik::product::ORGAN);
    auto made = tarnvik::live::hosted::Hosted::open(48000, "/tmp");
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    tarnvik::player::HostRender& render = made->render;
    for (int key : CHORD) render.event(0, 0, EventKind::NoteOn{static_cast<std::uint8_t>(key), 102});
    std::vector<float> left(static_cast<std::size_t>(state.range(0))), right(left.size());
    std::vector<float> warm(64), warm_r(64);
    render.render(warm, warm_r);
    SteadyClock::duration worst{};
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        render.render(left, right);
        worst = std::max(worst, SteadyClock::now() - began);
    }
    report_worst(state, worst);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HostRender)->RangeMultiplier(2)->Range(32, 4096);

// A 128-frame block with an "All notes off" point against a plain one.
void BM_AllNotesOff(benchmark::State& state) {
    Playing playing(48000.0);
    vst3host::Block block(128);
    if (state.range(0) == 1) block.changes.point(4, 0, 1.0);
    vst3::ProcessData& data = block.ready(120.0);
    for (auto _ : state) playing.instance->processor->process(&data);
}
BENCHMARK(BM_AllNotesOff)->Arg(0)->Arg(1);

// From a new instance to the first block that sounds.
void BM_FirstSound(benchmark::State& state) {
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        Playing playing(static_cast<double>(state.range(0)), 512);
        vst3host::Block block(512);
        vst3::ProcessData& data = block.ready(120.0);
        for (int i = 0; i < 1000; ++i) {
            playing.instance->processor->process(&data);
            if (std::any_of(block.left.begin(), block.left.end(), [](float v) { return std::fabs(v) > 1e-5f; })) break;
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - began).count());
    }
}
BENCHMARK(BM_FirstSound)->Arg(48000)->Arg(44100)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
