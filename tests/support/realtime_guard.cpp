// Replaces every form of the global operator new and delete with one that
// counts per thread and otherwise behaves like the default, and reports memory
// taken or given back on a marked real-time thread as a breach.
#include "support/realtime_guard.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>

#include "tarnvik_core/realtime.hpp"

namespace {
// Each thread has its own counters, starting at zero and never reset, so a check compares the
// values taken before and after the path it measures.
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

// Written from any thread, even inside the allocator: atomics and a pointer to
// a string literal only.
std::atomic<std::size_t> breach_count{0};
// Only the call that moves breach_count from 0 to 1 stores this. With relaxed order, a reader may
// see the count before the pointer, which is why breaches() checks it for null.
std::atomic<const char*> first_breach{nullptr};

// reset_breaches installs this as the watcher. If TARNVIK_GUARD_ABORT is set in the environment,
// any breach aborts at the breaching call instead of being counted.
void record(const char* what) noexcept {
    if (std::getenv("TARNVIK_GUARD_ABORT") != nullptr) std::abort();
    if (breach_count.fetch_add(1, std::memory_order_relaxed) == 0) {
        first_breach.store(what, std::memory_order_relaxed);
    }
}

// The count goes up before the breach is reported. A zero size asks malloc for one byte, so each
// call returns a distinct non-null pointer. A failed malloc throws instead of returning null.
void* take(std::size_t size) {
    ++allocations;
    tarnvik_core::realtime::breach("an allocation");
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* take_aligned(std::size_t size, std::align_val_t align) {
    ++allocations;
    tarnvik_core::realtime::breach("an allocation");
    void* p = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*). For example, an
    // alignment of 4 on a 64-bit system becomes 8.
    const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (posix_memalign(&p, a, size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}
// A null pointer returns before the count and the breach, so deleting null is neither counted nor
// reported.
void give(void* p) noexcept {
    if (p == nullptr) return;
    ++frees;
    tarnvik_core::realtime::breach("a free");
    std::free(p);
}
}  // namespace

namespace tarnvik_core::testing {
AllocationCount allocations_here() { return {allocations, frees}; }

// The watcher is installed first, then the first breach and the count are cleared.
void reset_breaches() {
    tarnvik_core::realtime::watch(&record);
    first_breach.store(nullptr, std::memory_order_relaxed);
    breach_count.store(0, std::memory_order_relaxed);
}

Breaches breaches() {
    const std::size_t count = breach_count.load(std::memory_order_relaxed);
    const char* first = first_breach.load(std::memory_order_relaxed);
    // If the count is nonzero but the pointer is not yet visible, first is left empty rather than
    // null.
    return Breaches{count, count > 0 && first != nullptr ? first : ""};
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds add up as you'd expect: 1 s and 500000 ns give 1000500000 ns.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
}  // namespace tarnvik_core::testing

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
// The nothrow forms turn take's bad_alloc into a null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size);
    } catch (...) {
        return nullptr;
    }
}
// Aligned memory comes from posix_memalign, which std::free in give can release.
void* operator new(std::size_t size, std::align_val_t align) { return take_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return take_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return take_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return take_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}
// Every delete form ignores its size and alignment and goes to give.
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
