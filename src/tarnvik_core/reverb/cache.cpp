// The two caches in front of synthesis: process-wide memory (6 responses, first
// in first out) and the disk cache shared by every program run.
//
// Sections: [section] disk entries · [section] memory cache
#include <bit>
#include <cmath>
#include <mutex>
#include <utility>

#include "tarnvik_core/reverb/responses.hpp"

#include "tarnvik_core/kept.hpp"

#include <fmt/format.h>

namespace tarnvik_core::reverb {

namespace {

using Key = std::array<std::uint64_t, 7>;

// Bit patterns of decay, size, predelay and brightness, the character, the rate's
// bit pattern and the seed. The amount only sets a room's wet level.
Key key_words(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed) {
    return {std::bit_cast<std::uint64_t>(spec.decay_s),
            std::bit_cast<std::uint64_t>(spec.size),
            std::bit_cast<std::uint64_t>(spec.predelay_s),
            std::bit_cast<std::uint64_t>(spec.brightness),
            static_cast<std::uint64_t>(spec.character),
            std::bit_cast<std::uint64_t>(rate_hz),
            seed};
}

}  // namespace

// [section] disk entries

std::string disk_key(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed) {
    const Key k = key_words(spec, rate_hz, seed);
    return fmt::format("irs 1 ({}, {}, {}, {}, {}, {}, {})", k[0], k[1], k[2], k[3], k[4], k[5], k[6]);
}

// Layout byte (0: two channels, 1: four), then per channel a u64 count and the
// samples, all little-endian.
std::vector<std::uint8_t> encode(const Irs& irs) {
    std::size_t total = 1;
    for (const auto& c : irs.channels) total += 8 + 4 * c.size();
    std::vector<std::uint8_t> data;
    data.reserve(total);
    data.push_back(irs.channels.size() == 4 ? 1 : 0);
    for (const auto& c : irs.channels) {
        const std::uint64_t n = c.size();
        for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        for (float v : c) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
    }
    return data;
}

std::optional<Irs> decode(std::span<const std::uint8_t> data) {
    if (data.empty() || data[0] > 1) return std::nullopt;
    const std::size_t channels = data[0] == 1 ? 4 : 2;
    Irs irs;
    irs.channels.resize(channels);
    std::size_t at = 1;
    for (auto& channel : irs.channels) {
        if (data.size() - at < 8) return std::nullopt;
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n |= std::uint64_t{data[at + static_cast<std::size_t>(i)]} << (8 * i);
        at += 8;
        // Compared as a sample count, never multiplied: no overflow.
        if (n > (data.size() - at) / 4) return std::nullopt;
        channel.resize(static_cast<std::size_t>(n));
        for (float& v : channel) {
            std::uint32_t bits = 0;
            for (int i = 0; i < 4; ++i) bits |= std::uint32_t{data[at + static_cast<std::size_t>(i)]} << (8 * i);
            at += 4;
            v = std::bit_cast<float>(bits);
            // A planted or damaged entry must not blast or silence the room.
            if (!std::isfinite(v)) return std::nullopt;
        }
    }
    if (at != data.size()) return std::nullopt;
    return irs;
}

// [section] memory cache

namespace {

struct Cache {
    std::mutex mutex;
    std::vector<std::pair<Key, std::shared_ptr<const Irs>>> entries;  // oldest first, at most 6
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: rooms may be built until exit
    return *c;
}

}  // namespace

std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate_hz, std::uint64_t seed) {
    const Key key = key_words(spec, rate_hz, seed);
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        for (const auto& [k, found] : c.entries)
            if (k == key) return found;
    }
    // Neither lock nor disk is held while synthesising; a second thread that
    // misses the same key meanwhile makes it too, which is harmless.
    const std::string text = disk_key(spec, rate_hz, seed);
    std::shared_ptr<const Irs> made;
    if (auto data = kept::read(kept::ROOMS, text)) {
        if (auto stored = decode(*data)) made = std::make_shared<const Irs>(std::move(*stored));
    }
    if (!made) {
        // A malformed entry is a miss and is overwritten with a good one.
        made = std::make_shared<const Irs>(synthesise(spec, rate_hz, seed));
        kept::write(kept::ROOMS, text, encode(*made));
    }
    std::lock_guard lock(c.mutex);
    if (c.entries.size() > 5) c.entries.erase(c.entries.begin());
    c.entries.emplace_back(key, made);
    return made;
}

}  // namespace tarnvik_core::reverb
