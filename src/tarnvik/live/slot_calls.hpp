#pragma once
// The sound slots' operations that the preset shelf and the OSC side call: the
// live state hands them over while the slots are not a side of their own yet.
// Each field keeps the name of the slots' function it stands for.
#include <chrono>
#include <cstddef>
#include <functional>

#include "tarnvik/live/slots.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik::live {

struct SlotCalls {
    std::function<void(std::size_t)> vacate;            // the starting preset into a slot
    std::function<void(std::size_t)> edit_other_slot;   // another slot becomes the edited one
    std::function<void(std::size_t)> toggle_layer;      // a slot on or off
    std::function<void(std::size_t)> push_mix;          // a slot's settings to the mixer
    std::function<void()> push_audible;                 // the silence flags to the mixer
    std::function<void()> sync_layers;                  // the slots that are off let go
    std::function<void(std::size_t)> start_build_slot;  // a new engine for a layer slot
    std::function<void()> rebuild_all;                  // every slot that is on built afresh
    std::function<void(std::chrono::milliseconds)> update_sound;  // the edited sound to the player, after a while
    std::function<bool()> changed;                      // the edited sound differs from the loaded one
    std::function<const tarnvik_core::params::Params&(std::size_t)> layer_sound;
    std::function<Heard()> heard_layers;
    std::function<double()> build_rate_hz;
};

}  // namespace tarnvik::live
