#pragma once
// The sound side of the live state, in three parts, each below the next and
// each read alone: the engine builds (engine_builds.hpp: engines built on
// workers, the own range measured), the slot bank (slot_bank.hpp: slots A to
// D, layers, solo and mute, the knob edits with undo, and what the builds
// answer installed in the mixer) and the comparison with another preset
// (comparison.hpp). The sound slots own the three and hand each out; the other
// sides read and change the sound through them.
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/sound/comparison.hpp"
#include "tarnvik/live/sound/engine_builds.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"

namespace tarnvik::live {

class SoundSlots {
public:
    explicit SoundSlots(Context context) : builds_(context), bank_(context, builds_), comparison_(context, bank_, builds_) {}
    SoundSlots(const SoundSlots&) = delete;
    SoundSlots& operator=(const SoundSlots&) = delete;

    // What is in flight, what each layer slot's engine was built with.
    const EngineBuilds& builds() const { return builds_; }
    SlotBank& bank() { return bank_; }
    const SlotBank& bank() const { return bank_; }
    Comparison& comparison() { return comparison_; }
    const Comparison& comparison() const { return comparison_; }

private:
    EngineBuilds builds_;
    SlotBank bank_;
    Comparison comparison_;
};

}  // namespace tarnvik::live
