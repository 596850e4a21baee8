#pragma once
// The counted object every plug-in object is: the interface tables it
// implements, each listed with the identifiers a host asks for it by, on one
// reference count. `queryInterface` answers from that list, first match
// first, and counts the reference it gives; the last `release` deletes.
//
//   class Thing final : public Counted<Thing, Face<TableA, FUnknown_iid, IA_iid>, Face<TableB, IB_iid>> {
//       friend Counted;  // the last release deletes a Thing
//       ~Thing();
//   };
//
// Each table is a base of its own (one vtable pointer each); the three methods
// here override slots 0-2 of every table at once, and nothing here adds a
// virtual method or a virtual destructor, so every table's slots stay the
// interface's own, in its order. A table adds no data to its interface, so a
// table's address is its interface's.
#include <atomic>
#include <cstdint>

#include "tarnvik_vst/vst3/base.hpp"

namespace tarnvik_vst {

// One interface table of an object and the identifiers that ask for it.
template <typename Table, vst3::Tuid... Ids>
struct Face {
    using table = Table;
    static bool named_by(const char* iid) noexcept { return (vst3::same_id(iid, Ids) || ...); }
};

// The tables of `Faces`, and queryInterface answering from their identifiers.
template <typename... Faces>
class Answering : public Faces::table... {
public:
    vst3::tresult queryInterface(const char* iid, void** obj) final {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        (void)((Faces::named_by(iid) && (*obj = static_cast<typename Faces::table*>(this), true)) || ...);
        if (*obj == nullptr) return vst3::kNoInterface;
        addRef();
        return vst3::kResultOk;
    }
    std::uint32_t addRef() override = 0;
    std::uint32_t release() override = 0;
};

// An object the host holds: made with one reference, deleted (as a `Self`) by
// the release that takes the last.
template <typename Self, typename... Faces>
class Counted : public Answering<Faces...> {
public:
    std::uint32_t addRef() final { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t release() final {
        const std::uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

private:
    std::atomic<std::uint32_t> count_{1};
};

// An object its owner keeps alive (the editor's run-loop handlers): hosts
// count such objects differently or not at all, so its count keeps nothing
// alive and always reads 1.
template <typename... Faces>
class Uncounted : public Answering<Faces...> {
public:
    std::uint32_t addRef() final { return 1; }
    std::uint32_t release() final { return 1; }
};

}  // namespace tarnvik_vst
