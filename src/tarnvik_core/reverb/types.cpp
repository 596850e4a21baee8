// The reverb type table. Row numbers are what sounds store in reverb_character,
// so rows are never reordered; menus follow dsp::DISPLAY_ORDER instead.
#include "tarnvik_core/reverb/types.hpp"

#include <algorithm>

namespace tarnvik_core::reverb {

// Columns: name, description,
//   length, width, height, bass, treble, scatter, distance, low_cut (Hz),
//   amount, decay (s), size, predelay_ms, brightness, volume, plate, open_air.
const std::array<RoomType, 28> ROOM_TYPES = {{
    {"Ambience", "a touch of air, no audible tail",
     1.4, 1.1, 1.0, 0.9, 0.7, 0.5, 0.9, 120.0,
     0.15, 0.4, 0.35, 0.0, 0.6, 1.0, false, false},  // 1
    {"Practice Room", "a small bare room, close walls",
     1.3, 1.0, 0.8, 0.95, 0.75, 0.25, 1.0, 110.0,
     0.16, 0.35, 0.05, 0.0, 0.5, 1.0, false, false},  // 2
    {"Small Room", "close, short and natural",
     1.5, 1.1, 0.8, 0.95, 0.7, 0.4, 1.0, 100.0,
     0.2, 0.5, 0.15, 2.0, 0.5, 1.0, false, false},  // 3
    {"Living Room", "a home piano: short and warm",
     1.6, 1.2, 0.75, 1.0, 0.55, 0.5, 1.0, 90.0,
     0.2, 0.7, 0.2, 3.0, 0.35, 1.0, false, false},  // 4
    {"Wood Room", "a lively panelled room",
     1.5, 1.1, 0.9, 1.0, 0.85, 0.6, 1.1, 90.0,
     0.22, 0.8, 0.25, 4.0, 0.6, 1.0, false, false},  // 5
    {"Studio", "a treated recording room",
     1.5, 1.2, 0.8, 0.85, 0.7, 0.6, 0.8, 100.0,
     0.22, 0.9, 0.3, 6.0, 0.55, 1.0, false, false},  // 6
    {"Live Room", "a studio's big live room",
     1.6, 1.2, 0.9, 0.95, 0.8, 0.55, 1.0, 90.0,
     0.24, 1.1, 0.4, 8.0, 0.6, 1.0, false, false},  // 7
    {"Salon", "a drawing room with a grand in it",
     1.7, 1.1, 0.8, 1.05, 0.65, 0.5, 1.1, 85.0,
     0.25, 1.1, 0.4, 8.0, 0.5, 1.0, false, false},  // 8
    {"Jazz Club", "low ceiling, close and dark",
     1.6, 1.3, 0.45, 0.95, 0.55, 0.6, 0.9, 100.0,
     0.2, 0.8, 0.4, 5.0, 0.35, 1.0, false, false},  // 9
    {"Chamber", "a small hall: clear and present",
     1.8, 1.1, 0.9, 1.05, 0.75, 0.5, 1.1, 85.0,
     0.25, 1.3, 0.45, 10.0, 0.55, 1.0, false, false},  // 10
    {"Scoring Stage", "wide, controlled, detailed",
     1.5, 1.3, 0.7, 1.0, 0.75, 0.6, 1.0, 85.0,
     0.26, 1.5, 0.7, 14.0, 0.55, 1.0, false, false},  // 11
    {"Chamber Hall", "a mid-size hall for solo piano",
     2.0, 1.1, 0.9, 1.1, 0.75, 0.5, 1.2, 80.0,
     0.28, 1.8, 0.65, 16.0, 0.5, 1.0, false, false},  // 12
    {"Opera House", "large but dry, voices first",
     1.7, 1.4, 1.1, 1.0, 0.65, 0.6, 1.3, 85.0,
     0.26, 1.4, 0.9, 20.0, 0.45, 1.0, false, false},  // 13
    {"Shoebox Hall", "narrow and tall: reflections from the sides",
     2.4, 1.0, 0.9, 1.15, 0.78, 0.45, 1.4, 75.0,
     0.3, 2.0, 0.8, 18.0, 0.5, 1.0, false, false},  // 14
    {"Concert Hall", "the classic concert sound",
     2.0, 1.2, 0.85, 1.15, 0.75, 0.5, 1.4, 75.0,
     0.3, 2.3, 0.85, 22.0, 0.45, 1.0, false, false},  // 15
    {"Modern Hall", "wide and clear, less bass",
     1.4, 1.3, 0.7, 1.05, 0.8, 0.6, 1.1, 85.0,
     0.28, 1.9, 0.9, 20.0, 0.6, 1.0, false, false},  // 16
    {"Bright Hall", "a hall that keeps its highs",
     2.0, 1.2, 0.9, 1.1, 0.9, 0.45, 1.3, 80.0,
     0.3, 2.2, 0.85, 22.0, 0.8, 1.0, false, false},  // 17
    {"Dark Hall", "a large, warm, soft hall",
     2.0, 1.3, 0.85, 1.25, 0.6, 0.6, 1.5, 70.0,
     0.3, 2.5, 0.85, 25.0, 0.15, 1.0, false, false},  // 18
    {"Large Hall", "a big, spacious hall",
     2.1, 1.3, 0.9, 1.2, 0.72, 0.5, 1.6, 70.0,
     0.32, 3.0, 1.0, 30.0, 0.4, 1.0, false, false},  // 19
    {"Chapel", "a small stone chapel",
     2.2, 0.9, 1.1, 1.15, 0.85, 0.3, 1.5, 80.0,
     0.3, 2.2, 0.55, 20.0, 0.5, 1.0, false, false},  // 20
    {"Church", "stone, long and bright-ish",
     2.5, 1.0, 1.1, 1.2, 0.85, 0.3, 1.8, 75.0,
     0.3, 2.8, 0.8, 30.0, 0.45, 1.0, false, false},  // 21
    {"Cathedral", "huge and very long",
     3.0, 1.1, 1.3, 1.3, 0.8, 0.3, 2.2, 70.0,
     0.35, 4.0, 1.0, 45.0, 0.3, 1.0, false, false},  // 22
    {"Plate", "dense, bright studio plate",
     1.0, 1.0, 1.0, 1.25, 0.8, 0.0, 1.0, 110.0,
     0.25, 1.6, 0.0, 20.0, 0.8, 1.0, true, false},  // 23
    {"Dark Plate", "a damped plate: smooth and soft",
     1.0, 1.0, 1.0, 1.15, 0.6, 0.0, 1.0, 110.0,
     0.25, 1.3, 0.0, 15.0, 0.3, 1.0, true, false},  // 24
    {"School Gym", "a big hard box: long, bright, fluttering",
     1.5, 1.0, 0.4, 0.95, 0.85, 0.15, 1.3, 85.0,
     0.28, 2.6, 0.75, 15.0, 0.6, 1.0, false, false},  // 25
    {"Banquet Hall", "wide and low, carpet and drapes: big but dry",
     1.6, 1.0, 0.2, 1.0, 0.55, 0.6, 1.2, 90.0,
     0.24, 1.2, 0.75, 12.0, 0.35, 1.0, false, false},  // 26
    {"Stadium", "open air: echoes off the far stands, little tail",
     1.3, 1.0, 0.25, 1.0, 0.6, 0.3, 0.6, 100.0,
     0.3, 2.2, 1.0, 60.0, 0.4, 40.0, false, true},  // 27
    {"Cavern", "vaster than a cathedral: very long, dark, smeared",
     2.2, 1.4, 0.8, 1.3, 0.6, 0.8, 2.2, 65.0,
     0.35, 7.0, 1.0, 50.0, 0.3, 8.0, false, false},  // 28
}};

}  // namespace tarnvik_core::reverb

namespace tarnvik_core::dsp {

// Every table name appears here once; reverb_types sorts its rows by their index in this array.
const std::array<std::string_view, 28> DISPLAY_ORDER = {
    "Ambience",     "Practice Room", "Small Room",   "Living Room", "Wood Room",   "Studio",
    "Live Room",    "Salon",         "Jazz Club",    "Banquet Hall", "Chamber",    "Scoring Stage",
    "Chamber Hall", "Opera House",   "Shoebox Hall", "Concert Hall", "Modern Hall", "Bright Hall",
    "Dark Hall",    "Large Hall",    "School Gym",   "Chapel",       "Church",      "Cathedral",
    "Cavern",       "Stadium",       "Plate",        "Dark Plate",
};

// Each row's six knob values are copied in REVERB_TYPE_KNOBS order, with predelay still in ms. The
// last value is the row number r + 1, so "Ambience", at index 0, carries reverb_character 1, which
// matches ROOM_TYPES[r − 1].
std::vector<ReverbTypeEntry> reverb_types() {
    std::vector<ReverbTypeEntry> rows;
    rows.reserve(reverb::ROOM_TYPES.size());
    for (std::size_t r = 0; r < reverb::ROOM_TYPES.size(); ++r) {
        const reverb::RoomType& t = reverb::ROOM_TYPES[r];
        // The order inside the braces must match REVERB_TYPE_KNOBS, because Selector::values
        // writes values[k] to the k-th knob.
        rows.push_back({t.name, t.description,
                        {t.amount, t.decay_s, t.size, t.predelay_ms, t.brightness,
                         static_cast<double>(r + 1)}});
    }
    // `position` searches linearly and returns the index of `name`; a name missing from
    // DISPLAY_ORDER gets 28 and so sorts after every listed one.
    const auto position = [](std::string_view name) {
        return static_cast<std::size_t>(
            std::find(DISPLAY_ORDER.begin(), DISPLAY_ORDER.end(), name) - DISPLAY_ORDER.begin());
    };
    // The sort is stable, so rows that tie (only names missing from DISPLAY_ORDER can tie) keep
    // their row order. For example, "Banquet Hall" (row 26) lands right after "Jazz Club".
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return position(a.name) < position(b.name);
    });
    std::vector<ReverbTypeEntry> list;
    list.reserve(rows.size() + 1);
    // "Off" sets reverb_amount 0, for which ReverbSpec::from_params gives no spec, so its other
    // five values shape no response.
    list.push_back({"Off", "no reverb", {0.0, 1.6, 0.5, 12.0, 0.5, 15.0}});
    // "Off" is at index 0, so list index k ≥ 1 is the k-th type in display order, not row k.
    list.insert(list.end(), rows.begin(), rows.end());
    return list;
}

}  // namespace tarnvik_core::dsp
