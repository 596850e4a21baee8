/*
 * Computes a keyed 64-bit SipHash of a byte span. The key seeds four state words, compress mixes
 * in each full little-endian word with C rounds, a final word carries the tail bytes and length,
 * and D rounds then fold the state into one value.
 */
#include "tarnvik_core/siphash.hpp"

#include <bit>
#include <cstddef>

namespace tarnvik_core::siphash {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }

    template <int C>
    void compress(std::uint64_t word) noexcept {
        v3 ^= word;
        for (int i = 0; i < C; ++i) round();
        v0 ^= word;
    }
};

// Reads count bytes, at most 8, little-endian so the hash is the same on any host byte order;
// absent high bytes stay zero.
std::uint64_t load_le(const std::uint8_t* bytes, std::size_t count) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
}

}  // namespace

template <int C, int D>
std::uint64_t siphash(Key key, std::span<const std::uint8_t> bytes) noexcept {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
            key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};

    // With 13 bytes, whole is 8: one full word, then a last word with 5 bytes.
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) s.compress<C>(load_le(bytes.data() + at, 8));
    // The last word holds the remaining bytes and, in its top byte, the length mod 256.
    s.compress<C>(load_le(bytes.data() + whole, bytes.size() - whole) |
                  (std::uint64_t{bytes.size() & 0xff} << 56));

    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Other C, D pairs would not link.
template std::uint64_t siphash<1, 3>(Key, std::span<const std::uint8_t>) noexcept;
template std::uint64_t siphash<2, 4>(Key, std::span<const std::uint8_t>) noexcept;

}  // namespace tarnvik_core::siphash
