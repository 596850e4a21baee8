// The layer mixer's own cost and what parallel layer rendering gains.
//
// Four layers of a cheap test engine (it only writes a saw) show what the mixer
// adds around its engines: in 128-frame pieces on the calling thread (no layer
// reports voices), in 128-frame pieces on the layer pool (every layer reports
// voices), and in whole 1024-frame blocks (further layers on the layer pool). Four layers of a heavier test engine (about a fifth of a
// piece's time each) show the speed-up of the pool over serial rendering.
// Each benchmark reports the mean time per call and the worst call (worst_us).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace {

using tarnvik_core::midi::EventKind;
using tarnvik_core::stream::Engine;
using tarnvik_core::stream::TakenRoom;
using tarnvik_core::stream::layers::LayerMix;
using tarnvik_core::stream::layers::LayerSettings;

// Writes a saw; `work` extra one-pole filters per frame make it heavier.
class TestEngine final : public Engine {
public:
    TestEngine(float pitch, int work, bool sounding) : step_(pitch / 48000.0f), work_(work), sounding_(sounding) {
        poles_.assign(static_cast<std::size_t>(std::max(work, 1)), 0.0f);
    }
    void event(std::size_t, EventKind) override {}
    void process(std::span<float> left, std::span<float> right) override { render(left.first(1024), right.first(1024)); }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) override { render(left, right); }
    bool idle() const override { return false; }
    std::size_t active_voices() const override { return sounding_ ? 4 : 0; }

private:
    void render(std::span<float> left, std::span<float> right) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            phase_ += step_;
            if (phase_ >= 1.0f) phase_ -= 1.0f;
            float x = phase_ - 0.5f;
            for (int k = 0; k < work_; ++k) {
                float& p = poles_[static_cast<std::size_t>(k)];
                p += 0.05f * (x - p);
                x = p * 1.01f;
            }
            left[i] = 0.25f * x;
            right[i] = -0.25f * x;
        }
    }
    float phase_ = 0.0f;
    float step_;
    int work_;
    bool sounding_;
    std::vector<float> poles_;
};

// Four layers; slots 0 and 1 share a hall (rooms are measured by the room benchmark).
std::unique_ptr<LayerMix> four_layers(int work, bool sounding, bool pieces) {
    auto mix = std::make_unique<LayerMix>(48000.0);
    if (pieces) mix->pieces();
    for (std::size_t s = 0; s < 4; ++s) {
        auto engine = std::make_unique<TestEngine>(110.0f * static_cast<float>(s + 1), work, sounding);
        mix->set(s, std::move(engine), LayerSettings{.level_db = -3.0f, .channels = 0xFFFF});
    }
    mix->room_mask = 0b0011;
    return mix;
}

void measure(benchmark::State& state, LayerMix& mix, std::size_t frames) {
    std::vector<float> left(std::max<std::size_t>(frames, 1024)), right(left.size());
    std::span<float> l(left.data(), frames), r(right.data(), frames);
    const bool piece = frames < 1024 || mix.piece_mode();
    for (int i = 0; i < 64; ++i) piece ? mix.process_piece(l, r) : mix.process(left, right);  // warm up
    double worst = 0.0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        piece ? mix.process_piece(l, r) : mix.process(left, right);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - began;
        worst = std::max(worst, took.count());
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["worst_us"] = worst;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(frames) / 48000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CheapPiecesSerial(benchmark::State& state) {
    auto mix = four_layers(0, false, true);
    measure(state, *mix, 128);
}
void BM_CheapPiecesPool(benchmark::State& state) {
    auto mix = four_layers(0, true, true);
    measure(state, *mix, 128);
}
void BM_CheapBlocks(benchmark::State& state) {
    auto mix = four_layers(0, true, false);
    measure(state, *mix, 1024);
}
void BM_OneCheapLayerPieces(benchmark::State& state) {
    auto mix = std::make_unique<LayerMix>(48000.0);
    mix->pieces();
    mix->set(0, std::make_unique<TestEngine>(220.0f, 0, true), LayerSettings{.channels = 0xFFFF});
    measure(state, *mix, 128);
}
void BM_HeavyPiecesSerial(benchmark::State& state) {
    auto mix = four_layers(static_cast<int>(state.range(0)), false, true);
    measure(state, *mix, 128);
}
void BM_HeavyPiecesPool(benchmark::State& state) {
    auto mix = four_layers(static_cast<int>(state.range(0)), true, true);
    measure(state, *mix, 128);
}

}  // namespace

BENCHMARK(BM_OneCheapLayerPieces)->UseRealTime();
BENCHMARK(BM_CheapPiecesSerial)->UseRealTime();
BENCHMARK(BM_CheapPiecesPool)->UseRealTime();
BENCHMARK(BM_CheapBlocks)->UseRealTime();
BENCHMARK(BM_HeavyPiecesSerial)->Arg(64)->Arg(256)->UseRealTime();
BENCHMARK(BM_HeavyPiecesPool)->Arg(64)->Arg(256)->UseRealTime();
