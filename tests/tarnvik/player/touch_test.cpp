/*
 * Checks velocity curves and the table built from them. A Touch maps a played velocity through its
 * shape, amount and eight points onto its softest-to-loudest range, writes and reads itself as one
 * line of text, and fills a 128-entry TouchTable. The table's note_on shapes a note by the road it
 * came on and packs the last shaped note into one number, and shape_render applies the same rule
 * to an offline song.
 */
#include "tarnvik/player/touch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cmath>
#include <limits>

namespace tarnvik::touch {
namespace {

// Fields not given keep Touch's defaults, such as the eight points and the all flag.
Touch shaped(Shape shape, double amount = 0.5, std::uint8_t softest = 1, std::uint8_t loudest = 127) {
    Touch t;
    t.shape = shape;
    t.amount = amount;
    t.softest = softest;
    t.loudest = loudest;
    return t;
}

TEST(TouchCurve, VelocitiesOfTheShapes) {
    struct Case {
        const char* what;
        Touch curve;
        std::uint8_t played;
        std::uint8_t sent;
    };
    Touch custom_full = shaped(Shape::Custom, 0.5, 20, 120);
    custom_full.points.fill(1.0);
    // The expected values trace as softest + (loudest − softest) · curve((v − 1)/126), rounded:
    // light at amount 1 sends 1 + 126 · 0.5^0.25 ≈ 106.95, so 107 for velocity 64; custom's first
    // knot is at x = 1/8, and velocity 17 gives x = 16/126, just past it, so 20 + 100 · 1 = 120.
    const Case cases[] = {
        {"fixed sends loudest", shaped(Shape::Fixed, 0.5, 1, 100), 1, 100},
        {"fixed sends loudest, hard", shaped(Shape::Fixed, 0.5, 1, 100), 127, 100},
        {"inverted: softest touch is loudest", shaped(Shape::Linear, 0.5, 127, 1), 1, 127},
        {"inverted: hardest touch is softest", shaped(Shape::Linear, 0.5, 127, 1), 127, 1},
        {"light at 1 is x^0.25", shaped(Shape::Light, 1.0), 64, 107},
        {"heavy at 1 is x^4", shaped(Shape::Heavy, 1.0), 64, 9},  // round(1 + 126 · 0.5^4) = 8.875
        {"custom starts at (0, 0)", custom_full, 1, 20},
        {"custom reaches its knots", custom_full, 17, 120},
        {"velocity above 127 counts as 127", shaped(Shape::Linear, 0.5, 1, 100), 200, 100},
        {"velocity 0 stays a note-off", shaped(Shape::Fixed), 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.curve.out(c.played), c.sent) << c.what;
}

TEST(TouchCurve, LinearAndZeroAmountsAreTheIdentity) {
    // Touch{} is among these; its text, checked below, shows it as linear.
    for (const Touch& t : {shaped(Shape::Linear), shaped(Shape::Light, 0.0), shaped(Shape::Heavy, 0.0), Touch{}}) {
        for (int v = 1; v <= 127; ++v) ASSERT_EQ(t.out(static_cast<std::uint8_t>(v)), v) << t.text();
    }
}

TEST(TouchCurve, CustomFollowsStraightLinesAndAsDrawnSamplesTheKnots) {
    Touch t = shaped(Shape::Custom);
    // Point i is the curve's height at x = (i + 1)/8, joined by straight lines from (0, 0).
    t.points = {0.5, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(t.curve(0.0), 0.0);
    EXPECT_DOUBLE_EQ(t.curve(1.0 / 16), 0.25);  // halfway up the first line
    EXPECT_DOUBLE_EQ(t.curve(2.5 / 8), 0.25);   // halfway down from 0.5 to 0
    EXPECT_DOUBLE_EQ(t.curve(3.0 / 8), 0.0);
    EXPECT_DOUBLE_EQ(t.curve(7.0), 1.0);        // clamped x
    EXPECT_EQ(t.as_drawn(), t.points);
    const Touch light = shaped(Shape::Light, 1.0);
    // as_drawn samples a shaped curve at the knots: index 3 is x = 4/8, and light at amount 1 is
    // x^0.25 there.
    EXPECT_DOUBLE_EQ(light.as_drawn()[3], std::pow(0.5, 0.25));
}

TEST(TouchCurve, ValuesThatAreNotNumbersGiveVelocitiesStill) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Touch light = shaped(Shape::Light, nan);
    Touch custom = shaped(Shape::Custom);
    custom.points.fill(nan);
    for (const Touch& t : {light, custom}) {
        // A NaN input gives 0, and NaN amounts or points still keep every sent velocity within
        // 1..127.
        EXPECT_EQ(t.curve(nan), 0.0);
        for (int v = 1; v <= 127; ++v) {
            const std::uint8_t sent = t.out(static_cast<std::uint8_t>(v));
            ASSERT_GE(sent, 1);
            ASSERT_LE(sent, 127);
        }
    }
}

TEST(TouchText, DefaultTextAndRoundTrip) {
    // Amount is written with three decimals, the points with four, and all only when it is set.
    EXPECT_EQ(Touch{}.text(), "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
    Touch t = shaped(Shape::Custom, 0.12345, 30, 5);
    t.points = {0.11111, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.99999};
    t.all = true;
    // Softest 30 above loudest 5 is kept as written; 0.12345 and 0.99999 round to 0.123 and
    // 1.0000, so the read-back holds the rounded values and writes the same text.
    EXPECT_EQ(t.text(), "custom 0.123 30 5 0.1111 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 1.0000 all");
    const std::optional<Touch> back = Touch::from_text(t.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shape, Shape::Custom);
    EXPECT_EQ(back->softest, 30);
    EXPECT_EQ(back->loudest, 5);
    EXPECT_TRUE(back->all);
    EXPECT_DOUBLE_EQ(back->amount, 0.123);
    EXPECT_DOUBLE_EQ(back->points[0], 0.1111);
    EXPECT_DOUBLE_EQ(back->points[7], 1.0);
    EXPECT_EQ(back->text(), t.text());
}

TEST(TouchText, Reading) {
    const std::string points = " 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8";
    auto read = [](const std::string& text) { return Touch::from_text(text); };

    const auto capitals = read("HEAVY 0.25 +10 100" + points);
    ASSERT_TRUE(capitals);
    EXPECT_EQ(capitals->shape, Shape::Heavy);
    EXPECT_EQ(capitals->softest, 10);
    EXPECT_FALSE(capitals->all);
    // The shape word is read in any case, but the trailing all only in lower case, and words after
    // it are ignored.
    EXPECT_FALSE(read("light 0.5 1 127" + points + " ALL")->all);
    EXPECT_TRUE(read("light 0.5 1 127" + points + " all extra words")->all);
    // Tabs, extra spaces, a trailing newline and exponent notation are accepted.
    EXPECT_TRUE(read("  light\t5e-1  1 127" + points + "\n"));

    // A negative amount is clamped to 0 and a point above 1 to 1, while out-of-range velocities
    // below are refused.
    const auto clamped = read("custom -3 1 127 1.7 0.2 0.3 0.4 0.5 0.6 0.7 0.8");
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->amount, 0.0);
    EXPECT_EQ(clamped->points[0], 1.0);

    const char* refused[] = {
        "linear 0.5 0 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",    // softest 0
        "linear 0.5 1 128 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",    // loudest above 127
        "linear 0.5 1 256 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",    // not a byte
        "linear inf 1 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",    // amount not finite
        "linear 0.5 1 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7",        // eleven numbers
        "linear 0.5 1 127 0.1 0.2 nan 0.4 0.5 0.6 0.7 0.8",    // a point not finite
        "linear 0.5 1 127 0.1 0.2 0.3 -inf 0.5 0.6 0.7 0.8",
        "linear 0.5 -1 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",   // signed
        "linear 0.5 0x10 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",
        "curved 0.5 1 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8",    // no such shape
        "",
    };
    for (const char* text : refused) EXPECT_FALSE(read(text)) << text;
}

TEST(TouchShapes, NamesAreExact) {
    // Unlike the shape word in text, names must match exactly, capital and all, with no spaces.
    EXPECT_EQ(shape_named("Heavy"), Shape::Heavy);
    EXPECT_EQ(shape_named("Custom"), Shape::Custom);
    EXPECT_FALSE(shape_named("heavy"));
    EXPECT_FALSE(shape_named("Heavy "));
}

TEST(TouchTable, StartsAsIdentityAndFillsAllButEntryZero) {
    TouchTable table;
    // Before any fill every entry maps a velocity to itself, entry 0 included.
    for (int v = 0; v < 128; ++v) ASSERT_EQ(table.at(static_cast<std::uint8_t>(v)), v);
    EXPECT_FALSE(table.all());
    Touch fixed = shaped(Shape::Fixed, 0.5, 1, 90);
    fixed.all = true;
    table.fill(fixed);
    EXPECT_EQ(table.at(0), 0);
    EXPECT_EQ(table.at(1), 90);
    EXPECT_EQ(table.at(127), 90);
    EXPECT_TRUE(table.all());
    // Filling counts as no note, so last stays 0.
    EXPECT_EQ(table.last(), 0u);
}

TEST(TouchTable, ShapingNotesTheLastNoteAndCountsWrapping) {
    TouchTable table;
    table.fill(shaped(Shape::Fixed, 0.5, 1, 90));
    EXPECT_EQ(table.note_on(Road::Keyboard, 40), 90);
    // last packs the sent velocity in bits 0–7, the played one in bits 8–15 and a count of shaped
    // notes from bit 16.
    EXPECT_EQ(table.last(), 90u | (40u << 8) | (1u << 16));
    for (int i = 0; i < 65535; ++i) table.note_on(Road::Keyboard, 50);
    // The count wraps at 16 bits: 1 + 65535 = 65536 leaves 0.
    EXPECT_EQ(table.last(), 90u | (50u << 8));  // the count wrapped to 0
}

// The curve is the MIDI keyboard's: its notes and the host's are shaped with
// "All notes" off too; every other road only with it on; velocity 0 never.
TEST(TouchTable, EachRoadShapesByItsRule) {
    struct Case {
        Road road;
        bool all_notes;
        std::uint8_t played;
        std::uint8_t sent;  // the curve sends 64 for every velocity
    };
    const std::vector<Case> cases{
        {Road::Keyboard, false, 100, 64},   {Road::Keyboard, true, 100, 64},   {Road::Keyboard, true, 0, 0},
        {Road::Keyboard, false, 0, 0},      {Road::Host, false, 100, 64},      {Road::Host, true, 100, 64},
        {Road::Host, false, 0, 0},          {Road::Host, true, 0, 0},          {Road::ScreenKeys, false, 100, 100},
        {Road::ScreenKeys, true, 100, 64},  {Road::ScreenKeys, true, 0, 0},    {Road::Osc, false, 100, 100},
        {Road::Osc, true, 100, 64},         {Road::Osc, true, 0, 0},           {Road::File, false, 100, 100},
        {Road::File, true, 100, 64},        {Road::File, true, 0, 0},          {Road::MidiOut, false, 100, 100},
        {Road::MidiOut, true, 100, 64},     {Road::MidiOut, true, 0, 0},       {Road::Render, false, 100, 100},
        {Road::Render, true, 100, 64},      {Road::Render, true, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string what = fmt::format("road {} all notes {} velocity {}", static_cast<int>(c.road), c.all_notes, c.played);
        // Fixed at 64 makes each shaped note visible, as 64 differs from the played 100.
        Touch curve = shaped(Shape::Fixed, 0.5, 1, 64);
        curve.all = c.all_notes;
        TouchTable table;
        table.fill(curve);
        // Velocity 0 sends 0 and so leaves last at 0 as well.
        EXPECT_EQ(table.note_on(c.road, c.played), c.sent) << what;
        // A shaped note is noted with both velocities; an unshaped one leaves `last`.
        EXPECT_EQ(table.last(), c.sent == c.played ? 0u : (1u << 16) | (std::uint32_t{c.played} << 8) | c.sent) << what;
        if (c.road != Road::Render) continue;
        // Offline renders shape by the curve itself, with the same rule.
        std::vector<tarnvik_core::midi::Event> song{{tarnvik_core::midi::EventKind::NoteOn{60, c.played}, 0.0, 0}};
        shape_render(curve, song);
        EXPECT_EQ(song[0].kind, (tarnvik_core::midi::EventKind::NoteOn{60, c.sent})) << what;
    }
}

// MIDI bytes count by their low seven bits: a data byte of 0x80 is not velocity 0.
TEST(TouchTable, ADataByteCountsByItsLowSevenBits) {
    TouchTable table;
    table.fill(shaped(Shape::Linear, 0.5, 127, 1));  // turned over: velocity v sends 128 − v
    // 0x80 | 100 is 228; its low seven bits are 100, and the turned-over curve sends 128 − 100 =
    // 28.
    EXPECT_EQ(table.note_on(Road::Keyboard, 0x80 | 100), 28);
    EXPECT_EQ(table.last(), (1u << 16) | (100u << 8) | 28u);
}

}  // namespace
}  // namespace tarnvik::touch
