// Every organ built-in rendered on a short chord-and-melody phrase: finite,
// never clipping, and as loud as the starting sound within a few LU, so that
// stepping through the list does not jump in level.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/recipe.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/stream/engine.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik {
namespace {

using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// Half the usual rate keeps the test quick; the presets' levels against the
// starting sound stay within a few tenths of an LU of those at 48 kHz.
constexpr double RATE_HZ = 24000.0;
constexpr double TAIL_S = 2.0;
constexpr double LEVEL_SPREAD_LU = 3.0;

// C major, F major and G major with a bass note under middle C (the pipe
// organ's automatic pedal takes it), and a falling line over the last chord.
std::vector<Event> phrase() {
    std::vector<Event> events;
    const auto note = [&](int key, double on_s, double off_s) {
        events.push_back({EventKind::NoteOn{static_cast<uint8_t>(key), 100}, on_s, 0});
        events.push_back({EventKind::NoteOff{static_cast<uint8_t>(key)}, off_s, 0});
    };
    for (int key : {48, 64, 67, 72}) note(key, 0.0, 0.9);
    for (int key : {53, 65, 69, 72}) note(key, 0.9, 1.8);
    for (int key : {55, 62, 67, 71}) note(key, 1.8, 3.0);
    note(76, 1.8, 2.1);
    note(74, 2.1, 2.4);
    note(72, 2.4, 3.0);
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return events;
}

struct Heard {
    double loudness_lufs = 0.0;
    double peak = 0.0;
    bool finite = true;
};

Heard render(std::string_view document, std::string_view name) {
    auto read = preset_layers(document, name, "default");
    EXPECT_TRUE(read) << read.error();
    if (!read) return {};
    auto engine = EngineSpec{}.build(read->layers.front().params, RATE_HZ);
    EXPECT_TRUE(engine) << engine.error();
    if (!engine) return {};
    const auto events = phrase();
    const auto sound = tarnvik_core::stream::render_offline_timed(**engine, events, RATE_HZ, TAIL_S, nullptr);

    Heard heard;
    std::vector<float> interleaved(2 * sound.left.size());
    for (std::size_t i = 0; i < sound.left.size(); ++i) {
        for (const double sample : {sound.left[i], sound.right[i]}) {
            heard.finite = heard.finite && std::isfinite(sample);
            heard.peak = std::max(heard.peak, std::fabs(sample));
        }
        interleaved[2 * i] = static_cast<float>(sound.left[i]);
        interleaved[2 * i + 1] = static_cast<float>(sound.right[i]);
    }
    ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(RATE_HZ), EBUR128_MODE_I);
    ebur128_add_frames_float(meter, interleaved.data(), sound.left.size());
    ebur128_loudness_global(meter, &heard.loudness_lufs);
    ebur128_destroy(&meter);
    return heard;
}

const Heard& starting_sound() {
    static const Heard heard = render(product::ORGAN.start_preset_json, "the starting sound");
    return heard;
}

class OrganPresetSound : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { product::set(product::ORGAN); }
};

TEST_P(OrganPresetSound, IsCleanAndLevelWithTheStartingSound) {
    const Heard& start = starting_sound();
    ASSERT_TRUE(start.finite);
    ASSERT_GT(start.loudness_lufs, -40.0);
    ASSERT_LT(start.peak, 1.0);

    const BuiltIn& preset = built_ins().at(GetParam());
    SCOPED_TRACE(preset.name);
    const Heard heard = render(preset.json, preset.name);
    EXPECT_TRUE(heard.finite);
    EXPECT_LT(heard.peak, 1.0);
    EXPECT_GT(heard.peak, 0.01);
    EXPECT_NEAR(heard.loudness_lufs, start.loudness_lufs, LEVEL_SPREAD_LU);
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltIn, OrganPresetSound, ::testing::Range<std::size_t>(0, 28),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = product::ORGAN.built_ins.size() > info.param
                                                    ? read_built_in(product::ORGAN.built_ins[info.param]).name
                                                    : std::to_string(info.param);
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

}  // namespace
}  // namespace tarnvik
