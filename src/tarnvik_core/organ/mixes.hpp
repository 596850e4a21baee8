#pragma once
// How much of each wheel every bus hears, and how key contacts change that.
//
// A key starts no voice: each of its contacts connects one wheel to a bus
// through the gain of one drawbar. The buses are 0 the vibrato bus (manuals
// that go through the scanner), 1 the dry bus, 2 the percussion bus. `target`
// is what the closed contacts ask for; `current`, what the generator uses,
// follows it by the click coefficient each sample, so that a contact change
// is a step (the key click) or a softened step.
//
// Contacts land on wheels by the drawbar's footage (16' an octave down ...
// 1' three octaves up), folded back into the 91 wheels at both ends as the
// instrument's wiring does. Above wheel 48 every wheel is tapered (5 dB at
// the top), and two kinds of leakage add what real contacts and wheels let
// through: a little of the neighbouring drawbars' wheels on every contact,
// and a little of the wheels two and four octaves away on every amount.
#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnvik_core/organ/wheels.hpp"

namespace tarnvik_core::organ {

inline constexpr size_t bus_count = 3;
enum Bus : uint8_t { vibrato_bus = 0, dry_bus = 1, percussion_bus = 2 };
enum Manual : uint8_t { upper = 0, lower = 1, pedal = 2 };
inline constexpr size_t manual_count = 3;
inline constexpr size_t drawbar_count = 9;

// Contacts a key has on a manual: one per drawbar, two on the pedal.
constexpr size_t contacts_on(size_t manual) noexcept { return manual == pedal ? 2 : drawbar_count; }

// The drawbars' footages as semitones from the key: 16', 5 1/3', 8', 4',
// 2 2/3', 2', 1 3/5', 1 1/3', 1'.
inline constexpr int footage_semitones[drawbar_count] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

struct Mixes {
    using Mix = std::array<double, Wheels::slots>;

    alignas(64) std::array<Mix, bus_count> target{};
    alignas(64) std::array<Mix, bus_count> current{};
    bool moving = false;  // a contact changed `target` and `current` has not caught up

    // The registration that contacts apply, set when settings are adopted.
    std::array<std::array<double, drawbar_count>, manual_count> drawbars{};  // linear gains
    std::array<uint8_t, manual_count> bus_of{dry_bus, dry_bus, dry_bus};
    double click = 1.0;         // per-sample smoothing coefficient, (0, 1]
    double contact_leak = 0.0;  // 0.02 x leakage
    double wheel_leak = 0.0;    // 0.006 x leakage
    bool perc = false;
    uint8_t perc_harmonic = 3;  // drawbar slot of the percussion's pitch
    double perc_level = 1.0;

    // The wheel (1..91) that a manual's contact for a key (already folded) uses.
    static int contact_wheel(size_t manual, uint8_t key, size_t slot) noexcept;
    // 1 up to wheel 48, then 5/43 dB less per wheel.
    static double taper(int wheel) noexcept;

    // One contact's share: a closing adds with the key's level, an opening
    // with the level negated, so it removes exactly what closing added.
    void contribute(size_t manual, uint8_t key, size_t slot, double level) noexcept;
    // An amount of one wheel on one bus, tapered, with the wheels' leakage.
    // Does not mark the mix as moving; the caller does.
    void add(size_t bus, int wheel, double amount) noexcept;

    bool vibrato_used() const noexcept { return bus_of[upper] == vibrato_bus || bus_of[lower] == vibrato_bus; }

    // One sample of `current` following `target`, on the buses that sound.
    void smooth() noexcept;
    // At a block's end while moving: snap once `current` is within 1e-9 of
    // `target`; with nothing held and nothing pending, clear both to exact zeros.
    void settle(bool nothing_held) noexcept;
    bool all_targets_zero() const noexcept;
};

}  // namespace tarnvik_core::organ
