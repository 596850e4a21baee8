#include "tarnvik_core/organ/mixes.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarnvik_core/fatal.hpp"

namespace tarnvik_core::organ {
namespace {

// Folds a wheel number by whole octaves into 1..91.
int fold_wheel(int n) noexcept {
    while (n < 1) n += 12;
    while (n > static_cast<int>(Wheels::count)) n -= 12;
    return n;
}

}  // namespace

int Mixes::contact_wheel(size_t manual, uint8_t key, size_t slot) noexcept {
    const int k = std::max<int>(key, 24);
    if (manual == pedal) return std::min(k, 48) - 23 + 12 * static_cast<int>(slot);
    return fold_wheel(std::min(k, 108) + footage_semitones[slot] - 23);
}

double Mixes::taper(int wheel) noexcept {
    return wheel <= 48 ? 1.0 : std::pow(10.0, -5.0 * (wheel - 48) / 860.0);
}

void Mixes::contribute(size_t manual, uint8_t key, size_t slot, double level) noexcept {
    const double gain = drawbars[manual][slot];
    const size_t bus = bus_of[manual];
    const int wheel = contact_wheel(manual, key, slot);
    if (gain > 0.0) {
        const double a = gain * level;
        add(bus, wheel, a);
        if (contact_leak > 0.0) {
            // The contact also touches its neighbours' wheels, drawn or not.
            if (slot > 0) add(bus, contact_wheel(manual, key, slot - 1), contact_leak * a);
            if (slot + 1 < contacts_on(manual)) add(bus, contact_wheel(manual, key, slot + 1), contact_leak * a);
        }
    }
    // The percussion takes its harmonic from the upper manual's 1' contact,
    // whose own drawbar is silent while percussion is on.
    if (manual == upper && slot == 8 && perc) add(percussion_bus, contact_wheel(upper, key, perc_harmonic), level * perc_level);
}

void Mixes::add(size_t bus, int wheel, double amount) noexcept {
    if (bus >= bus_count || wheel < 1 || wheel > static_cast<int>(Wheels::slots))
        fatal("wheel mix: bus " + std::to_string(bus) + " wheel " + std::to_string(wheel) + " out of range");
    Mix& mix = target[bus];
    const int n = wheel;
    mix[n - 1] += 0.016 * amount * taper(n);
    if (wheel_leak > 0.0) {
        // The generator's crosstalk between wheels two and four octaves apart.
        if (n >= 49) mix[n - 49] += 0.016 * wheel_leak * amount / 2.0;
        if (n >= 25) mix[n - 25] += 0.016 * wheel_leak * amount * taper(n - 24);
        if (n <= 67) mix[n + 23] += 0.016 * wheel_leak * amount * taper(n + 24);
        if (n <= 43) mix[n + 47] += 0.016 * wheel_leak * amount / 2.0 * taper(n + 48);
    }
}

void Mixes::smooth() noexcept {
    const auto follow = [this](size_t bus) {
        for (size_t s = 0; s < Wheels::slots; ++s) current[bus][s] += (target[bus][s] - current[bus][s]) * click;
    };
    follow(dry_bus);
    if (vibrato_used()) follow(vibrato_bus);
    if (perc) follow(percussion_bus);
}

void Mixes::settle(bool nothing_held) noexcept {
    // Buses that do not sound are not smoothed; they take their targets at once
    // when the others have arrived (otherwise a bus switched off by a live
    // change would keep the mix moving for ever).
    const bool sounding[bus_count] = {vibrato_used(), true, perc};
    double largest = 0.0;
    for (size_t b = 0; b < bus_count; ++b) {
        if (!sounding[b]) continue;
        for (size_t s = 0; s < Wheels::slots; ++s) {
            const double d = std::abs(target[b][s] - current[b][s]);
            if (d > largest) largest = d;  // a NaN difference is passed over
        }
    }
    if (!(largest < 1e-9)) return;
    current = target;
    moving = false;
    if (nothing_held) {
        // Adding and removing the same amounts leaves rounding dust behind.
        for (Mix& mix : target) mix.fill(0.0);
        for (Mix& mix : current) mix.fill(0.0);
    }
}

bool Mixes::all_targets_zero() const noexcept {
    // Without an early way out the loop runs four lanes at a time: the organ
    // at rest asks this every piece, and the answer is then always yes.
    bool any = false;
    for (const Mix& mix : target)
        for (double v : mix) any |= v != 0.0;
    return !any;
}

}  // namespace tarnvik_core::organ
