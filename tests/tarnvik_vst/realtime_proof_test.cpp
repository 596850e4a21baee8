// Proof that the built module's audio path keeps real time: on a thread the
// check marks itself, 10,000 host blocks (notes, tempo, automation on every
// id, sizes from 1 to 4096 frames, a rebuild for another rate meanwhile)
// allocate and free nothing and take one lock each.
//
// The module's own copy of the libraries reports its marks to no watcher of
// this program, so this program counts for it: it exports malloc, calloc,
// realloc, free and pthread_mutex_lock, which the module's calls reach, and
// forwards each to the C library. Release build only (the sanitizers keep the
// allocator for themselves).
#include <gtest/gtest.h>

#ifdef TARNVIK_REALTIME_PROOF
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <thread>

#include "tarnvik_vst/plugin_host.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

thread_local bool proof_marked = false;  // the check's audio thread
std::atomic<std::size_t> proof_allocations{0}, proof_frees{0}, proof_locks{0};
thread_local int proof_block = -1;            // the block the marked thread renders
std::atomic<int> proof_first_allocation{-2};  // the block of the first allocation seen
std::atomic<std::size_t> proof_first_size{0};

using LockFunction = int (*)(pthread_mutex_t*);
// The C library's lock, found before any thread is marked.
LockFunction proof_real_lock() {
    static const LockFunction found = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return found;
}
const LockFunction proof_lock_at_start = proof_real_lock();

}  // namespace

extern "C" {

void* malloc(std::size_t n) {
    if (proof_marked && proof_allocations.fetch_add(1, std::memory_order_relaxed) == 0) {
        proof_first_allocation.store(proof_block);
        proof_first_size.store(n);
    }
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
    if (proof_marked) proof_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
    if (proof_marked) proof_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (proof_marked && p != nullptr) proof_frees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (proof_marked) proof_locks.fetch_add(1, std::memory_order_relaxed);
    return proof_real_lock()(mutex);
}

}

namespace tarnvik_vst {
namespace {

using namespace vst3;
using RealtimeProof = testing::PluginHost;

TEST_F(RealtimeProof, TenThousandBlocksAllocateNothingAndLockOnceEach) {
    ASSERT_NE(proof_lock_at_start, nullptr);
    auto instance = make();
    ASSERT_TRUE(instance);
    ProcessSetup setup{kRealtime, kSample32, 4096, 48000.0};
    ASSERT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    ASSERT_EQ(instance->component->setActive(1), kResultOk);

    // The counters count: a marked allocation and lock are seen.
    proof_marked = true;
    void* probe = std::malloc(16);
    std::free(probe);
    proof_marked = false;
    ASSERT_EQ(proof_allocations.exchange(0), 1u);
    ASSERT_EQ(proof_frees.exchange(0), 1u);

    constexpr int BLOCKS = 10000;
    std::atomic<int> done{0};
    std::atomic<bool> rebuilt{false};
    std::thread audio([&] {
        vst3host::Block block(4096);  // made before the thread marks itself
        block.events.events.reserve(64);
        block.changes.queues.reserve(16);
        for (ParamID id = 0; id < 10; ++id) {
            block.changes.point(id, 0, 0.5);
            block.changes.queues[id]->points.reserve(8);
        }
        // The first block on a thread makes the module's thread-local block
        // (its 50 bytes of TLS, which a loaded module gets per thread on first
        // use): once per thread, as in any host, and before the thread is marked.
        instance->processor->process(&block.ready(120.0));
        proof_marked = true;
        for (int i = 0; i < BLOCKS; ++i) {
            // The last quarter plays on the rebuilt live state's audio side.
            if (i == 3 * BLOCKS / 4)
                while (!rebuilt.load()) std::this_thread::yield();
            // Mostly small blocks, and every 97th the largest.
            const std::size_t frames = i % 97 == 0 ? 4096 : 1 + static_cast<std::size_t>(i * 37) % 384;
            block.events.events.clear();
            block.events.note_on(0, static_cast<std::int16_t>(36 + i % 48), 0.7f);
            block.events.note_off(static_cast<std::int32_t>(frames - 1), static_cast<std::int16_t>(36 + (i + 40) % 48));
            for (ParamID id = 0; id < 10; ++id) {
                auto& points = block.changes.queues[id]->points;
                points.clear();
                if (id == 3 || id == 4) {
                    if (i % 500 == 499) points.emplace_back(0, 1.0);
                } else {
                    points.emplace_back(static_cast<std::int32_t>(frames / 2), (i % 128) / 127.0);
                }
            }
            proof_block = i;
            ProcessData& data = block.ready(90.0 + i % 60);
            data.numSamples = static_cast<std::int32_t>(frames);
            instance->processor->process(&data);
            done.store(i + 1, std::memory_order_relaxed);
        }
        proof_marked = false;
    });
    // A rebuild for another rate while the blocks play.
    while (done.load() < BLOCKS / 4) std::this_thread::yield();
    setup.sampleRate = 44100.0;
    EXPECT_EQ(instance->processor->setupProcessing(&setup), kResultOk);
    EXPECT_LT(done.load(), 3 * BLOCKS / 4 + 1) << "the rebuild came while the blocks played";
    rebuilt.store(true);
    audio.join();
    EXPECT_EQ(instance->processor->getLatencySamples(), 661u);
    EXPECT_EQ(proof_allocations.load(), 0u) << "first in block " << proof_first_allocation.load() << ", "
                                            << proof_first_size.load() << " bytes";
    EXPECT_EQ(proof_frees.load(), 0u);
    EXPECT_EQ(proof_locks.load(), static_cast<std::size_t>(BLOCKS));
}

}  // namespace
}  // namespace tarnvik_vst
#endif
