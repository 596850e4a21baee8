// The state text the host keeps in its project: what getState writes, what
// setState reads and applies (or keeps for the first build), the host's
// streams at their worst, and the hash the editor compares.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/plugin.hpp"
#include "tarnvik_core/audio.hpp"
#include "tarnvik_vst/in_process.hpp"
#include "tarnvik_vst/state.hpp"
#include "vst3host/odd_stream.hpp"

namespace tarnvik_vst {
namespace {

using namespace vst3;
using nlohmann::json;
using tarnvik_core::midi::EventKind;
using testing::InProcess;

class StateText : public InProcess {
protected:
    // The text getState writes now.
    std::string get() {
        vst3host::OddStream stream;
        EXPECT_EQ(component->getState(&stream), kResultOk);
        return stream.bytes;
    }
    tresult set(std::string text) {
        vst3host::OddStream stream(std::move(text));
        return component->setState(&stream);
    }
    tarnvik::live::App& app() { return hosted()->live_state(); }
    // The text of the live state with one key changed (a null value: the key taken out).
    std::string edited(const std::string& key, const json& value) {
        json document = json::parse(get());
        if (value.is_null()) {
            document.erase(key);
        } else {
            document[key] = value;
        }
        return document.dump();
    }
    std::uint64_t told() {
        auto record = plugin->kept_record();
        std::lock_guard lock(record->lock);
        return record->kept ? record->kept->told : 0;
    }
    std::vector<std::string> keys_of(const std::string& text) {
        const json document = json::parse(text);
        std::vector<std::string> keys;
        for (auto it = document.cbegin(); it != document.cend(); ++it) keys.push_back(it.key());
        return keys;
    }
    void two_layers_a_and_c() {
        app().sound().bank().toggle_layer(2);
        ASSERT_TRUE(app().sound().bank().on()[0] && app().sound().bank().on()[2]);
    }
};

// [section] writing

TEST_F(StateText, OneSlotWithTheDefaultsWritesExactlyFourKeys) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    app().sound().knobs().put_sliders(3);
    const std::string text = get();
    EXPECT_EQ(keys_of(text), (std::vector<std::string>{"base", "dynamics", "layers", "volume"}));
    const json document = json::parse(text);
    ASSERT_EQ(document["layers"].size(), 1u);
    EXPECT_EQ(document["layers"][0]["slot"], "A");
    EXPECT_EQ(document["dynamics"], 18.0);
    EXPECT_EQ(document["volume"], 0.0);
}

TEST_F(StateText, EachOptionalKeyAppearsOnlyWhenItSaysSomething) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    // The plug-in's live state starts on sliders view 2.
    EXPECT_EQ(json::parse(get())["sliders"], 2);
    two_layers_a_and_c();
    tarnvik::touch::Touch heavy;
    heavy.shape = tarnvik::touch::Shape::Heavy;
    app().midi().set_touch(heavy);
    app().sound().knobs().put_sliders(1);
    const json document = json::parse(get());
    EXPECT_EQ(keys_of(document.dump()),
              (std::vector<std::string>{"base", "dynamics", "layers", "room", "sliders", "touch", "volume"}));
    ASSERT_EQ(document["layers"].size(), 2u);
    EXPECT_EQ(document["layers"][0]["slot"], "A");
    EXPECT_EQ(document["layers"][1]["slot"], "C");
    EXPECT_EQ(document["room"], "A");
    EXPECT_EQ(document["sliders"], 1);
    EXPECT_EQ(document["touch"], heavy.text());
    // Back to the default curve in every field: no "touch".
    app().midi().set_touch(tarnvik::touch::Touch{});
    EXPECT_FALSE(json::parse(get()).contains("touch"));
    // One field differs: the loudest velocity.
    tarnvik::touch::Touch capped;
    capped.loudest = 120;
    app().midi().set_touch(capped);
    EXPECT_EQ(json::parse(get())["touch"], capped.text());
}

TEST_F(StateText, TheTextIsCompactWithItsKeysSortedAndItsNumbersExact) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    app().output().set_volume(-6.5);
    app().sound().knobs().put_sliders(3);
    const std::string text = get();
    // The frame around the layer's parameters, byte for byte.
    const std::string head = R"({"base":"default","dynamics":18.0,"layers":[{"base":"default","channels":"all",)"
                             R"("delay":0.0,"level":0.0,"octave":0,"params":{)";
    const std::string tail = R"(},"slot":"A"}],"volume":-6.5})";
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Compact and sorted all through: the JSON writer's own compact form of it is the text.
    EXPECT_EQ(json::parse(text).dump(), text);
    // A volume that is not a 32-bit value is written as the player holds it.
    app().output().set_volume(1.1);
    EXPECT_EQ(json::parse(get())["volume"].get<double>(), static_cast<double>(1.1f));
}

// [section] round trip

TEST_F(StateText, WhatGetStateWritesComesBackTheSameAndIsNotTakenForAnEdit) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    two_layers_a_and_c();
    app().output().set_volume(-4.0);
    tarnvik::touch::Touch light;
    light.shape = tarnvik::touch::Shape::Light;
    light.amount = 0.25;
    app().midi().set_touch(light);
    const std::string first = get();
    ASSERT_EQ(set(first), kResultOk);
    const std::string second = get();
    EXPECT_EQ(second, first);
    EXPECT_EQ(told(), told_of(second)) << "the hash kept is that of the live state's own text";
    EXPECT_EQ(controller->getParamNormalized(5), 0.0) << "Piano edited did not flip";
}

// [section] the kept controllers

// Mod wheel, Expression and Brightness by their ids.
constexpr std::array<ParamID, 3> KEPT_IDS{7, 8, 9};

// The controllers the newest engine heard, in order (a load builds new engines).
std::vector<EventKind> controls_heard(tarnvik::live::testing::FakeBuilds& fakes) {
    std::vector<EventKind> heard;
    for (const auto& r : fakes.made().back().state->events)
        if (r.kind.get_if<EventKind::Control>() != nullptr) heard.push_back(r.kind);
    return heard;
}

// Renders a block and then enough frames that its events reach the engine past the lead.
void render_blocks(IAudioProcessor& processor, vst3host::Block& block) {
    ASSERT_EQ(processor.process(&block.ready(0.0)), kResultOk);
    vst3host::Block rest(1024);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(processor.process(&rest.ready(0.0)), kResultOk);
}

TEST_F(StateText, TheKeptControllersComeBackWithTheProjectAndNeverMarkAnEdit) {
    fakes->record = true;
    ASSERT_EQ(setup(48000.0), kResultOk);
    ASSERT_EQ(component->setActive(1), kResultOk);
    const std::string sound = hosted()->piano();
    // The host moves parameters as automation does: a block's points, and the controller's values.
    vst3host::Block block(256);
    for (const auto& [id, value] : {std::pair<ParamID, double>{0, 1.0}, {6, 0.9}, {7, 1.0}, {8, 0.3}}) {
        block.changes.point(id, 0, value);
        ASSERT_EQ(controller->setParamNormalized(id, value), kResultOk);
    }
    render_blocks(*processor, block);
    EXPECT_EQ(hosted()->piano(), sound) << "automation is no edit of the sound";
    EXPECT_EQ(told(), told_of(sound));

    // Beside the sound under a key of its own: only the kept ones away from their start values.
    const std::string text = get();
    json document = json::parse(text);
    EXPECT_EQ(document["controls"], json({{"Expression", 0.3}, {"Mod wheel", 1.0}}));
    document.erase("controls");
    EXPECT_EQ(document.dump(), sound);
    EXPECT_EQ(json::parse(text).dump(), text) << "compact, its keys sorted";

    // The project reopened: a new instance, given the text before its live state exists.
    FUnknown* made_again = Plugin::make(seams());
    auto* reopened = Plugin::of(made_again);
    auto* again = static_cast<IComponent*>(made_again);
    ASSERT_EQ(again->initialize(&host), kResultOk);
    vst3host::OddStream stream(text);
    ASSERT_EQ(again->setState(&stream), kResultOk);
    auto* strip = static_cast<IEditController*>(reopened);
    EXPECT_EQ(strip->getParamNormalized(7), 1.0);
    EXPECT_EQ(strip->getParamNormalized(8), 0.3);
    EXPECT_EQ(strip->getParamNormalized(9), 0.5);
    EXPECT_EQ(strip->getParamNormalized(0), 0.0) << "a held pedal never comes back";
    EXPECT_EQ(strip->getParamNormalized(6), 0.5) << "a bent pitch never comes back";
    EXPECT_EQ(strip->getParamNormalized(5), 0.0);
    auto* audio = static_cast<IAudioProcessor*>(reopened);
    ProcessSetup setup_again{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(audio->setupProcessing(&setup_again), kResultOk);
    ASSERT_EQ(again->setActive(1), kResultOk);
    const std::vector<EventKind> kept{EventKind::Control{1, 127}, EventKind::Control{11, 38}, EventKind::Control{74, 64}};
    vst3host::Block first(256);
    render_blocks(*audio, first);
    EXPECT_EQ(controls_heard(*fakes), kept) << "the sound hears them at the first block";
    vst3host::OddStream written;
    ASSERT_EQ(again->getState(&written), kResultOk);
    EXPECT_EQ(written.bytes, text);

    // A new rate builds new engines: they hear the kept values too.
    setup_again.sampleRate = 44100.0;
    ASSERT_EQ(audio->setupProcessing(&setup_again), kResultOk);
    vst3host::Block after(256);
    render_blocks(*audio, after);
    EXPECT_EQ(controls_heard(*fakes), kept);
    again->terminate();
    EXPECT_EQ(again->release(), 0u);
}

struct ControlsCase {
    const char* what;
    json controls;  // null: no key
    std::array<double, 3> expected;  // Mod wheel, Expression, Brightness
};

// The component's setState and the controller's setComponentState read the
// same values; the parameters never kept stay as they were.
TEST_F(StateText, KeptControllersReadAsTheTextGivesThemElseTheirStartValues) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const ControlsCase cases[] = {
        {"no key: the start values", nullptr, {0.0, 1.0, 0.5}},
        {"values as written", {{"Brightness", 0.125}, {"Expression", 0.75}, {"Mod wheel", 0.5}}, {0.5, 0.75, 0.125}},
        {"past the ends: held to 0..1", {{"Mod wheel", 7}, {"Expression", -1}}, {1.0, 0.0, 0.5}},
        {"no numbers: the start values", {{"Mod wheel", "loud"}, {"Expression", nullptr}, {"Brightness", json::array({0.2})}},
         {0.0, 1.0, 0.5}},
        {"not an object: the start values", 0.4, {0.0, 1.0, 0.5}},
        {"parameters never kept are passed over",
         {{"Pitch bend", 0.9}, {"Sustain pedal", 1}, {"Piano edited", 1}, {"All notes off", 1}, {"Brightness", 0.25}},
         {0.0, 1.0, 0.25}},
    };
    for (const ControlsCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = edited("controls", c.controls);
        for (const bool through_controller : {false, true}) {
            for (const ParamID id : {ParamID{0}, ParamID{6}, ParamID{7}, ParamID{8}, ParamID{9}})
                ASSERT_EQ(controller->setParamNormalized(id, 0.6), kResultOk);
            vst3host::OddStream stream(text);
            ASSERT_EQ(through_controller ? controller->setComponentState(&stream) : component->setState(&stream),
                      kResultOk);
            for (std::size_t i = 0; i < KEPT_IDS.size(); ++i)
                EXPECT_EQ(controller->getParamNormalized(KEPT_IDS[i]), c.expected[i]) << KEPT_IDS[i];
            EXPECT_EQ(controller->getParamNormalized(0), 0.6);
            EXPECT_EQ(controller->getParamNormalized(6), 0.6);
            EXPECT_EQ(controller->getParamNormalized(5), 0.0);
        }
    }
    // A text setState refuses gives the controller nothing either.
    ASSERT_EQ(controller->setParamNormalized(7, 0.6), kResultOk);
    vst3host::OddStream refused(R"({"layers":[],"controls":{"Mod wheel":1}})");
    EXPECT_EQ(controller->setComponentState(&refused), kResultFalse);
    EXPECT_EQ(controller->getParamNormalized(7), 0.6);
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
}

// [section] reading

struct ReadCase {
    const char* key;
    json value;  // null: the key taken out
    std::function<double(tarnvik::live::App&)> read;
    double expected;
};

TEST_F(StateText, KeysOutOfRangeOrOfTheWrongTypeTakeTheirBoundsOrDefaults) {
    const auto sliders = [](tarnvik::live::App& live) { return double(live.sound().knobs().sliders()); };
    const auto volume = [](tarnvik::live::App& live) { return live.output().volume_db(); };
    const auto dynamics = [](tarnvik::live::App& live) { return live.sound().bank().engine_spec().dynamics; };
    const std::vector<ReadCase> cases = {
        {"sliders", 7, sliders, 3},     {"sliders", 0, sliders, 3},      {"sliders", 1.5, sliders, 3},
        {"sliders", -1, sliders, 3},    {"sliders", "2", sliders, 3},    {"sliders", 1, sliders, 1},
        {"sliders", 2.0, sliders, 2},   {"volume", 40, volume, 18},      {"volume", -40.5, volume, -18},
        {"volume", "x", volume, 0},     {"volume", -3.25, volume, -3.25}, {"volume", nullptr, volume, 0},
        {"dynamics", -5, dynamics, 0},  {"dynamics", 3, dynamics, 6},    {"dynamics", 99, dynamics, 60},
        {"dynamics", 24, dynamics, 24}, {"dynamics", nullptr, dynamics, 18}, {"dynamics", "big", dynamics, 18},
    };
    ASSERT_EQ(setup(48000.0), kResultOk);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        // Other values first, so that each case is seen to change something.
        json others = json::parse(get());
        others["volume"] = 7.0;
        others["dynamics"] = 30.0;
        others["sliders"] = 2;
        ASSERT_EQ(set(others.dump()), kResultOk);
        ASSERT_EQ(set(edited(c.key, c.value)), kResultOk);
        EXPECT_EQ(c.read(app()), c.expected);
        EXPECT_EQ(app().status(), "") << "a load shows no message";
    }
}

TEST_F(StateText, ATouchTextThatDoesNotReadGivesTheDefaultCurve) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    tarnvik::touch::Touch heavy;
    heavy.shape = tarnvik::touch::Shape::Heavy;
    for (const json& bad : {json("bad"), json(5), json::array()}) {
        app().midi().set_touch(heavy);
        ASSERT_EQ(set(edited("touch", bad)), kResultOk) << bad;
        EXPECT_EQ(app().midi().touch(), tarnvik::touch::Touch{}) << bad;
    }
    ASSERT_EQ(set(edited("touch", heavy.text())), kResultOk);
    EXPECT_EQ(app().midi().touch(), heavy);
}

TEST_F(StateText, OnlyAChangedDynamicRangeBuildsTheEnginesAgain) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const std::string same = get();
    const std::size_t before = fakes->made().size();
    ASSERT_EQ(set(same), kResultOk);
    const std::size_t after_same = fakes->made().size();
    ASSERT_EQ(set(edited("dynamics", 30.0)), kResultOk);
    const auto made = fakes->made();
    EXPECT_GT(made.size() - after_same, after_same - before) << "a new range builds once more";
    EXPECT_EQ(made.back().dynamics_db, 30.0);
}

TEST_F(StateText, UndoDoesNotLeadBackToTheSlotsBeforeALoad) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    two_layers_a_and_c();
    const std::string layered = get();
    app().sound().bank().toggle_layer(2);
    ASSERT_FALSE(app().sound().bank().on()[2]);
    ASSERT_EQ(set(layered), kResultOk);
    ASSERT_TRUE(app().sound().bank().on()[2]);
    app().sound().bank().undo_edit();
    EXPECT_TRUE(app().sound().bank().on()[0]);
    EXPECT_TRUE(app().sound().bank().on()[2]) << "undo went back to the slots before the load";
}

// [section] pending

TEST_F(StateText, ATextBeforeTheLiveStateWaitsAndTheLastOneIsBuilt) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const std::string quiet = edited("volume", -9.0);
    const std::string loud = edited("volume", 5.0);
    component->terminate();
    ASSERT_EQ(hosted(), nullptr);
    EXPECT_EQ(set(quiet), kResultOk);
    EXPECT_EQ(set(loud), kResultOk);
    EXPECT_EQ(hosted(), nullptr) << "nothing is built by setState";
    // The first getState builds with the text that waited, as the live state writes it.
    const std::string written = get();
    ASSERT_NE(hosted(), nullptr);
    EXPECT_EQ(app().output().volume_db(), 5.0);
    EXPECT_EQ(written, loud);
    EXPECT_EQ(told(), told_of(written));
}

TEST_F(StateText, ABuildThatFailsKeepsTheTextPending) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const std::string text = edited("volume", -7.0);
    component->terminate();
    ASSERT_EQ(set(text), kResultOk);
    fakes->refusal = "no engine today";
    EXPECT_EQ(component->setActive(1), kResultFalse);
    ASSERT_EQ(hosted(), nullptr);
    fakes->refusal.reset();
    ASSERT_EQ(component->setActive(1), kResultOk);
    EXPECT_EQ(app().output().volume_db(), -7.0);
}

TEST_F(StateText, ANewRateKeepsTheSound) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    two_layers_a_and_c();
    app().output().set_volume(-2.0);
    const std::string before = get();
    ASSERT_EQ(setup(44100.0), kResultOk);
    EXPECT_EQ(built_rate(), 44100u);
    EXPECT_EQ(get(), before);
}

// [section] streams

struct StreamCase {
    const char* name;
    std::function<void(vst3host::OddStream&)> make;  // given the live state's text in `bytes`
    tresult answer;
};

// A value nested `depth` deep under an unknown key, so that the whole text nests one more.
std::string nested(std::size_t depth) {
    return "\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",";
}

TEST_F(StateText, StreamsAtTheirWorstAnswerZeroOrOneAndARefusalChangesNothing) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const std::string bound(tarnvik_core::audio::MOST_TEXT_BYTES, ' ');
    const std::vector<StreamCase> cases = {
        {"empty", [](vst3host::OddStream& s) { s.bytes.clear(); }, kResultFalse},
        {"one byte per read", [](vst3host::OddStream& s) { s.chunk = 1; }, kResultOk},
        {"a failure midway", [](vst3host::OddStream& s) { s.chunk = 64; s.fail_after = 3; }, kResultFalse},
        {"more than asked", [](vst3host::OddStream& s) { s.chunk = 100; s.over_report = 5000; }, kResultFalse},
        {"16 MiB and 1 byte", [&](vst3host::OddStream& s) { s.bytes += bound.substr(s.bytes.size() - 1); },
         kResultFalse},
        {"invalid UTF-8", [](vst3host::OddStream& s) { s.bytes.insert(1, "\"\xC3\x28\":1,"); }, kResultFalse},
        {"not JSON", [](vst3host::OddStream& s) { s.bytes = "not JSON"; }, kResultFalse},
        {"no layers", [](vst3host::OddStream& s) { s.bytes = R"({"base":"default","layers":[]})"; }, kResultFalse},
        {"five layers", [](vst3host::OddStream& s) {
             s.bytes = R"({"layers":[{"slot":"A"},{"slot":"B"},{"slot":"C"},{"slot":"D"},{"slot":"A"}]})"; },
         kResultFalse},
        {"a number past the float range", [](vst3host::OddStream& s) { s.bytes.insert(1, "\"volume\":1e400,"); },
         kResultFalse},
        {"a million levels as the whole text",
         [](vst3host::OddStream& s) { s.bytes = std::string(1000000, '[') + std::string(1000000, ']'); },
         kResultFalse},
        // Refused by counting brackets, before the reader builds a level.
        {"a million levels under an unknown key", [](vst3host::OddStream& s) { s.bytes.insert(1, nested(1000000)); },
         kResultFalse},
        {"seven million levels under an unknown key",
         [](vst3host::OddStream& s) { s.bytes.insert(1, nested(7000000)); }, kResultFalse},
        {"as deep as a text may nest",
         [](vst3host::OddStream& s) { s.bytes.insert(1, nested(tarnvik::plugin::MOST_PIANO_DEPTH - 1)); }, kResultOk},
        {"one level deeper",
         [](vst3host::OddStream& s) { s.bytes.insert(1, nested(tarnvik::plugin::MOST_PIANO_DEPTH)); }, kResultFalse},
    };
    app().output().set_volume(-5.0);
    const std::string kept = get();
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        vst3host::OddStream stream(edited("volume", 3.0));
        c.make(stream);
        EXPECT_EQ(component->setState(&stream), c.answer);
        if (c.answer == kResultOk) {
            EXPECT_EQ(app().output().volume_db(), 3.0);
            ASSERT_EQ(set(kept), kResultOk);
        } else {
            EXPECT_EQ(get(), kept) << "a refused text changed the live state";
        }
    }
    EXPECT_EQ(component->setState(nullptr), kResultFalse);
    EXPECT_EQ(component->getState(nullptr), kInvalidArgument);
}

// The bound itself is read whole; a byte more refuses the text.
TEST(StateStream, ReadsUpToTheBoundOfEveryTextInput) {
    vst3host::OddStream at_bound(std::string(tarnvik_core::audio::MOST_TEXT_BYTES, 'x'));
    const std::optional<std::string> read = read_state(at_bound);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), tarnvik_core::audio::MOST_TEXT_BYTES);
    vst3host::OddStream past(std::string(tarnvik_core::audio::MOST_TEXT_BYTES + 1, 'x'));
    EXPECT_FALSE(read_state(past));
    // A read that reports more than it was asked for is a host fault: nothing is read.
    vst3host::OddStream over(std::string(5000, ' '));
    over.over_report = 1;
    EXPECT_FALSE(read_state(over));
    // A read that fails at once gives the empty text, which the check refuses.
    vst3host::OddStream failing("{}");
    failing.fail_after = 0;
    EXPECT_EQ(read_state(failing), std::string());
}

TEST_F(StateText, ARefusedTextLeavesThePendingOneInPlace) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const std::string good = edited("volume", -8.0);
    component->terminate();
    ASSERT_EQ(set(good), kResultOk);
    EXPECT_EQ(set("not JSON"), kResultFalse);
    EXPECT_EQ(set(R"({"layers":[]})"), kResultFalse);
    EXPECT_EQ(get(), good);
}

TEST_F(StateText, WritesThatStopOrFailAnswerOne) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    vst3host::OddStream byte_by_byte;
    byte_by_byte.chunk = 1;
    EXPECT_EQ(component->getState(&byte_by_byte), kResultOk);
    EXPECT_EQ(byte_by_byte.bytes, get());
    vst3host::OddStream nothing;
    nothing.write_nothing = true;
    EXPECT_EQ(component->getState(&nothing), kResultFalse);
    vst3host::OddStream failing;
    failing.chunk = 10;
    failing.fail_after = 2;
    EXPECT_EQ(component->getState(&failing), kResultFalse);
}

// [section] the hash

TEST(ToldOf, KnownAnswers) {
    // Computed by two implementations apart from this one (one checked against
    // the published test vector of the hash).
    EXPECT_EQ(told_of(""), 0x30406ea523c53defULL);
    EXPECT_EQ(told_of("{\"base\":\"default\"}"), 0x9e9079b4c78eef52ULL);
}

// [section] real time

// setState holds the kept lock through the engines' builds; the audio thread
// takes only the sound lock, so it renders every block meanwhile.
TEST_F(StateText, BlocksRenderWithoutPauseThroughAWholeSetState) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    ASSERT_EQ(component->setActive(1), kResultOk);
    const std::string text = edited("dynamics", 40.0);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, failed{0};
    std::thread audio([&] {
        vst3host::Block block(64);
        while (!stop.load()) {
            if (processor->process(&block.ready()) != kResultOk) failed.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    fakes->hold();
    std::atomic<int> at_start{0}, at_release{0};
    auto record = plugin->kept_record();
    std::thread releaser([&] {
        // setState is under way once it holds the kept lock.
        while (record->lock.try_lock()) {
            record->lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        at_start = blocks.load();
        // The builds are held until the audio thread has rendered 50 blocks more.
        while (blocks.load() < at_start.load() + 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        at_release = blocks.load();
        fakes->let_go();
    });
    EXPECT_EQ(set(text), kResultOk);
    releaser.join();
    stop = true;
    audio.join();
    EXPECT_GE(at_release - at_start, 50);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(app().sound().bank().engine_spec().dynamics, 40.0);
}

}  // namespace
}  // namespace tarnvik_vst
