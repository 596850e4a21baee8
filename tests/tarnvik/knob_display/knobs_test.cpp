// The knob display's functions over a sound: the knobs shown, the value texts,
// the slider travel, the steps and the reverb type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tarnvik/knob_display/label.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/knob_display/reverb_type.hpp"
#include "tarnvik/knob_display/values.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/reverb/types.hpp"

namespace tarnvik::knob_display {
namespace {

using tarnvik_core::params::Params;
using tarnvik_core::params::ParamSpec;

Params sound_with(std::initializer_list<std::pair<std::string_view, double>> values) {
    Params sound;
    for (const auto& [name, value] : values) EXPECT_TRUE(sound.set(name, value).has_value()) << name;
    return sound;
}

TEST(FmtKnob, WordsTimesAndDecimalsByRange) {
    struct Case {
        std::string_view name;
        double value;
        std::string_view text;
    };
    const Case cases[] = {
        {"gain", -3, "-3.00"},            // range 64: one decimal at least, a small value shows two
        {"gain", 12, "12.0"},
        {"gain", 5.4, "5.40"},
        {"osc2_detune", 7, "7.00"},       // range 200: no decimals asked for
        {"osc2_detune", 25, "25"},
        {"osc2_detune", -100, "-100"},
        {"upper_16", 8, "8.00"},
        {"delay_feedback", 0.35, "0.350"},  // range 0.9: three decimals
        {"polyphony", 16, "16.0"},
        {"polyphony", 8, "8.00"},
        {"reverb_amount", 0.25, "0.25"},
        {"gain", 0.125, "0.12"},          // an exact tie rounds to even
        {"vibrato", 9, "C3"},             // past the last word: the last word
        {"vibrato", 4, "C1"},
        {"lfo_sync", -2, "Free"},         // below zero: the first word
        {"delay_sync", 6, "1/4 dotted"},
        {"fm_algorithm", 0, "1"},
        {"engine", 2, "Pipe organ"},
        {"perc_third", 0.4, "2nd"},
        {"perc_third", 0.5, "3rd"},       // halves round away from zero
        {"manuals", 7, "By channel"},
        {"speaker", 1, "On"},
        {"pipe_gt_mixture", 1, "On"},     // a stop is a switch
        {"pipe_gt_mixture", 0.2, "Off"},
        {"pipe_tremulant", 1, "On"},
        {"pipe_swell", 1, "1.00"},        // a level over 0..1, not a switch
        {"pipe_auto_pedal", 2, "Under middle C"},
        {"lfo_delay", 0, "0 ms"},
        {"amp_attack", 0.003, "3 ms"},
        {"amp_attack", 0.0125, "12.5 ms"},
        {"amp_release", 1, "1.00 s"},
        {"amp_decay", 1.5, "1.50 s"},
        {"delay_ms", 375, "375 ms"},
        {"delay_ms", 37.5, "37.5 ms"},
        {"filter_cutoff", 999.5, "999.5"},
        {"filter_cutoff", 1000, "1.0k"},
        {"filter_cutoff", 2000, "2.0k"},
        {"filter_cutoff", 500, "500"},
    };
    for (const auto& [name, value, text] : cases)
        EXPECT_EQ(fmt_knob(value, known_row(name)), text) << name << " " << value;
}

TEST(Visible, KnobCountsByEngineAndView) {
    struct Case {
        double engine;
        double osc1_wave;
        std::uint8_t view;
        std::size_t count;
    };
    const Case cases[] = {
        {1, 0, 2, 23}, {1, 0, 3, 51}, {2, 0, 2, 18}, {2, 0, 3, 50},
        {0, 0, 2, 27}, {0, 0, 3, 85}, {0, 5, 3, 91}, {0, 4.6, 3, 91},  // 4.6 plays FM
        {1, 0, 1, 0},  {1, 0, 0, 0},  {1, 0, 4, 51}, {2, 5, 3, 50},    // FM concerns the synthesizer only
    };
    for (const auto& [engine, wave, view, count] : cases) {
        const auto names = visible_knobs(sound_with({{"engine", engine}, {"osc1_wave", wave}}), view);
        EXPECT_EQ(names.size(), count) << engine << " " << wave << " " << int(view);
    }
}

TEST(Visible, FollowsThePanelTableAndTheRoundedEngine) {
    // The tonewheel organ's bottom row: table order, not the order the panels are named in.
    const auto tonewheel = visible_knobs(sound_with({{"engine", 1}}), SLIDERS_MIX);
    ASSERT_EQ(tonewheel.size(), 23u);
    EXPECT_EQ(tonewheel.front(), "reverb_amount");
    EXPECT_EQ(tonewheel[6], "eq_63");
    EXPECT_EQ(tonewheel[14], "drive");
    EXPECT_EQ(tonewheel.back(), "speaker_walls");

    const auto pipe = visible_knobs(sound_with({{"engine", 2}}), SLIDERS_MIX);
    ASSERT_EQ(pipe.size(), 18u);
    EXPECT_EQ(pipe[14], "pipe_wind");
    EXPECT_EQ(pipe.back(), "pipe_swell");

    const auto drawbars = visible_knobs(sound_with({{"osc1_wave", 4.4}}), SLIDERS_ALL);
    EXPECT_NE(std::find(drawbars.begin(), drawbars.end(), "organ_16"), drawbars.end());
    EXPECT_EQ(std::find(drawbars.begin(), drawbars.end(), "op1_ratio"), drawbars.end());

    const std::pair<double, std::uint8_t> engines[] = {{1.4, 1}, {1.5, 2}, {0.6, 1}, {0.4, 0}, {2, 2}};
    for (const auto& [value, engine] : engines) EXPECT_EQ(engine_of(sound_with({{"engine", value}})), engine) << value;
    Params beyond;
    beyond.values[*Params::index("engine")] = 3;  // past the table's range, as a hand-edited file could hold
    EXPECT_EQ(engine_of(beyond), 3);
    EXPECT_EQ(visible_knobs(beyond, SLIDERS_MIX).size(), 27u);  // the synthesizer's
}

TEST(SliderTravel, PositionsAndValuesRoundTrip) {
    for (const ParamSpec& row : tarnvik_core::params::SPECS) {
        for (double p : {0.0, 0.25, 0.5, 1.0}) {
            const double value = knob_at(row.name, p);
            EXPECT_GE(value, row.min) << row.name;
            EXPECT_LE(value, row.max) << row.name;
            EXPECT_NEAR(knob_frac(row.name, value), p, 1e-9) << row.name << " at " << p;
        }
        EXPECT_EQ(knob_frac(row.name, row.min - 1), 0.0) << row.name;
        EXPECT_EQ(knob_frac(row.name, row.max + 1), 1.0) << row.name;
    }
}

TEST(SliderTravel, LogarithmicFromATinyFloor) {
    EXPECT_EQ(knob_at("lfo_delay", 0.0), 0.0);
    EXPECT_NEAR(knob_at("lfo_delay", 0.5), std::sqrt(0.001 * 5.0), 1e-12);
    EXPECT_EQ(knob_frac("lfo_delay", 0.0), 0.0);
    EXPECT_EQ(knob_frac("lfo_delay", 0.001), 0.0);
    EXPECT_EQ(knob_at("lfo_delay", 1.5), 5.0);   // positions are limited to 0..1
    EXPECT_EQ(knob_at("gain", -1.0), -40.0);
    EXPECT_NEAR(knob_at("gain", 0.5), -8.0, 1e-12);  // a linear knob for contrast
    EXPECT_DEATH(knob_at("no_such_knob", 0.5), "known parameter");
}

TEST(Steps, QuantiseAndSnap) {
    const ParamSpec unit{"unit_knob", "", 0.0, 1.0, 0.5};
    const ParamSpec eq{"eq_1k", "", -12.0, 12.0, 0.0};
    struct Case {
        const ParamSpec& row;
        double value;
        bool fine;
        double stored;
    };
    const Case cases[] = {
        {unit, 0.50049, false, 0.5},   // within half a step of the default: the default
        {unit, 0.5012, false, 0.501},  // onto the thousandth
        {unit, 7.0, false, 1.0},       // limited to the range
        {unit, -0.2, true, 0.0},
        {eq, 2.26, false, 2.5},        // the equaliser steps 0.5 dB
        {eq, 2.26, true, 2.3},         // or 0.1 dB when fine
        {eq, -2.25, false, -2.5},      // halves away from zero
        {eq, 0.01, true, 0.0},
    };
    for (const auto& [row, value, fine, stored] : cases)
        EXPECT_NEAR(quantised(row, value, fine), stored, 1e-12) << row.name << " " << value << " " << fine;
    EXPECT_TRUE(std::isnan(quantised(unit, std::nan(""), false)));  // left for the store to refuse

    // Whole fine steps, from a value rounded onto them; no snapping.
    EXPECT_NEAR(nudged(known_row("gain"), -3.04, 1), -2.9, 1e-12);   // range 64: steps of 0.1
    EXPECT_NEAR(nudged(known_row("osc2_detune"), 7.4, -3), 4.0, 1e-12);  // range 200: steps of 1
    EXPECT_EQ(nudged(known_row("gain"), 23.95, 2), 24.0);
    EXPECT_NEAR(nudged(known_row("delay_feedback"), 0.35, 1), 0.351, 1e-12);  // range 0.9: steps of 0.001
}

TEST(ReverbType, NamesTheMatchingType) {
    EXPECT_EQ(reverb_type(sound_with({{"reverb_amount", 0}, {"reverb_decay", 3}})), "Off");
    const auto types = tarnvik_core::dsp::reverb_types();
    const auto& hall = types[5];
    constexpr std::string_view knobs[] = {"reverb_amount",  "reverb_decay",      "reverb_size",
                                          "reverb_predelay", "reverb_brightness", "reverb_character"};
    Params sound;
    for (std::size_t k = 0; k < 6; ++k) ASSERT_TRUE(sound.set(knobs[k], hall.values[k]).has_value());
    EXPECT_EQ(reverb_type(sound), hall.name);
    ASSERT_TRUE(sound.set("reverb_decay", hall.values[1] + 1e-6).has_value());
    EXPECT_EQ(reverb_type(sound), std::nullopt);
}

}  // namespace
}  // namespace tarnvik::knob_display
