/*
 * Checks the knob hints: every knob on every panel in knob_display::PANELS has a hint of bounded
 * length that does not repeat its label, some names have no hint at all, and read_hints turns a
 * JSON object of strings into a HintMap. Parsing keeps the later of two equal keys, drops keys
 * starting with an underscore and values that are not strings, and yields nothing at all for
 * malformed text.
 */
#include "tarnvik/live/gui/hints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"

namespace tarnvik::live::gui {
namespace {

TEST(Hints, EveryKnobOfEveryPanelHasAHintOfAPlayersLength) {
    std::size_t count = 0;
    for (const knob_display::Panel& panel : knob_display::PANELS) {
        for (std::string_view name : panel.names) {
            const std::string_view hint = hint_of(name);
            // Length is counted in UTF-8 characters, not bytes, so hints with non-ASCII letters
            // are measured as a player reads them.
            const std::size_t characters = base::utf8_characters(hint);
            EXPECT_GE(characters, 24u) << name;
            EXPECT_LE(characters, 224u) << name;
            ++count;
        }
    }
    // The total fixes the number of knobs across all panels, so adding or removing a knob anywhere
    // fails here until the count is updated.
    EXPECT_EQ(count, 177u);
    EXPECT_EQ(hint_of("gain"), "The output level, in dB.");
    EXPECT_EQ(hint_of("organ_8"), "Organ drawbar 8 foot: the note itself.");
}

// The hint line already begins "{label}: ", so a hint that began "{label}:"
// would say it twice ("Chiff: Chiff: …"). A hint may still spell a short label
// out ("Ring mod: Ring modulation: …").
TEST(Hints, NoHintBeginsWithItsKnobsLabel) {
    // Lowers ASCII letters only. Both hint and label are lowered, so a difference in case cannot
    // hide a repeated label.
    const auto lowered = [](std::string_view text) {
        std::string low(text);
        for (char& c : low)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return low;
    };
    for (const knob_display::Panel& panel : knob_display::PANELS) {
        for (std::string_view name : panel.names) {
            const std::string label = knob_display::label(name);
            ASSERT_FALSE(label.empty()) << name;
            EXPECT_FALSE(lowered(hint_of(name)).starts_with(lowered(label) + ':')) << name << ": " << hint_of(name);
        }
    }
}

TEST(Hints, TheTablesNotesAndTheKnobsOtherControlsSetHaveNone) {
    // "Gain" has none while "gain" does, so lookup is case sensitive; the empty name has none
    // either.
    for (std::string_view name : {"_about", "space_level", "reverb_character", "dynamics", "engine", "", "Gain"})
        EXPECT_TRUE(hint_of(name).empty()) << name;
}

TEST(Hints, ReadingKeepsStringsOfPlainKeysTheLaterOfTwoAndNothingOfABrokenText) {
    // The underscore key, the number and the null are all dropped, the second "gain" wins, and
    // CRLF line ends and trailing whitespace are accepted, leaving two entries.
    const HintMap hints = read_hints(
        "{\"gain\": \"first\", \"_note\": \"not shown\", \"drive\": 3, \"leakage\": null,\r\n"
        " \"gain\": \"second\", \"perc\": \"percussion\"}\r\n \t");
    EXPECT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints.at("gain"), "second");
    EXPECT_EQ(hints.at("perc"), "percussion");
    // A trailing comma, text after the object, an unclosed object, an array at the top and empty
    // input each give an empty map, not a partial one.
    for (const char* broken : {"{\"gain\": \"a\",}", "{\"gain\": \"a\"} x", "{\"gain\": \"a\"", "[\"gain\"]", ""})
        EXPECT_TRUE(read_hints(broken).empty()) << broken;
}

}  // namespace
}  // namespace tarnvik::live::gui
