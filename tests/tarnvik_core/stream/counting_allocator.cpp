// Replaces every form of the global operator new and delete with one that
// counts per thread and otherwise behaves like the default.
#include "counting_allocator.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {
// Counters are thread_local, so each thread sees only its own allocations and frees; work done by
// other threads cannot move the counts a test reads.
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

// The taking is counted before malloc, so a failed request still counts. A zero size asks for one
// byte, so new of zero bytes still returns a non-null pointer; when malloc fails, bad_alloc is
// thrown as the default operator new does.
void* take(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* take_aligned(std::size_t size, std::align_val_t align) {
    ++allocations;
    void* p = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller requests
    // are raised: align 4 becomes 8 where pointers are 8 bytes.
    const std::size_t a = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (posix_memalign(&p, a, size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}
// Deleting null counts nothing, so frees pair only with real allocations. Memory from both malloc
// and posix_memalign is released by free.
void give(void* p) noexcept {
    if (p == nullptr) return;
    ++frees;
    std::free(p);
}
}  // namespace

namespace tarnvik_core::testing {
// Returns a copy of the calling thread's two counters at this moment.
AllocationCount allocations_here() { return {allocations, frees}; }
}  // namespace tarnvik_core::testing

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
// The nothrow forms reuse the throwing path and turn bad_alloc into a null return.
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
// Every delete form ignores its size and alignment arguments and goes through give, since free
// needs neither.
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
