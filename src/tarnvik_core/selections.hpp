#pragma once
// Selection lists: named choices that each set several knobs at once, so that a
// player picks "Concert Hall" instead of six reverb values and a level. The one
// list is the Space list of twelve rooms, offered by the window's reverb panel,
// the OSC room request, the "space" key of preset files and the command line.
//
// The lists are static data; every operation may run on any thread. A broken
// list (a knob that is not a parameter, a reverb type that does not exist) is a
// programming error and ends the program.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik_core::params {
struct Params;
}

namespace tarnvik_core::selections {

// One knob and its value.
struct Setting {
    std::string_view knob;
    double value;
};

struct Choice {
    std::string_view name;         // shown to the player, matched by `find`
    std::string_view description;  // one line beside the name
    std::span<const Setting> settings;  // the choice's own, applied after its reverb type
    std::optional<std::string_view> reverb_type;  // a name of dsp::reverb_types()
    double level;                  // dB, the value of the list's level knob
};

struct Selector {
    std::string_view name;
    std::span<const std::string_view> panels;  // window panels that offer the list
    std::string_view level_knob;               // carries each choice's level
    std::span<const std::string_view> knobs;   // every knob a choice sets, in order
    std::span<const Choice> choices;           // in display order

    // The first choice whose name has the same plain form, or nullptr.
    const Choice* find(std::string_view name) const;

    // One (knob, value) per knob of the list, in the list's order: the table
    // defaults, then the reverb type's six settings, the choice's own settings
    // and its level.
    std::vector<Setting> values(const Choice& choice) const;

    // Sets every knob of the list to the choice's values (so the whole room is
    // replaced); knobs outside the list are not touched.
    void apply(const Choice& choice, params::Params& params) const;

    // The first choice that the set matches (the level is never compared; with
    // the reverb off on both sides its other settings do not matter), or nullptr.
    const Choice* current(const params::Params& params) const;
};

// The Space list: "Dry", "Close", ... "Cavern".
extern const Selector SPACE;

// A letter (the Alphabetic property) or a digit of any kind (decimal,
// letter-like, other numbers): what `plain` keeps, and what a video's file name
// keeps of its title.
bool letter_or_digit(char32_t c);

// The text's letters and digits (Unicode), lower-cased (a letter may lower to
// several); everything else dropped: "Concert-Hall" and "CONCERT_HALL" both
// give "concerthall".
std::string plain(std::string_view text);

// The text in Unicode's full upper or lower case (the root locale's mapping,
// where one character may become several: "ß" upper-cases to "SS"). Bytes that
// are not UTF-8 become U+FFFD.
std::string upper(std::string_view text);
std::string lower(std::string_view text);

}  // namespace tarnvik_core::selections
