// Feeds any bytes to the audio-file reader (FLAC and WAV from memory). A file
// is either refused with a sentence or read into stereo at a rate above 0, the
// same samples every time the same bytes are read.
#include "tarnvik_core/audio.hpp"
#include "require.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto read = tarnvik_core::audio::decode_bytes(bytes);
    const auto again = tarnvik_core::audio::decode_bytes(bytes);
    require(read.has_value() == again.has_value(), "the same bytes read the same way");
    if (!read) {
        require(!read.error().empty(), "a refusal says why");
        require(read.error() == again.error(), "the same bytes are refused alike");
        return 0;
    }
    require(read->rate > 0, "a sound has a rate");
    require(read->samples.size() % 2 == 0, "samples are stereo pairs");
    // Compared as bits: NaN samples must repeat too.
    const auto bits = [](float s) { return std::bit_cast<std::uint32_t>(s); };
    require(read->rate == again->rate &&
                std::ranges::equal(read->samples, again->samples, {}, bits, bits),
            "the same bytes give the same samples");
    return 0;
}
