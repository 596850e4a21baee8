// The synthesizer edition's built-in presets: the menu (names, families,
// order), each document complete and in range, the families' oscillator modes,
// the layered "Dreamscape", no two sounds alike, and each preset played on a
// phrase of its part: finite, never clipping, free of DC, as loud as the
// starting sound.
//
// Sections: [section] reading the documents · [section] the menu ·
//           [section] the documents · [section] the sound
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tarnvik/builtin_presets.hpp"
#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/loudness.hpp"
#include "tarnvik_core/midi.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/render.hpp"
#include "tarnvik_core/stream/factory.hpp"
#include "tarnvik_core/stream/offline.hpp"

namespace tarnvik {
namespace {

using nlohmann::json;
using tarnvik_core::params::Params;

// [section] reading the documents

// The sound of one preset object: the table defaults, then every "params" entry.
Params sound_of(const json& object, const std::string& name) {
    Params params;
    // Each entry must be a number that Params::set accepts. A failed entry is reported under the
    // preset's name and key, and the loop carries on, so one bad row leaves that row at its
    // default while the others still apply.
    for (const auto& [key, value] : object.at("params").items()) {
        EXPECT_TRUE(value.is_number()) << name << ": " << key;
        const auto done = params.set(key, value.get<double>());
        EXPECT_TRUE(done) << name << ": " << done.error();
    }
    return params;
}

// The layers of a document as the preset reader gives them to the layer mixer.
std::vector<LayerPreset> layers_of(std::string_view text, const std::string& name) {
    // The base given here is "default". On a read failure the error is reported and an empty list
    // is returned, so callers that loop over the layers check nothing for that preset instead of
    // dereferencing a failed result.
    auto read = preset_layers(text, name, "default");
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(read->layers) : std::vector<LayerPreset>{};
}

// json::at throws json::out_of_range when "name" is missing, and gtest reports that as a failure
// of whichever test is running.
std::string name_of(const json& document) { return document.at("name").get<std::string>(); }

// Parses the built-ins in product::SYNTH order, so index i here and built_ins[i] are the same
// preset. A malformed text makes json::parse throw on the first call to presets().
std::vector<json> documents() {
    std::vector<json> all;
    for (const std::string_view text : product::SYNTH.built_ins) all.push_back(json::parse(text));
    return all;
}

// No bounds check; i must be below built_ins.size(), which the callers get by looping over
// presets().
std::string_view text_of(std::size_t i) { return product::SYNTH.built_ins[i]; }

// A function-local static, so the parse happens once per process and every test reads the same
// vector through a const reference.
const std::vector<json>& presets() {
    static const std::vector<json> all = documents();
    return all;
}

// "part" is either one string or an array of strings. A lone "pad" becomes {"pad"}, and any other
// JSON type makes get throw.
std::vector<std::string> parts_of(const json& document) {
    const json& part = document.at("part");
    if (part.is_string()) return {part.get<std::string>()};
    return part.get<std::vector<std::string>>();
}

// [section] the menu

struct ListedSynth {
    const char* name;
    const char* family;
};

// Row i is the expected name and family of built_ins[i]. The parameterized suite below also takes
// its test names from these rows, so the order matters beyond the menu test.
constexpr ListedSynth MENU[] = {
    {"Daybreak", "Polysynths"}, {"Snapshot", "Polysynths"}, {"Night Drive", "Polysynths"},
    {"Soft Focus", "Polysynths"},
    {"Supernova", "Leads"}, {"Solo Flight", "Leads"}, {"Lightning Rod", "Leads"}, {"Pocket Arcade", "Leads"},
    {"Lowrider", "Leads"}, {"Headliner", "Leads"}, {"Tearaway", "Leads"}, {"Afterburner", "Leads"},
    {"Bedrock", "Basses"}, {"Platform Shoes", "Basses"}, {"Growler", "Basses"}, {"Acid Rain", "Basses"},
    {"Rubber Band", "Basses"}, {"Tunnel Vision", "Basses"}, {"Midnight Run", "Basses"}, {"Ripsaw", "Basses"},
    {"Horizon", "Pads"}, {"Dreamscape", "Pads"}, {"Glacier", "Pads"}, {"Halo", "Pads"}, {"Low Tide", "Pads"},
    {"Featherbed", "Pads"},
    {"Mirrorball", "Strings & Brass"}, {"Silver Screen", "Strings & Brass"}, {"Shoulder Pads", "Strings & Brass"},
    {"Fanfare", "Strings & Brass"},
    {"Lamplight", "Keys & Bells"}, {"Snowglobe", "Keys & Bells"}, {"Wind-Up", "Keys & Bells"},
    {"Strut", "Keys & Bells"}, {"Tin Roof", "Keys & Bells"},
    {"Raindrops", "Plucks & Stabs"}, {"Hummingbird", "Plucks & Stabs"}, {"Warehouse", "Plucks & Stabs"},
    {"Strobe", "Plucks & Stabs"}, {"Bamboo", "Plucks & Stabs"}, {"Wildfire", "Plucks & Stabs"},
    {"Testify", "Organs"}, {"Full Tilt", "Organs"}, {"Late Set", "Organs"}, {"Go-Go", "Organs"},
    {"Velvet Tines", "FM"}, {"Chrome Tines", "FM"}, {"Clocktower", "FM"}, {"Stardust", "FM"},
    {"Teakwood", "FM"}, {"Thumbprint", "FM"}, {"Pinstripe", "FM"}, {"Steel Cable", "FM"}, {"Snap Back", "FM"},
    {"Gold Rush", "FM"}, {"Aurora", "FM"}, {"Mercury", "FM"}, {"Static Bloom", "FM"},
    {"Shapeshifter", "Wavetable"}, {"Vesper", "Wavetable"}, {"Chatterbox", "Wavetable"}, {"Gnasher", "Wavetable"},
    {"Origami", "Wavetable"}, {"Prism", "Wavetable"}, {"Laser Tag", "Wavetable"}, {"Hyperdrive", "Wavetable"},
    {"Mainframe", "Textures & FX"}, {"Sea Breeze", "Textures & FX"}, {"Phantom", "Textures & FX"},
    {"Transmission", "Textures & FX"},
};
constexpr std::size_t PRESET_COUNT = std::size(MENU);
// Adding or removing a row fails to compile until this count changes, and the same count bounds
// the sound suite's range.
static_assert(PRESET_COUNT == 70);

TEST(SynthMenu, ListsTheSeventyPresetsInFamilyAndMenuOrder) {
    // ASSERT rather than EXPECT, because the loop below indexes presets() by MENU's count and must
    // not run past it.
    ASSERT_EQ(presets().size(), PRESET_COUNT);
    for (std::size_t i = 0; i < PRESET_COUNT; ++i) {
        EXPECT_EQ(name_of(presets()[i]), MENU[i].name) << "at " << i;
        EXPECT_EQ(presets()[i].at("family"), MENU[i].family) << MENU[i].name;
    }
}

TEST(SynthMenu, EachPresetHasItsOwnOneLineDescriptionAndAPart) {
    // The only roles a part may name. A typo such as "leads" fails here, and phrase_for would
    // otherwise quietly play it as chords.
    const std::set<std::string> roles = {"chords", "lead", "bass", "pad", "stabs", "fx"};
    std::set<std::string> descriptions;
    for (const json& preset : presets()) {
        const std::string name = name_of(preset);
        const std::string description = preset.at("description").get<std::string>();
        // Counts bytes, so the description must be longer than 40 characters of plain ASCII text.
        EXPECT_GT(description.size(), 40u) << name;
        EXPECT_EQ(description.find('\n'), std::string::npos) << name;
        // std::set::insert returns false in .second when an equal description is already present,
        // which is how repeats are caught.
        EXPECT_TRUE(descriptions.insert(description).second) << name << " repeats a description";
        const auto parts = parts_of(preset);
        EXPECT_FALSE(parts.empty()) << name;
        for (const std::string& part : parts) EXPECT_TRUE(roles.contains(part)) << name << ": " << part;
    }
}

// [section] the documents

// Every preset object names each of the table's rows exactly once, in range, on
// the default base, and picks the synthesizer.
void expect_complete(const json& object, const std::string& name) {
    // Layered presets reach here once per layer, so each layer must carry its own "default" base
    // and its own full parameter set.
    EXPECT_EQ(object.at("base"), "default") << name;
    const json& params = object.at("params");
    // The size check catches extra keys, which the contains loop below cannot see; the loop
    // catches rows that are missing.
    EXPECT_EQ(params.size(), tarnvik_core::params::ROW_COUNT) << name;
    for (const auto& spec : tarnvik_core::params::SPECS)
        EXPECT_TRUE(params.contains(spec.name)) << name << ": " << spec.name;
    // Building the Params through sound_of also pushes every value through Params::set, so any
    // value the table refuses is reported here as well.
    EXPECT_EQ(sound_of(object, name).get("engine"), 0.0) << name;
}

// The starting sound is checked as its own document, because it is not among built_ins. Its parts
// must be exactly chords and then lead, in that order.
TEST(SynthDocuments, StartingSoundIsACompleteSingleSynthSound) {
    const json start = json::parse(product::SYNTH.start_preset_json);
    EXPECT_EQ(start.at("name"), "Session Synth");
    EXPECT_EQ(start.at("family"), "Polysynths");
    EXPECT_EQ(parts_of(start), (std::vector<std::string>{"chords", "lead"}));
    EXPECT_FALSE(start.contains("layers"));
    expect_complete(start, "Session Synth");
}

TEST(SynthDocuments, EveryPresetNamesAllParametersInRange) {
    for (const json& preset : presets()) {
        const std::string name = name_of(preset);
        if (preset.contains("layers")) {
            for (const json& layer : preset.at("layers")) expect_complete(layer, name);
        } else {
            expect_complete(preset, name);
        }
    }
}

// The families that name an oscillator mode use it on every sound.
TEST(SynthDocuments, FamiliesUseTheirOscillatorModes) {
    // The numbers are compared as stored osc1_wave values and are not interpreted here.
    const struct {
        const char* family;
        double osc1_wave;
    } modes[] = {{"Organs", 4.0}, {"FM", 5.0}, {"Wavetable", 6.0}};
    for (const auto& mode : modes) {
        int seen = 0;
        for (std::size_t i = 0; i < presets().size(); ++i) {
            if (presets()[i].at("family") != mode.family) continue;
            ++seen;
            // Reading through layers_of means that every layer of a layered preset in these
            // families must use the mode too, not only the first.
            for (const LayerPreset& layer : layers_of(text_of(i), name_of(presets()[i])))
                EXPECT_EQ(layer.params.get("osc1_wave"), mode.osc1_wave) << name_of(presets()[i]);
        }
        // Without this check, a family that no preset uses would pass with nothing tested.
        EXPECT_GT(seen, 0) << mode.family;
    }
}

// As the layer mixer gets it: A at -1 dB, B at -8 dB an octave up, both on
// every channel without delay, A giving the room.
TEST(SynthDocuments, DreamscapeIsTwoLayersTheSecondAnOctaveUp) {
    const auto found = std::find_if(presets().begin(), presets().end(),
                                    [](const json& p) { return name_of(p) == "Dreamscape"; });
    ASSERT_NE(found, presets().end());
    EXPECT_EQ(parts_of(*found), std::vector<std::string>{"pad"});
    // The iterator's distance from begin() is the index into built_ins, because presets() keeps
    // built_ins order.
    const auto read = preset_layers(text_of(found - presets().begin()), "Dreamscape", "default");
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->layered);
    ASSERT_EQ(read->layers.size(), 2u);
    const struct {
        std::size_t slot;
        float level_db;
        int octave;
        bool room;
    } expected[] = {{0, -1.0f, 0, true}, {1, -8.0f, 1, false}};
    for (std::size_t i = 0; i < 2; ++i) {
        const LayerPreset& layer = read->layers[i];
        EXPECT_EQ(layer.slot, expected[i].slot);
        EXPECT_EQ(layer.level_db, expected[i].level_db);
        EXPECT_EQ(layer.octave, expected[i].octave);
        EXPECT_EQ(layer.room, expected[i].room);
        EXPECT_EQ(layer.channels, 0xFFFF);
        EXPECT_EQ(layer.delay_ms, 0.0f);
    }
    // Two equal layers would only double one sound, so the layers' parameters must differ.
    EXPECT_NE(read->layers[0].params, read->layers[1].params);
    // Only single sounds elsewhere.
    for (const json& preset : presets())
        EXPECT_EQ(preset.contains("layers"), name_of(preset) == "Dreamscape") << name_of(preset);
}

// The starting sound is compared too. With 71 sounds that makes 71·70/2 = 2485 comparisons of
// whole layer lists. A two-layer list never equals a one-layer list, so Dreamscape can only clash
// with another layered sound.
TEST(SynthDocuments, NoTwoPresetsAreTheSameSound) {
    std::vector<std::pair<std::string, std::vector<Params>>> sounds;
    sounds.push_back({"Session Synth", {sound_of(json::parse(product::SYNTH.start_preset_json), "start")}});
    for (std::size_t i = 0; i < presets().size(); ++i) {
        std::vector<Params> layers;
        for (LayerPreset& layer : layers_of(text_of(i), name_of(presets()[i])))
            layers.push_back(std::move(layer.params));
        sounds.push_back({name_of(presets()[i]), std::move(layers)});
    }
    for (std::size_t i = 0; i < sounds.size(); ++i)
        for (std::size_t j = i + 1; j < sounds.size(); ++j)
            EXPECT_NE(sounds[i].second, sounds[j].second) << sounds[i].first << " and " << sounds[j].first;
}

// [section] the sound

// Half the usual rate keeps the test quick; levels against the starting sound
// move by a few tenths of an LU at most against 48 kHz.
constexpr double SYNTH_RATE_HZ = 24000.0;
// Silence rendered after the last event, so that releases and room tails reach the meter.
constexpr double SYNTH_TAIL_S = 2.0;
// Allowed distance either way from the starting sound on the same phrase: −20 LUFS passes against
// a start of −22.5, and −25.5 does not.
constexpr double SYNTH_SPREAD_LU = 3.0;

using tarnvik_core::midi::Event;
using tarnvik_core::midi::EventKind;

// starting_synth fills its vector in this order and indexes it by the enum's value, so the two
// orders must stay the same.
enum class Phrase { Chords, Stabs, Line, Bass };

// What a preset is played with: its first part.
Phrase phrase_for(const json& document) {
    // Only the first part counts. "pad", "chords" and "fx" all fall through to Chords, and Session
    // Synth's {"chords", "lead"} is played as Chords.
    const std::string part = parts_of(document).front();
    if (part == "lead") return Phrase::Line;
    if (part == "bass") return Phrase::Bass;
    if (part == "stabs") return Phrase::Stabs;
    return Phrase::Chords;
}

// The NoteOn and NoteOff are pushed together, so the list is out of time order until events_of
// sorts it.
void note(std::vector<Event>& events, int key, double on_s, double off_s, uint8_t velocity = 100) {
    events.push_back({EventKind::NoteOn{static_cast<uint8_t>(key), velocity}, on_s, 0});
    events.push_back({EventKind::NoteOff{static_cast<uint8_t>(key)}, off_s, 0});
}

std::vector<Event> events_of(Phrase phrase) {
    std::vector<Event> events;
    switch (phrase) {
    case Phrase::Chords:  // C, F and G major over a bass note, held a second each
        for (int key : {48, 64, 67, 72}) note(events, key, 0.0, 1.0);
        for (int key : {53, 65, 69, 72}) note(events, key, 1.0, 2.0);
        for (int key : {55, 62, 67, 71}) note(events, key, 2.0, 3.2);
        break;
    case Phrase::Stabs:  // short chords on the beat and off it
        for (int hit = 0; hit < 8; ++hit)
            for (int key : {57, 60, 64, 67}) note(events, key + (hit >= 4 ? 5 : 0), 0.375 * hit, 0.375 * hit + 0.18);
        break;
    case Phrase::Line:  // a melody around the treble, its notes tied in the middle
        // Each tuple holds a key, a start and a length. 76 runs from 0.6 to 1.2 s and 79 starts at
        // 1.15 s, so for 0.05 s two notes sound at once: that overlap is the tie.
        for (const auto& [key, at, length] : std::initializer_list<std::tuple<int, double, double>>{
                 {72, 0.0, 0.3}, {74, 0.3, 0.3}, {76, 0.6, 0.6}, {79, 1.15, 0.45}, {77, 1.55, 0.3},
                 {76, 1.85, 0.3}, {74, 2.15, 0.3}, {72, 2.45, 0.9}})
            note(events, key, at, at + length);
        break;
    case Phrase::Bass:  // eighths of a bass line two octaves under middle C
        // Thirteen notes 0.25 s apart, each held 0.22 s, so repeated keys never overlap and the
        // last note ends at 3.22 s.
        for (const auto& [key, at] : std::initializer_list<std::pair<int, double>>{
                 {36, 0.0}, {36, 0.25}, {48, 0.5}, {36, 0.75}, {43, 1.0}, {46, 1.25}, {48, 1.5}, {43, 1.75},
                 {41, 2.0}, {41, 2.25}, {53, 2.5}, {41, 2.75}, {43, 3.0}})
            note(events, key, at, at + 0.22);
        break;
    }
    // The sort is stable, so at equal times the insertion order stays. Key 72 is pushed as off at
    // 1.0 s before the next on at 1.0 s, so it is released and then struck again, and the old
    // release does not cut the new note.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return events;
}

// Moves only the NoteOn and NoteOff keys; times and velocities stay. With an octave of 1, keys
// move by 12, so the chord bass note 48 becomes 60.
std::vector<Event> shifted(std::vector<Event> events, int keys) {
    for (Event& event : events) {
        if (const auto* on = event.kind.get_if<EventKind::NoteOn>())
            event.kind = EventKind::NoteOn{static_cast<uint8_t>(on->key + keys), on->velocity};
        if (const auto* off = event.kind.get_if<EventKind::NoteOff>())
            event.kind = EventKind::NoteOff{static_cast<uint8_t>(off->key + keys)};
    }
    return events;
}

struct SynthHeard {
    double loudness_lufs = 0.0;
    double peak = 0.0;
    double dc_dbfs = 0.0;  // the larger side's mean over the whole render
    bool finite = true;
};

// The layers rendered one by one at their levels and octaves and added, each in
// its own room (the mixer shares the first layer's room; the level barely differs).
SynthHeard render(const std::vector<LayerPreset>& layers, Phrase phrase) {
    // The mix buffers grow to the longest layer rendered so far; resize fills the new samples with
    // zero, so a shorter layer simply adds nothing past its end.
    std::vector<float> left, right;
    for (const LayerPreset& layer : layers) {
        auto engine =
            tarnvik_core::stream::build(layer.params, SYNTH_RATE_HZ, tarnvik_core::render::QualityLevel::Final, 1);
        const auto events = shifted(events_of(phrase), 12 * layer.octave);
        const auto sound = tarnvik_core::stream::render_offline_timed(*engine, events, SYNTH_RATE_HZ, SYNTH_TAIL_S, nullptr);
        // Decibels to a linear factor: −1 dB gives about 0.891, and −8 dB gives 10^(−0.4) ≈ 0.398.
        const float gain = static_cast<float>(std::pow(10.0, layer.level_db / 20.0));
        left.resize(std::max(left.size(), sound.left.size()));
        // Right is kept at left's size, so both channels always share the same indices.
        right.resize(left.size());
        for (std::size_t i = 0; i < sound.left.size(); ++i) {
            left[i] += gain * static_cast<float>(sound.left[i]);
            right[i] += gain * static_cast<float>(sound.right[i]);
        }
    }
    SynthHeard heard;
    double sum_left = 0.0, sum_right = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        heard.finite = heard.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        heard.peak = std::max({heard.peak, double(std::fabs(left[i])), double(std::fabs(right[i]))});
        sum_left += left[i];
        sum_right += right[i];
    }
    // The offset is the absolute mean of whichever side has the larger absolute sum. A mean of
    // 0.001 is exactly −60 dBFS and fails the strict check below. A mean of zero gives −infinity,
    // which passes.
    const double mean = std::max(std::fabs(sum_left), std::fabs(sum_right)) / static_cast<double>(left.size());
    heard.dc_dbfs = 20.0 * std::log10(mean);
    // The mixed float buffers go to tarnvik_core's integrated-loudness routine at the test's rate.
    heard.loudness_lufs = tarnvik_core::loudness::integrated(left, right, SYNTH_RATE_HZ);
    return heard;
}

const SynthHeard& starting_synth(Phrase phrase) {
    // On the first call, the static lambda renders the starting sound on all four phrases; every
    // later call for any phrase only indexes the result.
    static const auto heard = [] {
        std::vector<SynthHeard> all;
        for (Phrase p : {Phrase::Chords, Phrase::Stabs, Phrase::Line, Phrase::Bass})
            all.push_back(render(layers_of(product::SYNTH.start_preset_json, "Session Synth"), p));
        return all;
    }();
    return heard[static_cast<std::size_t>(phrase)];
}

class SynthPresetSound : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SynthPresetSound, IsCleanAndAsLoudAsTheStartingSound) {
    // Asserted before presets() is indexed with GetParam(), whose range comes from MENU's count.
    ASSERT_EQ(presets().size(), PRESET_COUNT);
    const json& preset = presets()[GetParam()];
    const Phrase phrase = phrase_for(preset);
    // A preset is compared with the starting sound playing the same phrase, so a bass preset is
    // judged against Session Synth playing the bass line, not its chords.
    const SynthHeard& start = starting_synth(phrase);
    ASSERT_TRUE(start.finite);
    ASSERT_LT(start.peak, 1.0);
    ASSERT_GT(start.loudness_lufs, -40.0);

    const SynthHeard heard = render(layers_of(text_of(GetParam()), name_of(preset)), phrase);
    EXPECT_TRUE(heard.finite);
    EXPECT_LT(heard.peak, 1.0);
    EXPECT_NEAR(heard.loudness_lufs, start.loudness_lufs, SYNTH_SPREAD_LU);
    EXPECT_LT(heard.dc_dbfs, -60.0);  // an offset wastes headroom and thumps at every note
}

INSTANTIATE_TEST_SUITE_P(EveryPreset, SynthPresetSound, ::testing::Range<std::size_t>(0, PRESET_COUNT),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names keep only letters and digits, so "Wind-Up" becomes
                             // "WindUp" and "Night Drive" becomes "NightDrive". The cast to
                             // unsigned char keeps std::isalnum defined for bytes above 127.
                             std::string name = MENU[info.param].name;
                             std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                             return name;
                         });

}  // namespace
}  // namespace tarnvik
