#include "tarnvik/player/exclusive_format.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik::exclusive {

namespace {

static_assert(std::endian::native == std::endian::little, "the device formats are written in memory order");

using tarnvik_core::numbers::saturate;

// Halves away from zero: the largest value below one half is added with the
// value's sign, then the fraction is cut off (saturate truncates; NaN gives 0).
template <class Int>
Int round_to(double value, double lo, double hi) noexcept {
    const double rounded = value + std::copysign(0.49999999999999994, value);
    return saturate<Int>(tarnvik_core::numbers::clamp_number(rounded, lo, hi, 0.0));
}

std::uint32_t xorshift(std::uint32_t s) noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Triangular dither of less than one step either way; advances the state twice.
float triangular(std::uint32_t& state) noexcept {
    constexpr float UNIT = 2.3283064365386963e-10f;  // 2^-32
    const std::uint32_t r1 = xorshift(state);
    const std::uint32_t r2 = xorshift(r1);
    state = r2;
    return static_cast<float>(r1) * UNIT - static_cast<float>(r2) * UNIT;
}

// Runs `store(sample index, gained value)` over the buffer with the gain ramp.
template <class Store>
void ramp(std::span<const float> samples, float from_gain, float to_gain, Store store) noexcept {
    const std::size_t frames = samples.size() / 2;
    const float step = (to_gain - from_gain) / static_cast<float>(frames > 0 ? frames : 1);
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = from_gain + static_cast<float>(i) * step;
        store(2 * i, g * samples[2 * i]);
        store(2 * i + 1, g * samples[2 * i + 1]);
    }
}

template <class T>
void put(std::byte* out, std::size_t index, T value) noexcept {
    std::memcpy(out + index * sizeof(T), &value, sizeof(T));
}

}  // namespace

std::optional<FormatIndex> finest(std::uint8_t allowed, const std::function<bool(FormatIndex)>& takes) {
    for (std::uint8_t i = 0; i < FORMATS.size(); ++i) {
        const auto format = static_cast<FormatIndex>(i);
        if ((allowed >> i & 1u) != 0 && takes(format)) return format;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> first_rate_taken(std::uint32_t mixer_rate, const std::function<bool(std::uint32_t)>& takes) {
    const std::array<std::uint32_t, 4> rates{mixer_rate, 48000, 44100, 96000};
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // A rate already refused earlier in the list is not asked again.
        if (std::find(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(i), rates[i]) != rates.begin() + static_cast<std::ptrdiff_t>(i)) continue;
        if (takes(rates[i])) return rates[i];
    }
    return std::nullopt;
}

void convert(FormatIndex format, std::span<const float> samples, float from_gain, float to_gain, Dither& dither,
             std::span<std::byte> out) noexcept {
    std::byte* bytes = out.data();
    switch (format) {
        case FLOAT32:
            ramp(samples, from_gain, to_gain, [&](std::size_t j, float v) { put(bytes, j, v); });
            break;
        case INT32:
            ramp(samples, from_gain, to_gain, [&](std::size_t j, float v) {
                put(bytes, j, round_to<std::int32_t>(static_cast<double>(v) * 2147483648.0, -2147483648.0,
                                                      2147483647.0));
            });
            break;
        case INT24_IN_32:
            ramp(samples, from_gain, to_gain, [&](std::size_t j, float v) {
                const auto s = round_to<std::int32_t>(static_cast<double>(v) * 8388608.0, -8388608.0, 8388607.0);
                put(bytes, j, static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << 8));
            });
            break;
        case INT24_PACKED:
            ramp(samples, from_gain, to_gain, [&](std::size_t j, float v) {
                const auto s = round_to<std::int32_t>(static_cast<double>(v) * 8388608.0, -8388608.0, 8388607.0);
                const auto u = static_cast<std::uint32_t>(s);
                std::byte* p = bytes + 3 * j;
                p[0] = static_cast<std::byte>(u & 0xFFu);
                p[1] = static_cast<std::byte>((u >> 8) & 0xFFu);
                p[2] = static_cast<std::byte>((u >> 16) & 0xFFu);
            });
            break;
        case INT16_DITHERED:
            ramp(samples, from_gain, to_gain, [&](std::size_t j, float v) {
                const float d = triangular((j & 1) == 0 ? dither.left : dither.right);
                const float x = v * 32768.0f + d;
                const float rounded = x + std::copysign(0.49999997f, x);
                put(bytes, j,
                    saturate<std::int16_t>(tarnvik_core::numbers::clamp_number(rounded, -32768.0f, 32767.0f, 0.0f)));
            });
            break;
    }
}

}  // namespace tarnvik::exclusive
