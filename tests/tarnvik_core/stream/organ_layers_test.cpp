// A MIDI file played by the tonewheel organ inside a layer mix, rendered offline.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../organ/measure.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/organ/wheels.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/factory.hpp"
#include "tarnvik_core/stream/layers.hpp"
#include "tarnvik_core/stream/offline.hpp"
#include "tarnvik_core/stream/organ.hpp"

namespace tarnvik_core::stream::organ {
namespace {

using midi::Event;
using midi::EventKind;
namespace measure = tarnvik_core::organ::measure;
using tarnvik_core::organ::Wheels;
constexpr double rate = 48000.0;

// A chord on the upper manual over a pedal note, then A4 alone: written as a
// Standard MIDI File and read back, as a player's file would be.
midi::Performance song() {
    const std::vector<Event> events = {
        {EventKind::NoteOn{60, 100}, 0.0, 0},  {EventKind::NoteOn{64, 100}, 0.0, 0},
        {EventKind::NoteOn{67, 100}, 0.0, 0},  {EventKind::NoteOn{36, 100}, 0.0, 2},
        {EventKind::NoteOff{60}, 1.0, 0},      {EventKind::NoteOff{64}, 1.0, 0},
        {EventKind::NoteOff{67}, 1.0, 0},      {EventKind::NoteOff{36}, 1.0, 2},
        {EventKind::NoteOn{69, 100}, 1.25, 0}, {EventKind::NoteOff{69}, 2.25, 0},
    };
    const std::vector<uint8_t> file = midi::to_smf(events);
    auto parsed = midi::parse(file);
    EXPECT_TRUE(parsed.has_value());
    return *parsed;
}

Stereo play(const params::Params& p, const midi::Performance& performance) {
    layers::LayerMix mix(rate);
    mix.set(0, std::make_unique<OrganEngine>(p, rate, 9), layers::LayerSettings{});
    return render_offline_timed(mix, performance.events, rate, 3.0, nullptr);
}

params::Params organ(bool speaker) {
    params::Params p;
    for (const auto& [name, value] : {std::pair{"engine", 1.0}, {"manuals", 1.0}, {"upper_16", 0.0}, {"upper_513", 0.0},
                                      {"upper_8", 8.0}, {"leakage", 0.0}, {"vibrato", 0.0}, {"drive", 0.0},
                                      {"speaker", speaker ? 1.0 : 0.0}, {"speaker_speed", 1.0}})
        EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

TEST(OrganInALayerMix, AMidiFileBecomesOrganMusic) {
    const Stereo out = play(organ(false), song());
    ASSERT_GT(out.left.size(), static_cast<size_t>(2.3 * rate));
    const std::span<const double> chord = std::span<const double>(out.left).subspan(4800, 38400);
    const std::span<const double> alone = std::span<const double>(out.left).subspan(static_cast<size_t>(1.4 * rate), 38400);
    // The chord's three keys on their 8' wheels, and the pedal's 16' and 8'
    // (channel 3 plays the pedals: C2's wheels 13 and 25).
    for (int wheel : {37, 41, 44, 13, 25})
        EXPECT_GT(measure::amplitude_at(chord, Wheels::frequency(wheel), rate), 1e-3) << wheel;
    EXPECT_LT(measure::amplitude_at(chord, 440.0, rate), 1e-5);
    // Then A4 alone, at 440 Hz.
    EXPECT_NEAR(measure::pitch_hz(alone, rate), 440.0, 0.01);
    EXPECT_LT(measure::amplitude_at(alone, Wheels::frequency(13), rate), 1e-5);
    // And after the last key the render ends in silence.
    EXPECT_EQ(out.left.back(), 0.0);
}

TEST(OrganInALayerMix, TheRotatingSpeakerSpreadsItInStereo) {
    const Stereo out = play(organ(true), song());
    const size_t start = 9600, n = 28800;
    double difference = 0.0, level = 0.0;
    for (size_t i = start; i < start + n; ++i) {
        difference += std::abs(out.left[i] - out.right[i]);
        level += std::abs(out.left[i]);
    }
    EXPECT_GT(difference, 0.2 * level);  // the horn swings between the microphones
    EXPECT_GT(measure::amplitude_at(std::span<const double>(out.left).subspan(start, n), Wheels::frequency(37), rate),
              1e-3);
}

}  // namespace
}  // namespace tarnvik_core::stream::organ

namespace tarnvik_core::stream::organ {
namespace {

TEST(OrganFromTheFactory, EngineOneIsTheTonewheelOrganAndItsKnobsChangeLive) {
    params::Params p;
    ASSERT_TRUE(p.set("engine", 1).has_value());
    const std::unique_ptr<Engine> engine = build(p, rate, render::QualityLevel::Regular, 3);
    EXPECT_NE(dynamic_cast<OrganEngine*>(engine.get()), nullptr);

    params::Params drawbars = p, equaliser = p;
    ASSERT_TRUE(drawbars.set("upper_4", 6).has_value());
    ASSERT_TRUE(drawbars.set("speaker_speed", 1).has_value());
    ASSERT_TRUE(equaliser.set("eq_1k", 3).has_value());
    EXPECT_TRUE(takes_live(p, drawbars));
    EXPECT_FALSE(takes_live(p, equaliser));  // the equaliser is built with the engine
}

}  // namespace
}  // namespace tarnvik_core::stream::organ
