/*
 * Checks the small value types of tarnvik_core::midi. Art::from_name maps a fixed set of lowercase
 * words onto three articulations, and EventKind numbers its eleven alternatives in a fixed order.
 * EventKind also holds one alternative's fields, answers is, get_if and visit, and compares equal
 * only for the same alternative with the same values.
 */
#include "tarnvik_core/midi.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tarnvik_core::midi {
namespace {

TEST(MidiArt, FromNameTakesOnlyTheExactWords) {
    struct Case {
        std::string_view word;
        std::optional<Art> art;
    };
    // Matching is exact: a change of case, surrounding spaces, extra or trailing characters and
    // the empty word all give no Art. The last word is "bend" followed by a NUL, refused because
    // the whole five-character view is compared.
    const Case cases[] = {
        {"glide", Art::Slide},         {"legato", Art::Slide},        {"slide", Art::Slide},
        {"slide_auto", Art::Slide},    {"hammer_on", Art::Slide},     {"pull_off", Art::Slide},
        {"bend", Art::Bend},           {"bend_auto", Art::Bend},      {"bend_slow", Art::Bend},
        {"vibrato", Art::Vibrato},     {"vibrato_auto", Art::Vibrato},
        {"vibrato_grow", Art::Vibrato}, {"vibrato_wide", Art::Vibrato},
        {"Vibrato", std::nullopt},     {"vibrato ", std::nullopt},    {" slide", std::nullopt},
        {"slides", std::nullopt},      {"bend_", std::nullopt},       {"", std::nullopt},
        {"none", std::nullopt},        {std::string_view("bend\0", 5), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Art::from_name(c.word), c.art) << '"' << c.word << '"';
    }
}

TEST(MidiEventKind, KindsAreNumberedInTheirFixedOrder) {
    const EventKind kinds[] = {
        EventKind::NoteOn{60, 100}, EventKind::NoteOff{60},   EventKind::Sustain(127),
        EventKind::Sostenuto(0),    EventKind::Soft(64),      EventKind::Level{-6.0f},
        EventKind::Bend{-8192},     EventKind::Control{1, 2}, EventKind::Tempo{120.0f},
        EventKind::NoteArt{60, 90, Art::Bend},                EventKind::NoteBend{60, -1200},
    };
    // number() must equal the position in this array, from 0 through 10.
    for (std::uint8_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(kinds[i].number(), i);
}

TEST(MidiEventKind, KeepsItsFieldsAndComparesByKindAndValue) {
    const EventKind art = EventKind::NoteArt{64, 127, std::nullopt};
    ASSERT_TRUE(art.is<EventKind::NoteArt>());
    EXPECT_EQ(art.get_if<EventKind::NoteArt>()->art, std::nullopt);
    EXPECT_EQ(art.get_if<EventKind::NoteOn>(), nullptr);

    // The same byte values in different kinds are different events.
    EXPECT_NE(EventKind(EventKind::Sustain(64)), EventKind(EventKind::Sostenuto(64)));
    EXPECT_NE(EventKind(EventKind::NoteOn{60, 0}), EventKind(EventKind::NoteOff{60}));
    EXPECT_EQ(EventKind(EventKind::Bend{8191}), EventKind(EventKind::Bend{8191}));

    // visit calls the lambda with the held alternative; NoteBend has a key field, so the constexpr
    // branch returns 21.
    const int key = EventKind(EventKind::NoteBend{21, 50}).visit([](const auto& k) -> int {
        if constexpr (requires { k.key; }) return k.key;
        return -1;
    });
    EXPECT_EQ(key, 21);
}

}  // namespace
}  // namespace tarnvik_core::midi
