/*
 * Supplies the default engine builder, which forwards to EngineSpec::build, and picks the
 * keyboard's MIDI channel from the keyboard slot's channel mask.
 */
#include "tarnvik/live/slots.hpp"

#include <bit>

#include "tarnvik_core/stream/engine.hpp"

namespace tarnvik::live {

EngineBuilder build_from_spec() {
    return [](const EngineSpec& spec, const tarnvik_core::params::Params& params, double rate_hz) {
        return spec.build(params, rate_hz);
    };
}

std::uint8_t keyboard_channel(const Slots& sound) {
    std::size_t slot = sound.edit_slot;
    if (!sound.on[slot]) {
        for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
            if (sound.on[s]) {
                slot = s;
                break;
            }
        }
    }
    const std::uint16_t mask = sound.mix[slot].channels;
    // A mask of 0b0100 gives channel 2 through countr_zero; an empty mask or one with all sixteen
    // bits set falls back to channel 0.
    if (mask == 0 || mask == 0xFFFF) return 0;
    return static_cast<std::uint8_t>(std::countr_zero(mask));
}

}  // namespace tarnvik::live
