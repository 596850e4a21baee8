// The plug-in's state text as a host and the editor use it: getState of a
// four-layer text through the built module (its size reported), setState of
// that text until it returns, split into reading and checking (the stream's
// bytes, UTF-8, the check) and the rest (applying it and waiting for the
// engines' builds), and the editor's pass over the live state's text
// (`Hosted::piano`, then `told_of`). Not built in CI.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/live/hosted.hpp"
#include "tarnvik/plugin.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_vst/state.hpp"
#include "vst3host/host.hpp"

namespace {

namespace vst3 = tarnvik_vst::vst3;
using SteadyClock = std::chrono::steady_clock;

// The module and one instance at 48 kHz.
struct Loaded {
    Loaded() {
        setenv("TARNVIK_HOME", "/tmp", 0);
        module = std::move(*vst3host::Module::load(TARNVIK_VST_MODULE));
        instance = std::move(*vst3host::instantiate(module->factory()));
        instance->component->initialize(&host);
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 512, 48000.0};
        instance->processor->setupProcessing(&setup);
        instance->component->setActive(1);
    }
    ~Loaded() { instance->component->terminate(); }
    std::string get() {
        vst3host::MemoryStream stream;
        instance->component->getState(&stream);
        return stream.bytes;
    }
    vst3::tresult set(const std::string& text) {
        vst3host::MemoryStream stream;
        stream.bytes = text;
        return instance->component->setState(&stream);
    }
    vst3host::HostApplication host;
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::Instance> instance;
};

// The live state's text with its one layer in all four slots, the later three quieter.
std::string four_layers(const std::string& one, double volume_db) {
    nlohmann::json document = nlohmann::json::parse(one);
    const nlohmann::json layer = document["layers"][0];
    for (const char* slot : {"B", "C", "D"}) {
        nlohmann::json more = layer;
        more["slot"] = slot;
        more["level"] = -6.0;
        document["layers"].push_back(more);
    }
    document["room"] = "A";
    document["volume"] = volume_db;
    return document.dump();
}

void BM_GetStateFourLayers(benchmark::State& state) {
    Loaded loaded;
    loaded.set(four_layers(loaded.get(), -3.0));
    std::size_t size = 0;
    for (auto _ : state) size = loaded.get().size();
    state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GetStateFourLayers)->Unit(benchmark::kMicrosecond);

// What setState does before it takes the live state: the bytes, UTF-8 and the check.
void BM_SetStateReadAndCheck(benchmark::State& state) {
    Loaded loaded;
    const std::string text = four_layers(loaded.get(), -3.0);
    for (auto _ : state) {
        vst3host::MemoryStream stream;
        stream.bytes = text;
        const auto read = tarnvik_vst::read_state(stream);
        benchmark::DoNotOptimize(tarnvik::base::valid_utf8(*read) && tarnvik::plugin::check(*read).has_value());
    }
}
BENCHMARK(BM_SetStateReadAndCheck)->Unit(benchmark::kMicrosecond);

// setState until it returns, two four-layer texts in turn (their dynamic
// ranges differ, so every slot builds again each time); wait_ms is the time
// beyond reading and checking.
void BM_SetStateFourLayers(benchmark::State& state) {
    Loaded loaded;
    const std::string one = loaded.get();
    std::string texts[2] = {four_layers(one, -3.0), four_layers(one, -4.0)};
    nlohmann::json wider = nlohmann::json::parse(texts[1]);
    wider["dynamics"] = 30.0;
    texts[1] = wider.dump();
    double check_ms = 0.0;
    {
        const auto began = SteadyClock::now();
        (void)tarnvik::plugin::check(texts[0]);
        check_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
    }
    std::size_t turn = 0;
    double total_ms = 0.0;
    for (auto _ : state) {
        const auto began = SteadyClock::now();
        loaded.set(texts[turn++ % 2]);
        total_ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
    }
    state.counters["wait_ms"] = total_ms / static_cast<double>(state.iterations()) - check_ms;
}
BENCHMARK(BM_SetStateFourLayers)->Unit(benchmark::kMillisecond)->Iterations(6);

// One slot's engine build alone: a text of one layer whose dynamic range changes.
void BM_SetStateOneBuild(benchmark::State& state) {
    Loaded loaded;
    nlohmann::json document = nlohmann::json::parse(loaded.get());
    std::string texts[2];
    document["dynamics"] = 20.0;
    texts[0] = document.dump();
    document["dynamics"] = 24.0;
    texts[1] = document.dump();
    std::size_t turn = 0;
    for (auto _ : state) loaded.set(texts[turn++ % 2]);
}
BENCHMARK(BM_SetStateOneBuild)->Unit(benchmark::kMillisecond)->Iterations(6);

// The editor's pass: the live state's text and its hash, four layers on.
void BM_PianoAndToldOf(benchmark::State& state) {
    tarnvik::product::set(tarnvik::product::ORGAN);
    setenv("TARNVIK_HOME", "/tmp", 0);
    auto made = tarnvik::live::hosted::Hosted::open(48000, "/tmp");
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    tarnvik::live::hosted::Hosted& hosted = *made->hosted;
    (void)hosted.load(four_layers(hosted.piano(), -3.0));
    std::uint64_t told = 0;
    for (auto _ : state) told ^= tarnvik_vst::told_of(hosted.piano());
    benchmark::DoNotOptimize(told);
}
BENCHMARK(BM_PianoAndToldOf)->Unit(benchmark::kMicrosecond);

}  // namespace
