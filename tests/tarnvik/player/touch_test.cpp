#include "tarnvik/player/touch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnvik::touch {
namespace {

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
    for (const Touch& t : {shaped(Shape::Linear), shaped(Shape::Light, 0.0), shaped(Shape::Heavy, 0.0), Touch{}}) {
        for (int v = 1; v <= 127; ++v) ASSERT_EQ(t.out(static_cast<std::uint8_t>(v)), v) << t.text();
    }
}

TEST(TouchCurve, CustomFollowsStraightLinesAndAsDrawnSamplesTheKnots) {
    Touch t = shaped(Shape::Custom);
    t.points = {0.5, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(t.curve(0.0), 0.0);
    EXPECT_DOUBLE_EQ(t.curve(1.0 / 16), 0.25);  // halfway up the first line
    EXPECT_DOUBLE_EQ(t.curve(2.5 / 8), 0.25);   // halfway down from 0.5 to 0
    EXPECT_DOUBLE_EQ(t.curve(3.0 / 8), 0.0);
    EXPECT_DOUBLE_EQ(t.curve(7.0), 1.0);        // clamped x
    EXPECT_EQ(t.as_drawn(), t.points);
    const Touch light = shaped(Shape::Light, 1.0);
    EXPECT_DOUBLE_EQ(light.as_drawn()[3], std::pow(0.5, 0.25));
}

TEST(TouchCurve, ValuesThatAreNotNumbersGiveVelocitiesStill) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Touch light = shaped(Shape::Light, nan);
    Touch custom = shaped(Shape::Custom);
    custom.points.fill(nan);
    for (const Touch& t : {light, custom}) {
        EXPECT_EQ(t.curve(nan), 0.0);
        for (int v = 1; v <= 127; ++v) {
            const std::uint8_t sent = t.out(static_cast<std::uint8_t>(v));
            ASSERT_GE(sent, 1);
            ASSERT_LE(sent, 127);
        }
    }
}

TEST(TouchText, DefaultTextAndRoundTrip) {
    EXPECT_EQ(Touch{}.text(), "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
    Touch t = shaped(Shape::Custom, 0.12345, 30, 5);
    t.points = {0.11111, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.99999};
    t.all = true;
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
    EXPECT_FALSE(read("light 0.5 1 127" + points + " ALL")->all);
    EXPECT_TRUE(read("light 0.5 1 127" + points + " all extra words")->all);
    EXPECT_TRUE(read("  light\t5e-1  1 127" + points + "\n"));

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
    EXPECT_EQ(shape_named("Heavy"), Shape::Heavy);
    EXPECT_EQ(shape_named("Custom"), Shape::Custom);
    EXPECT_FALSE(shape_named("heavy"));
    EXPECT_FALSE(shape_named("Heavy "));
}

TEST(TouchTable, StartsAsIdentityAndFillsAllButEntryZero) {
    TouchTable table;
    for (int v = 0; v < 128; ++v) ASSERT_EQ(table.at(static_cast<std::uint8_t>(v)), v);
    EXPECT_FALSE(table.all());
    Touch fixed = shaped(Shape::Fixed, 0.5, 1, 90);
    fixed.all = true;
    table.fill(fixed);
    EXPECT_EQ(table.at(0), 0);
    EXPECT_EQ(table.at(1), 90);
    EXPECT_EQ(table.at(127), 90);
    EXPECT_TRUE(table.all());
    EXPECT_EQ(table.last(), 0u);
}

TEST(TouchTable, ShapingNotesTheLastNoteAndCountsWrapping) {
    TouchTable table;
    table.fill(shaped(Shape::Fixed, 0.5, 1, 90));
    EXPECT_EQ(table.shape(40), 90);
    EXPECT_EQ(table.last(), 90u | (40u << 8) | (1u << 16));
    for (int i = 0; i < 65535; ++i) table.shape(50);
    EXPECT_EQ(table.last(), 90u | (50u << 8));  // the count wrapped to 0
}

}  // namespace
}  // namespace tarnvik::touch
