#include "tarnvik/live/organ_switch.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/knob_display/panels.hpp"
#include "tarnvik/live/curves.hpp"
#include "tarnvik/live/sound/undo.hpp"
#include "tarnvik/presets.hpp"

namespace tarnvik::live {
namespace {

using knob_display::engine_of;
using knob_display::PIPE;
using knob_display::TONEWHEEL;
using tarnvik_core::params::Params;

// The first layer of a built-in document.
Params layer_of(std::string_view json) {
    auto read = preset_layers(json, "built-in", "default");
    EXPECT_TRUE(read.has_value());
    return read->layers.front().params;
}

std::string_view hymn_text() {
    const auto& list = product::ORGAN.built_ins;
    const auto hymn = std::find_if(list.begin(), list.end(),
                                   [](std::string_view json) { return read_built_in(json).name == "Hymn"; });
    EXPECT_NE(hymn, list.end());
    return *hymn;
}

TEST(OrganKnobs, EachOrgansOwnInTableOrder) {
    const auto tonewheel = organ_knobs(TONEWHEEL);
    ASSERT_EQ(tonewheel.size(), 37u);
    EXPECT_EQ(tonewheel.front(), "upper_16");
    EXPECT_EQ(tonewheel.back(), "organ_velocity");
    const auto pipe = organ_knobs(PIPE);
    ASSERT_EQ(pipe.size(), 36u);
    for (std::string_view name : pipe) EXPECT_TRUE(name.starts_with("pipe_")) << name;
    EXPECT_EQ(organ_knobs(7).data(), pipe.data());  // any other value means the pipe organ
}

TEST(OrganSwitch, TheHymnBuiltInCarriesTheMemberThatMarksIt) {
    // The pipe organ's first registration is found by this exact text, so the
    // built-in must keep writing its name this way.
    EXPECT_NE(hymn_text().find(R"("name": "Hymn")"), std::string_view::npos);
    EXPECT_EQ(engine_of(layer_of(hymn_text())), PIPE);
}

TEST(OrganSwitch, AFirstPipeOrganStartsFromTheHymnsStops) {
    Params sound;  // the synthesizer, every pipe knob at its default
    ASSERT_TRUE(sound.set("gain", -7).has_value());
    OrganSets sets;
    EXPECT_EQ(change_organ(sound, sets, PIPE, product::ORGAN),
              "Organ: the pipe organ, from Hymn's stops and its level, to start from.");
    const Params hymn = layer_of(hymn_text());
    EXPECT_EQ(engine_of(sound), PIPE);
    EXPECT_EQ(own_values(sound, PIPE), own_values(hymn, PIPE));
    EXPECT_EQ(sound.get("gain"), hymn.get("gain"));
    EXPECT_EQ(sound.get("reverb_amount"), Params().get("reverb_amount"));  // nothing else is taken
    EXPECT_EQ(sets.size(), 0u);  // the synthesizer is no organ to remember

    Params tonewheel;
    EXPECT_EQ(change_organ(tonewheel, sets, TONEWHEEL, product::SYNTH),
              "Organ: the tonewheel organ, from Duvovar Edovi's drawbars and its level, to start from.");
    EXPECT_EQ(own_values(tonewheel, TONEWHEEL), own_values(layer_of(product::ORGAN.start_preset_json), TONEWHEEL));

    Params no_hymn;  // an edition without the built-in: the stops stay as they are
    EXPECT_EQ(change_organ(no_hymn, sets, PIPE, product::SYNTH), "Organ: the pipe organ.");
    EXPECT_EQ(own_values(no_hymn, PIPE), own_values(Params(), PIPE));
}

TEST(OrganSwitch, EachOrganKeepsItsRegistrationAndItsLevel) {
    Params sound;
    ASSERT_TRUE(sound.set("engine", 1).has_value());
    ASSERT_TRUE(sound.set("upper_8", 3).has_value());
    ASSERT_TRUE(sound.set("gain", -5).has_value());
    const auto drawbars = own_values(sound, TONEWHEEL);
    OrganSets sets;

    change_organ(sound, sets, PIPE, product::ORGAN);
    const auto stops = own_values(sound, PIPE);
    const double pipe_gain = sound.get("gain");
    ASSERT_NE(pipe_gain, -5.0);  // the hymn's level, or this test shows nothing

    EXPECT_EQ(change_organ(sound, sets, TONEWHEEL, product::ORGAN),
              "Organ: the tonewheel organ, as it was set in this sound.");
    EXPECT_EQ(own_values(sound, TONEWHEEL), drawbars);
    EXPECT_EQ(sound.get("gain"), -5.0);
    EXPECT_EQ(own_values(sound, PIPE), stops);

    // The pipe organ again, at the level it was played at.
    ASSERT_TRUE(sound.set("gain", 2).has_value());
    EXPECT_EQ(change_organ(sound, sets, PIPE, product::ORGAN), "Organ: the pipe organ, as it was set in this sound.");
    EXPECT_EQ(sound.get("gain"), pipe_gain);

    // Stops changed since: no remembered set matches, the level stays.
    ASSERT_TRUE(sound.set("pipe_gt_trumpet8", 1).has_value());
    ASSERT_TRUE(sound.set("gain", 1).has_value());
    change_organ(sound, sets, TONEWHEEL, product::ORGAN);
    ASSERT_TRUE(sound.set("gain", 4).has_value());
    change_organ(sound, sets, PIPE, product::ORGAN);
    EXPECT_EQ(sound.get("gain"), 1.0);
}

TEST(OrganSwitch, RemembersSixteenSetsWithoutRepeats) {
    OrganSets sets;
    for (int i = 0; i < 20; ++i) sets.remember({{double(i)}, TONEWHEEL, double(i)});
    EXPECT_EQ(sets.size(), ORGAN_SETS_KEPT);
    EXPECT_EQ(sets.newest(TONEWHEEL, {3.0}), nullptr);  // among the oldest, dropped
    ASSERT_NE(sets.newest(TONEWHEEL, {4.0}), nullptr);
    EXPECT_EQ(sets.newest(PIPE, {4.0}), nullptr);

    sets.remember({{4.0}, TONEWHEEL, -9.0});  // the equal older set goes, the new one is newest
    EXPECT_EQ(sets.size(), ORGAN_SETS_KEPT);
    EXPECT_EQ(sets.newest(TONEWHEEL, {4.0})->gain, -9.0);
    EXPECT_EQ(organ_target(0), TONEWHEEL);
    EXPECT_EQ(organ_target(1), TONEWHEEL);
    EXPECT_EQ(organ_target(9), PIPE);
}

TEST(Undo, KeepsTheNewestFiftyStates) {
    UndoList undo;
    for (int i = 1; i <= 51; ++i) {
        Params sound;
        ASSERT_TRUE(sound.set("gain", i * 0.1).has_value());
        undo.push(sound);
    }
    EXPECT_EQ(undo.size(), UNDO_STEPS);
    EXPECT_NEAR(undo.pop()->get("gain"), 5.1, 1e-12);
    std::optional<Params> last;
    while (auto sound = undo.pop()) last = sound;
    EXPECT_NEAR(last->get("gain"), 0.2, 1e-12);  // the first state was dropped
    EXPECT_TRUE(undo.empty());
    EXPECT_EQ(undo.pop(), std::nullopt);
    EXPECT_EQ(undone_text(0), "Undone.");
    EXPECT_EQ(undone_text(49), "Undone. 49 more can be undone.");
}

TEST(Curves, NoKnobTakesOne) {
    EXPECT_TRUE(curve_knobs().empty());
    EXPECT_EQ(no_curve_text(), "This slider takes no curve along the keyboard. Those that do: .");
}

}  // namespace
}  // namespace tarnvik::live
