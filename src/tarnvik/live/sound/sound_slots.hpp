#pragma once
// The sound side of the live state, in four parts, each below the next and
// each read alone: the engine builds (engine_builds.hpp: engines built on
// workers, the own range measured), the slot bank (slot_bank.hpp: slots A to
// D, layers, solo and mute, the edited sound with its undo list, and what the
// builds answer installed in the mixer), the knob edits (knob_edits.hpp: knobs
// set, stepped and reset, the sliders view, the organ switch) and the
// comparison with another preset (comparison.hpp). The sound slots own the
// four and hand each out: the live state builds the other sides with the part
// each uses (the slot bank, and the OSC side the builds too).
#include "tarnvik/live/context.hpp"
#include "tarnvik/live/sound/comparison.hpp"
#include "tarnvik/live/sound/engine_builds.hpp"
#include "tarnvik/live/sound/knob_edits.hpp"
#include "tarnvik/live/sound/slot_bank.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live {

class SoundSlots {
public:
    explicit SoundSlots(Context context)
        : builds_(context), bank_(context, builds_), knobs_(context, bank_), comparison_(context, bank_, knobs_, builds_) {}
    SoundSlots(const SoundSlots&) = delete;
    SoundSlots& operator=(const SoundSlots&) = delete;

    // What is in flight, what each layer slot's engine was built with.
    const EngineBuilds& builds() const { return builds_; }
    SlotBank& bank() { return bank_; }
    const SlotBank& bank() const { return bank_; }
    KnobEdits& knobs() { return knobs_; }
    const KnobEdits& knobs() const { return knobs_; }
    Comparison& comparison() { return comparison_; }
    const Comparison& comparison() const { return comparison_; }

    // Its part of the window's view: the edited sound's name and state, the
    // slots, the knobs and their panels, the comparison, and the builds.
    void add_view(LiveView& view) const;

private:
    EngineBuilds builds_;
    SlotBank bank_;
    KnobEdits knobs_;
    Comparison comparison_;
};

}  // namespace tarnvik::live
