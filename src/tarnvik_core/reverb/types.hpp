#pragma once
// The reverb types: the table of rooms the room model builds (rows that sounds
// store in reverb_character) and the list menus show.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnvik_core::reverb {

// One reverb type: the values its choice puts on the reverb knobs and the room
// model's constants.
struct RoomType {
    std::string_view name;
    std::string_view description;
    double length, width, height;  // proportions; only their ratios matter
    double bass;        // low-frequency reverberation-time ratio
    double treble;      // high-frequency reverberation-time ratio
    double scatter;     // share of each early reflection's energy that is diffuse
    double distance;    // listener distance in critical distances; early level too
    double low_cut_hz;  // high-pass corner of the whole response
    double amount, decay_s, size, predelay_ms, brightness;  // knob presets
    double volume;      // factor on the room volume (1 for ordinary rooms)
    bool plate;         // no early reflections, no air absorption, dispersive tail
    bool open_air;      // no ceiling
};

// Rows 1..28 (reverb_character r is ROOM_TYPES[r - 1]); row numbers never change.
extern const std::array<RoomType, 28> ROOM_TYPES;

}  // namespace tarnvik_core::reverb

namespace tarnvik_core::dsp {

// The six knobs a reverb type sets, in the order of its values.
inline constexpr std::array<std::string_view, 6> REVERB_TYPE_KNOBS = {
    "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness", "reverb_character"};

// One entry of the reverb type list.
struct ReverbTypeEntry {
    std::string_view name;
    std::string_view description;
    // The values of REVERB_TYPE_KNOBS (reverb_predelay in ms).
    std::array<double, 6> values;
};

// The type names in menu order (the table rows keep their numbers).
extern const std::array<std::string_view, 28> DISPLAY_ORDER;

// "Off" (the reverb knobs at their defaults with reverb_amount 0), then the 28
// types in display order, each with its knob values and its row number.
std::vector<ReverbTypeEntry> reverb_types();

}  // namespace tarnvik_core::dsp
