#pragma once
// SipHash, the keyed 64-bit hash that names the disk cache's entries.
//
// `siphash` runs the generic construction with C compression and D finalisation
// rounds; the cache uses SipHash-1-3 (`siphash13`) with both keys zero. Only the
// stability of the value matters there (the same bytes give the same name in
// every run of the same program), not its strength as a keyed hash.
#include <cstdint>
#include <span>

namespace tarnvik_core::siphash {

struct Key {
    std::uint64_t k0 = 0;  // the first 8 key bytes read little-endian
    std::uint64_t k1 = 0;  // the last 8
};

template <int C, int D>
std::uint64_t siphash(Key key, std::span<const std::uint8_t> bytes) noexcept;

extern template std::uint64_t siphash<1, 3>(Key, std::span<const std::uint8_t>) noexcept;
extern template std::uint64_t siphash<2, 4>(Key, std::span<const std::uint8_t>) noexcept;

inline std::uint64_t siphash13(Key key, std::span<const std::uint8_t> bytes) noexcept {
    return siphash<1, 3>(key, bytes);
}

}  // namespace tarnvik_core::siphash
