// The plug-in's audio path as a host drives it, through the test host and the
// built module: `process` per block at 48 kHz for 32 to 4096 frames with 8
// keys held on the starting preset, side by side with the player's host side
// (`HostRender::render`) fed the same events in this process; the mono path;
// a block with "All notes off"; and the time from instantiation to the first
// sound at 48 and 44.1 kHz; a million blocks with their worst and their
// allocations; and how long a rebuild's swap keeps the audio thread waiting on
// the sound lock. Block benchmarks report the mean (the time column) and the
// worst block (worst_us). Not built in CI.
//
// The module's own copy of the libraries reports to no watcher of this
// program, so this program counts for the thread it marks: it exports malloc,
// calloc, realloc, free and pthread_mutex_lock, which the module's calls
// reach, and forwards each to the C library (as the real-time proof does).
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnvik/live/hosted.hpp"
#include "tarnvik/product.hpp"
#include "vst3host/host.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

thread_local bool bench_marked = false;  // the audio thread being measured
std::atomic<std::size_t> bench_allocations{0}, bench_frees{0};
std::atomic<std::int64_t> bench_lock_wait_ns{0};  // the longest wait for a lock on the marked thread

using BenchLock = int (*)(pthread_mutex_t*);
BenchLock bench_real_lock() {
    static const BenchLock found = reinterpret_cast<BenchLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return found;
}
const BenchLock bench_lock_at_start = bench_real_lock();

}  // namespace

extern "C" {

void* malloc(std::size_t n) {
    if (bench_marked) bench_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
    if (bench_marked) bench_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
    if (bench_marked) bench_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (bench_marked && p != nullptr) bench_frees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (!bench_marked) return bench_real_lock()(mutex);
    const auto began = std::chrono::steady_clock::now();
    const int result = bench_real_lock()(mutex);
    const std::int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
    std::int64_t longest = bench_lock_wait_ns.load(std::memory_order_relaxed);
    while (waited > longest && !bench_lock_wait_ns.compare_exchange_weak(longest, waited)) {
    }
    return result;
}

}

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

// A million 128-frame blocks in one run, 8 keys held and a note struck and
// released every 100th block: the worst block, and the allocations and frees
// of the audio thread (the goal: none).
void BM_MillionBlocks(benchmark::State& state) {
    Playing playing(48000.0);
    vst3host::Block block(128);
    block.events.events.reserve(8);
    vst3::ProcessData& data = block.ready(120.0);
    playing.instance->processor->process(&data);
    SteadyClock::duration worst{};
    for (auto _ : state) {
        bench_allocations.store(0);
        bench_frees.store(0);
        bench_marked = true;
        for (int i = 0; i < 1'000'000; ++i) {
            block.events.events.clear();
            if (i % 100 == 0) block.events.note_on(0, 81, 0.7f);
            if (i % 100 == 50) block.events.note_off(0, 81);
            const auto began = SteadyClock::now();
            playing.instance->processor->process(&data);
            worst = std::max(worst, SteadyClock::now() - began);
        }
        bench_marked = false;
    }
    report_worst(state, worst);
    state.counters["allocations"] = static_cast<double>(bench_allocations.load());
    state.counters["frees"] = static_cast<double>(bench_frees.load());
}
BENCHMARK(BM_MillionBlocks)->Iterations(1)->Unit(benchmark::kSecond);

// Rebuilds for another rate (48 and 44.1 kHz in turn) while a thread of its
// own processes 128-frame blocks without pause: the audio thread's longest
// wait for the sound lock around each rebuild, as the median and the worst of
// ten (lock_wait_us, lock_wait_worst_us), against the same in quiet spells
// without a rebuild (quiet_wait_us). On a loaded machine a swap's wait also
// holds any time the rebuilding thread was preempted while it held the lock.
void BM_SwapLockWait(benchmark::State& state) {
    Playing playing(48000.0);
    constexpr int SPELLS = 10;
    std::vector<double> swaps, quiet;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            vst3host::Block block(128);
            vst3::ProcessData& data = block.ready(120.0);
            playing.instance->processor->process(&data);
            bench_marked = true;
            while (!stop.load(std::memory_order_relaxed)) playing.instance->processor->process(&data);
            bench_marked = false;
        });
        const auto spell = [&](bool rebuild, int i) {
            bench_lock_wait_ns.store(0);
            if (rebuild) {
                vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 4096, i % 2 == 0 ? 44100.0 : 48000.0};
                playing.instance->processor->setupProcessing(&setup);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return static_cast<double>(bench_lock_wait_ns.load()) / 1000.0;
        };
        for (int i = 0; i < SPELLS; ++i) {
            quiet.push_back(spell(false, i));
            swaps.push_back(spell(true, i));
        }
        stop.store(true);
        audio.join();
    }
    std::sort(swaps.begin(), swaps.end());
    std::sort(quiet.begin(), quiet.end());
    state.counters["lock_wait_us"] = swaps[swaps.size() / 2];
    state.counters["lock_wait_worst_us"] = swaps.back();
    state.counters["quiet_wait_us"] = quiet[quiet.size() / 2];
}
BENCHMARK(BM_SwapLockWait)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
