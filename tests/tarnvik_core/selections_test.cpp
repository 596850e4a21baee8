/*
 * Tests name handling and the Space selector. plain() reduces text to lower-cased letters and
 * digits for lookup, and upper() and lower() apply full Unicode case mappings. A Selector such as
 * SPACE finds a choice by its plain name and works out its seven knob values: the level knob, then
 * the six reverb knobs. apply() writes those values into a Params set, and current() finds the
 * choice a set still matches. A Selector whose lists do not fit together stops the program with a
 * message.
 */
#include "tarnvik_core/selections.hpp"

#include <array>

#include <gtest/gtest.h>

#include "tarnvik_core/params.hpp"

namespace tarnvik_core::selections {
namespace {

TEST(Plain, KeepsLettersAndDigitsLowerCased) {
    const std::pair<const char*, const char*> cases[] = {
        {"Concert Hall", "concerthall"},
        {"concert-hall", "concerthall"},
        {"CONCERT_HALL", "concerthall"},
        {"Concert\u00A0Hall!", "concerthall"},       // no-break space, punctuation
        {"Salle \u00C9t\u00C9 2", "salle\u00E9t\u00E92"},  // accented capitals lower too
        {"\u0130stanbul", "i\u0307stanbul"},         // a capital that lowers to two characters
        {"\u0394\u2013\u00B2", "\u03B4\u00B2"},      // en dash dropped, superscript digit kept
        {"", ""},
        {"\xff\xfe ok", "ok"},                       // bytes that are not UTF-8 are dropped
    };
    // Invalid bytes are dropped here, while upper() and lower() turn them into U+FFFD.
    for (const auto& [text, want] : cases) EXPECT_EQ(plain(text), want) << text;
}

// The mappings can change the length: ß upper-cases to SS and İ lowers to i plus a combining dot.
// Code points beyond 16 bits pass through unchanged.
TEST(Casing, FullUnicodeMappings) {
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"key click", "KEY CLICK", "key click"},
        {"\u00E9bauche", "\u00C9BAUCHE", "\u00E9bauche"},
        {"stra\u00DFe", "STRASSE", "stra\u00DFe"},          // one letter upper-cases to two
        {"\u0130", "\u0130", "i\u0307"},                    // and one lowers to two
        {"\u1F80", "\u1F08\u0399", "\u1F80"},              // a Greek letter with its iota, two in upper case
        {"\U0001D400x", "\U0001D400X", "\U0001D400x"},      // beyond 16 bits, unchanged
        {"", "", ""},
        {"a\xff" "b", "A\uFFFDB", "a\uFFFDb"},                // a byte that is not UTF-8
    };
    for (const auto& [text, want_upper, want_lower] : cases) {
        EXPECT_EQ(upper(text), want_upper) << text;
        EXPECT_EQ(lower(text), want_lower) << text;
    }
}

TEST(SpaceList, FindsByPlainName) {
    const std::pair<const char*, const char*> cases[] = {
        {"scoring stage", "Scoring Stage"}, {"scoring-stage", "Scoring Stage"},
        {"SCORINGSTAGE", "Scoring Stage"},  {"Concert\u00A0Hall", "Concert Hall"},
        {"pop plate", "Pop Plate"},         {"Scoring Stages", nullptr},
        {"", nullptr},                      {"Off", nullptr},
    };
    // Matching is on the whole plain name: "Scoring Stages" and "" find nothing. "Off" is a reverb
    // type but not a choice, so it finds nothing either.
    for (const auto& [typed, want] : cases) {
        const Choice* found = SPACE.find(typed);
        if (want == nullptr) {
            EXPECT_EQ(found, nullptr) << typed;
        } else {
            ASSERT_NE(found, nullptr) << typed;
            EXPECT_EQ(found->name, want);
        }
    }
}

TEST(SpaceList, HasTwelveRoomsOnTheReverbPanel) {
    EXPECT_EQ(SPACE.name, "Space");
    ASSERT_EQ(SPACE.panels.size(), 1u);
    EXPECT_EQ(SPACE.panels[0], "Reverb & output");
    ASSERT_EQ(SPACE.choices.size(), 12u);
    EXPECT_EQ(SPACE.choices.front().name, "Dry");
    EXPECT_EQ(SPACE.choices[2].description,
              "heard from where the player sits, in a small room: forward and wide");
    EXPECT_EQ(SPACE.choices.back().name, "Cavern");
    // Every choice's values can be worked out (the list is consistent).
    for (const Choice& c : SPACE.choices) EXPECT_EQ(SPACE.values(c).size(), 7u) << c.name;
}

TEST(SpaceList, ValuesComeFromTheReverbTypeThenOwnSettingsThenLevel) {
    const auto values = SPACE.values(*SPACE.find("Cavern"));
    // The level comes first, then the reverb knobs in the reverb type's value order. Cavern's
    // character 28 is its room type.
    const std::array<Setting, 7> want = {{{"space_level", -4.5},
                                          {"reverb_amount", 0.5},
                                          {"reverb_decay", 7.0},
                                          {"reverb_size", 1.0},
                                          {"reverb_predelay", 50.0},
                                          {"reverb_brightness", 0.3},
                                          {"reverb_character", 28.0}}};
    ASSERT_EQ(values.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(values[i].knob, want[i].knob);
        EXPECT_EQ(values[i].value, want[i].value) << want[i].knob;
    }
    // "Dry" names no type: the reverb knobs keep their defaults, the reverb is off.
    const auto dry = SPACE.values(*SPACE.find("Dry"));
    // Dry keeps the Off row's values: amount 0, decay 1.6, character 15.
    EXPECT_EQ(dry[1].value, 0.0);
    EXPECT_EQ(dry[2].value, 1.6);
    EXPECT_EQ(dry[6].value, 15.0);
}

TEST(SpaceList, ApplyReplacesTheRoomAndLeavesOtherKnobs) {
    params::Params p;
    ASSERT_TRUE(p.set("gain", 3.0));
    ASSERT_TRUE(p.set("reverb_predelay", 70.0));
    SPACE.apply(*SPACE.find("Cavern"), p);
    EXPECT_EQ(p.get("reverb_amount"), 0.5);
    EXPECT_EQ(p.get("space_level"), -4.5);
    EXPECT_EQ(p.get("reverb_character"), 28.0);
    EXPECT_EQ(p.get("gain"), 3.0);
    SPACE.apply(*SPACE.find("Dry"), p);
    // apply writes all seven knobs, so a knob the user changed (predelay 70) is reset. Knobs
    // outside the selector, like gain, keep their values.
    EXPECT_EQ(p.get("reverb_predelay"), 12.0);  // back to its default
    EXPECT_EQ(p.get("reverb_amount"), 0.0);
    EXPECT_EQ(p.get("gain"), 3.0);
}

TEST(SpaceList, RecognisesTheCurrentChoice) {
    params::Params p;
    SPACE.apply(*SPACE.find("Dry"), p);
    // With the amount at 0, the other reverb knobs are not compared, so Dry still matches.
    ASSERT_TRUE(p.set("reverb_decay", 5.0));  // the reverb is off: its settings do not matter
    ASSERT_NE(SPACE.current(p), nullptr);
    EXPECT_EQ(SPACE.current(p)->name, "Dry");

    SPACE.apply(*SPACE.find("Concert Hall"), p);
    ASSERT_TRUE(p.set("space_level", 6.0));  // the level is never compared
    ASSERT_NE(SPACE.current(p), nullptr);
    EXPECT_EQ(SPACE.current(p)->name, "Concert Hall");
    // A change of 0.01 in one reverb knob is enough to stop Concert Hall from matching.
    ASSERT_TRUE(p.set("reverb_size", p.get("reverb_size") - 0.01));
    EXPECT_EQ(SPACE.current(p), nullptr);

    params::Params close;
    SPACE.apply(*SPACE.find("Close"), close);
    // A difference of 5e-10 is inside the 1e-9 tolerance, so Close still matches.
    ASSERT_TRUE(close.set("reverb_size", close.get("reverb_size") + 5e-10));  // within 1e-9
    ASSERT_NE(SPACE.current(close), nullptr);
    EXPECT_EQ(SPACE.current(close)->name, "Close");
}

// Broken lists stop the program with a sentence that names the fault.
TEST(SelectorDeathTest, BrokenListsStop) {
    static constexpr std::array<std::string_view, 2> knobs = {"space_level", "reverb_amount"};
    static constexpr std::array<std::string_view, 2> bad_knobs = {"space_level", "roomy"};
    static constexpr std::array<Setting, 1> too_loud = {{{"reverb_amount", 7.0}}};
    // A Choice lists its name, description, own settings, optional reverb type name and level.
    static const std::array<Choice, 1> no_type = {{{"Odd", "", {}, "Ballroom", 0.0}}};
    static const std::array<Choice, 1> plain_choice = {{{"Plain", "", {}, std::nullopt, 0.0}}};
    static const std::array<Choice, 1> loud = {{{"Loud", "", too_loud, std::nullopt, 0.0}}};
    static const std::array<Choice, 1> hall = {{{"Hall", "", {}, "Concert Hall", 0.0}}};
    // The Selector takes a name, panels, level knob, knob list and choices. Each selector here
    // breaks one rule: an unknown knob, a missing type, a type knob missing from the list, or a
    // setting Params refuses.
    const Selector unknown{"L", {}, "space_level", bad_knobs, plain_choice};
    EXPECT_DEATH(unknown.values(plain_choice[0]), "unknown param roomy");
    const Selector missing{"L", {}, "space_level", knobs, no_type};
    EXPECT_DEATH(missing.values(no_type[0]), "Odd: no reverb type Ballroom");
    const Selector narrow{"L", {}, "space_level", knobs, hall};
    EXPECT_DEATH(narrow.values(hall[0]), "Hall: reverb_decay is not a knob of L");
    const Selector refused{"L", {}, "space_level", knobs, loud};
    params::Params p;
    // Only the prefix is matched, because the message text after the choice's name comes from the
    // refused setting.
    EXPECT_DEATH(refused.apply(loud[0], p), "Loud: ");
}

}  // namespace
}  // namespace tarnvik_core::selections
