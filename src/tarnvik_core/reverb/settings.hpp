#pragma once
// The reverb settings of a sound.
//
// Six parameters describe every sound's room: reverb_amount (wet level, 0..1;
// 0 means no reverb), reverb_decay (RT60, s), reverb_size (0 small .. 1 large),
// reverb_predelay (ms), reverb_brightness (0 dark .. 1 bright) and
// reverb_character (0: the first generator below, kept for sounds saved before
// the room types existed; 1..28 a row of reverb::ROOM_TYPES; above 28 again the
// first generator).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvik_core::params {
struct Params;
}

namespace tarnvik_core::dsp {

// The reverb settings read from a parameter set; plain and copyable.
struct ReverbSpec {
    double amount;          // wet level, > 0 (a spec exists only then)
    double decay_s;         // RT60
    double size;            // 0 small .. 1 large
    double predelay_s;      // the parameter reverb_predelay is in ms
    double brightness;      // 0 dark .. 1 bright
    std::size_t character;  // 0 or > 28: first generator; 1..28: room type row

    bool operator==(const ReverbSpec&) const = default;

    // None when reverb_amount is not above 0 (NaN included); the other five are
    // then not read. Otherwise the values as the set holds them, the predelay in
    // seconds, character rounded half away from zero (negative gives 0).
    static std::optional<ReverbSpec> from_params(const params::Params& params);

    // One channel of the first generator's impulse response: early taps spread
    // over a window set by `size`, then a noise tail through a low-pass whose
    // cutoff glides down, with unit energy. At most 6 s plus one sample.
    std::vector<double> ir(double rate_hz, std::uint64_t seed) const;

    // "ReverbSpec { amount: 0.3, decay: 2.3, size: 0.85, predelay: 0.022,
    // brightness: 0.45, character: 15 }": equal specs, equal texts.
    std::string text() const;
};

}  // namespace tarnvik_core::dsp
