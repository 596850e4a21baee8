/*
 * Defines the Space selector and the text helpers used to match choice names. Selector::values
 * turns a choice into one value per knob: it starts each knob at its parameter table default, then
 * overwrites in order with the named reverb type's six values, the choice's own settings and its
 * level. `apply` writes those values to a parameter set, and `current` compares them back against
 * one. Names are compared in their `plain` form, which keeps only Unicode letters and digits,
 * lower-cased through ICU. `upper` and `lower` share one path: UTF-8 to UTF-16, the mapping, then
 * back to UTF-8.
 */
#include "tarnvik_core/selections.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "tarnvik_core/fatal.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/types.hpp"

namespace tarnvik_core::selections {

namespace {

using dsp::REVERB_TYPE_KNOBS;

constexpr std::array<std::string_view, 1> SPACE_PANELS = {"Reverb & output"};
constexpr std::string_view SPACE_LEVEL = "space_level";
// The level, then the knobs a reverb type sets, in their order.
constexpr auto SPACE_KNOBS = [] {
    // The array is built at compile time as space_level followed by the six reverb knobs; `values`
    // returns settings in this order.
    std::array<std::string_view, 1 + REVERB_TYPE_KNOBS.size()> knobs{SPACE_LEVEL};
    std::ranges::copy(REVERB_TYPE_KNOBS, knobs.begin() + 1);
    return knobs;
}();
// This runs after the Cavern row's own amount of 0.35 has been written, so Cavern ends up with
// 0.5.
constexpr std::array<Setting, 1> CAVERN_OWN = {{{"reverb_amount", 0.5}}};

// Each reverb_type here must be a name in dsp::reverb_types(), or `values` ends the program. "Dry"
// names no type, so its reverb knobs keep their table defaults.
const std::array<Choice, 12> SPACE_CHOICES = {{
    {"Dry", "no room: the sound as it is", {}, std::nullopt, 0.0},
    {"Close", "a touch of room, right in front", {}, "Ambience", 0.1},
    {"Player Perspective", "heard from where the player sits, in a small room: forward and wide", {},
     "Small Room", -3.3},
    {"Living Room", "at home, heard from a few steps away", {}, "Living Room", -0.1},
    {"Studio", "a treated recording room: where the player starts", {}, "Studio", -0.2},
    {"Pop Plate", "a bright plate", {}, "Plate", 0.0},
    {"Jazz Club", "low ceiling, close and dark", {}, "Jazz Club", -0.7},
    {"Chamber Hall", "a mid-size hall", {}, "Chamber Hall", 0.0},
    {"Concert Hall", "the classic concert sound, from the stalls", {}, "Concert Hall", -0.9},
    {"Scoring Stage", "wide and detailed: the film-score room", {}, "Scoring Stage", -1.7},
    {"Cathedral", "huge and very long, heard from far back", {}, "Cathedral", -1.1},
    {"Cavern", "vaster than a cathedral: far off in a long dark tail", CAVERN_OWN, "Cavern", -4.5},
}};

// Only `current` uses this, to decide which knobs the dry rule may ignore.
bool is_reverb_knob(std::string_view knob) {
    return std::find(REVERB_TYPE_KNOBS.begin(), REVERB_TYPE_KNOBS.end(), knob) != REVERB_TYPE_KNOBS.end();
}

}  // namespace

bool letter_or_digit(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

const Selector SPACE = {"Space", SPACE_PANELS, SPACE_LEVEL, SPACE_KNOBS, SPACE_CHOICES};

std::string plain(std::string_view text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT always moves `i` past the sequence, so an ill-formed byte is skipped rather than
        // looped on.
        if (c < 0 || !letter_or_digit(static_cast<char32_t>(c))) continue;  // invalid bytes are dropped too
        // Each character on its own, with the root locale's full mapping.
        UChar one[2];
        int32_t one_length = 0;
        U16_APPEND_UNSAFE(one, one_length, c);
        UChar lower[8];
        UErrorCode status = U_ZERO_ERROR;
        // Each character is lowered on its own with the root locale, so no mapping depends on its
        // neighbours; a failure, such as a result longer than 8 units, drops the character.
        const int32_t lower_length = u_strToLower(lower, 8, one, one_length, "", &status);
        if (U_FAILURE(status)) continue;
        char utf8[32];
        int32_t utf8_length = 0;
        status = U_ZERO_ERROR;
        // 8 UTF-16 units need at most 24 UTF-8 bytes, which fits in 32.
        u_strToUTF8(utf8, sizeof utf8, &utf8_length, lower, lower_length, &status);
        if (U_SUCCESS(status)) out.append(utf8, static_cast<std::size_t>(utf8_length));
    }
    return out;
}

namespace {

// Converts UTF-8 to UTF-16, applies one of ICU's full case mappings, and back.
template <typename Mapping>
std::string map_case(std::string_view text, Mapping mapping) {
    // Empty input returns before any ICU call.
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // Every UTF-8 byte gives at most one UTF-16 unit.
    std::u16string wide(text.size(), u'\0');
    int32_t wide_length = 0;
    // Ill-formed UTF-8 becomes U+FFFD, not an error.
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    wide.resize(static_cast<std::size_t>(wide_length));
    // Full mappings grow a character to at most three; asked again with the
    // length ICU reports should that ever fall short.
    std::u16string mapped(wide.size() * 3 + 1, u'\0');
    int32_t mapped_length = mapping(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(),
                                    static_cast<int32_t>(wide.size()), &status);
    // ICU reports the length it needed, so one retry at that size is enough.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        mapped.resize(static_cast<std::size_t>(mapped_length));
        mapped_length = mapping(mapped.data(), mapped_length, wide.data(), static_cast<int32_t>(wide.size()), &status);
    }
    if (U_FAILURE(status)) return {};
    // Each UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for two
    // units.
    std::string out(static_cast<std::size_t>(mapped_length) * 3, '\0');
    int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, mapped.data(), mapped_length, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

}  // namespace

std::string upper(std::string_view text) {
    return map_case(text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
        return u_strToUpper(dest, capacity, src, length, "", status);
    });
}

std::string lower(std::string_view text) {
    return map_case(text, [](UChar* dest, int32_t capacity, const UChar* src, int32_t length, UErrorCode* status) {
        return u_strToLower(dest, capacity, src, length, "", status);
    });
}

// Both sides go through `plain`, so "concert-hall" finds "Concert Hall"; a name with no letters or
// digits matches none of the Space choices.
const Choice* Selector::find(std::string_view wanted) const {
    const std::string key = plain(wanted);
    for (const Choice& choice : choices)
        if (plain(choice.name) == key) return &choice;
    return nullptr;
}

std::vector<Setting> Selector::values(const Choice& choice) const {
    std::vector<Setting> out;
    out.reserve(knobs.size());
    for (std::string_view knob : knobs) {
        // Every knob must be a parameter, or the program ends; its start value is the parameter
        // table default.
        const auto row = params::Params::index(knob);
        if (!row) fatal(fmt::format("unknown param {}", knob));
        out.push_back({knob, params::SPECS[*row].default_value});
    }
    // Only knobs of this list may be written; any other knob ends the program.
    const auto write = [&](std::string_view knob, double value) {
        const auto at = std::find_if(out.begin(), out.end(), [&](const Setting& s) { return s.knob == knob; });
        if (at == out.end()) fatal(fmt::format("{}: {} is not a knob of {}", choice.name, knob, name));
        at->value = value;
    };
    if (choice.reverb_type) {
        // The type list is rebuilt and re-sorted on every call.
        const auto types = dsp::reverb_types();
        const auto type = std::find_if(types.begin(), types.end(),
                                       [&](const auto& t) { return t.name == *choice.reverb_type; });
        if (type == types.end())
            fatal(fmt::format("{}: no reverb type {}", choice.name, *choice.reverb_type));
        // This relies on entry values being in REVERB_TYPE_KNOBS order.
        for (std::size_t k = 0; k < REVERB_TYPE_KNOBS.size(); ++k) write(REVERB_TYPE_KNOBS[k], type->values[k]);
    }
    for (const Setting& own : choice.settings) write(own.knob, own.value);
    // The level is written last, so it overrides any own setting of the level knob.
    write(level_knob, choice.level);
    return out;
}

void Selector::apply(const Choice& choice, params::Params& params) const {
    for (const Setting& s : values(choice)) {
        // If a later knob fails, earlier knobs are already set, but fatal then ends the program.
        if (auto done = params.set(s.knob, s.value); !done)
            fatal(fmt::format("{}: {}", choice.name, done.error()));
    }
}

const Choice* Selector::current(const params::Params& params) const {
    const bool has_amount = std::find(knobs.begin(), knobs.end(), "reverb_amount") != knobs.end();
    // Only an exact 0 counts as dry, and only for lists that contain reverb_amount.
    const bool set_dry = has_amount && params.get("reverb_amount") == 0.0;
    for (const Choice& choice : choices) {
        const auto wanted = values(choice);
        bool choice_dry = false;
        for (const Setting& s : wanted)
            if (s.knob == "reverb_amount") choice_dry = s.value == 0.0;
        const bool matches = std::all_of(wanted.begin(), wanted.end(), [&](const Setting& s) {
            // Knobs compare within an absolute 1e-9.
            if (std::abs(params.get(s.knob) - s.value) < 1e-9) return true;
            if (s.knob == level_knob) return true;
            // When both the set and the choice are dry, the reverb knobs are ignored; for example,
            // amount 0 with decay 3.0 still matches a dry choice.
            return set_dry && choice_dry && is_reverb_knob(s.knob);
        });
        // Choices are tried in list order, so the first one that matches wins.
        if (matches) return &choice;
    }
    return nullptr;
}

}  // namespace tarnvik_core::selections
