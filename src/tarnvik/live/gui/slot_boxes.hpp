#pragma once
// The four sound slot boxes A to D and, beside them, the MIDI out box (not
// inside a host, where the boxes take the whole width). Drawn by
// `Gui::slot_boxes` (slot_boxes.cpp); the texts and the light's brightness are
// apart so that they can be checked.
#include <cstdint>
#include <string>

#include "tarnvik/live/view.hpp"

namespace tarnvik::live::gui {

// "{level} dB[, ch {channels}][, {+n} oct][, +{ms} ms]"; empty for a slot
// that is off with every setting at its default.
std::string slot_summary(const SlotView& slot);

// How bright a slot's light is, 0 to 1: it fades over 0.15 s after the
// layer's latest note-on, at half for a slot not heard; 0 when it has not lit.
float light_brightness(bool lit, std::uint64_t lit_at, std::uint64_t frame, double rate_hz, bool heard);

// The MIDI out box's state: "On" / "On, live" while on, else "Off", "Off, live" or "No file".
std::string midi_out_state(bool on, bool file, bool osc_listening);

}  // namespace tarnvik::live::gui
