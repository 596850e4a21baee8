/*
 * Checks the knob label rule against fixed cases, and checks the knob panels: each title must be
 * unique, each panel may hold at most 19 names, and each name must be a known parameter. Together
 * the panels cover 177 distinct names and leave the four named parameters on no panel.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik_core/params.hpp"

namespace {

using tarnvik::knob_display::label;

TEST(Label, FixedLabelsAndTheRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"perc", "Perc"},
        {"gain", "Gain"},
        {"key_click", "Key click"},
        {"a__b", "A  b"},
        {"", ""},
        {"eq_1k", "EQ 1 kHz"},
        {"reverb_predelay", "Reverb pre-delay"},
        {"reverb_amount", "Reverb amount"},
        {"organ_513", "Drawbar 5 1/3'"},
        {"upper_223", "Upper 2 2/3'"},
        {"lower_1", "Lower 1'"},
        {"upper_7", "Upper 7"},  // not a footage: by rule
        {"pipe_sw_celeste8", "Voix Céleste 8'"},
        {"lfo_pw", "LFO to pulse w."},
        {"ébauche_x", "Ébauche x"},
        {"ßharp", "SSharp"},  // a capital of two letters
    };
    // Each pair is a parameter name and its expected label. Streaming the name into the failure
    // message shows which case broke.
    for (const auto& [name, expected] : cases) EXPECT_EQ(label(name), expected) << name;
}

TEST(Panels, EveryNameIsAParameterAndOnlyFourStandOutside) {
    std::set<std::string_view> listed;
    std::set<std::string_view> titles;
    for (const auto& panel : tarnvik::knob_display::PANELS) {
        EXPECT_TRUE(titles.insert(panel.title).second) << panel.title;
        EXPECT_LE(panel.names.size(), 19u) << panel.title;
        for (std::string_view name : panel.names) {
            EXPECT_TRUE(tarnvik_core::params::Params::index(name).has_value()) << name;
            listed.insert(name);
        }
    }
    // The set drops duplicates, so 177 counts distinct names even if one name sits on two panels.
    EXPECT_EQ(listed.size(), 177u);
    for (std::string_view outside : {"reverb_character", "space_level", "dynamics", "engine"}) {
        EXPECT_FALSE(listed.contains(outside)) << outside;
        EXPECT_FALSE(tarnvik::knob_display::panel_of(outside).has_value());
    }
    // panel_of answers with the title of the panel that holds the name, compared here as text.
    EXPECT_EQ(tarnvik::knob_display::panel_of("gain"), "Reverb & output");
    EXPECT_EQ(tarnvik::knob_display::panel_of("pipe_swell"), "Swell box");
}

}  // namespace
