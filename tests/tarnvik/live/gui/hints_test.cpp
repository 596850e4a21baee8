#include "tarnvik/live/gui/hints.hpp"

#include <gtest/gtest.h>

#include "tarnvik/base/utf8.hpp"
#include "tarnvik/knob_display/panels.hpp"

namespace tarnvik::live::gui {
namespace {

TEST(Hints, EveryKnobOfEveryPanelHasAHintOfAPlayersLength) {
    std::size_t count = 0;
    for (const knob_display::Panel& panel : knob_display::PANELS) {
        for (std::string_view name : panel.names) {
            const std::string_view hint = hint_of(name);
            const std::size_t characters = base::utf8_characters(hint);
            EXPECT_GE(characters, 24u) << name;
            EXPECT_LE(characters, 224u) << name;
            ++count;
        }
    }
    EXPECT_EQ(count, 177u);
    EXPECT_EQ(hint_of("gain"), "The output level, in dB.");
    EXPECT_EQ(hint_of("organ_8"), "Organ drawbar 8 foot: the note itself.");
}

TEST(Hints, TheTablesNotesAndTheKnobsOtherControlsSetHaveNone) {
    for (std::string_view name : {"_about", "space_level", "reverb_character", "dynamics", "engine", "", "Gain"})
        EXPECT_TRUE(hint_of(name).empty()) << name;
}

TEST(Hints, ReadingKeepsStringsOfPlainKeysTheLaterOfTwoAndNothingOfABrokenText) {
    const HintMap hints = read_hints(
        "{\"gain\": \"first\", \"_note\": \"not shown\", \"drive\": 3, \"leakage\": null,\r\n"
        " \"gain\": \"second\", \"perc\": \"percussion\"}\r\n \t");
    EXPECT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints.at("gain"), "second");
    EXPECT_EQ(hints.at("perc"), "percussion");
    for (const char* broken : {"{\"gain\": \"a\",}", "{\"gain\": \"a\"} x", "{\"gain\": \"a\"", "[\"gain\"]", ""})
        EXPECT_TRUE(read_hints(broken).empty()) << broken;
}

}  // namespace
}  // namespace tarnvik::live::gui
