/*
 * Tests the built-in preset table and the documents of each edition. It checks the organ table's
 * order, headings and parts against ORGAN_MENU, that built_ins() is built once per edition, and
 * how read_built_in handles odd or broken JSON. It also checks that every edition document is a
 * complete single sound, and that each preset's settings give what its name and description
 * promise. Tonewheel presets are checked through drawbar patterns and pipe presets through sets of
 * stops. built_ins() depends on the edition chosen with product::set, so most tests choose the
 * organ edition first.
 */
#include "tarnvik/builtin_presets.hpp"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tarnvik/presets.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/params.hpp"

namespace tarnvik {
namespace {

using nlohmann::json;
using tarnvik_core::params::Params;

// Sets the organ edition before each test, so built_ins() gives the organ table whatever ran
// before.
class OrganBuiltIns : public ::testing::Test {
protected:
    void SetUp() override { product::set(product::ORGAN); }
};

// One expected menu entry: the name, its heading, and the document's "part" array, whose order
// matters.
struct Listed {
    const char* name;
    const char* family;
    std::vector<std::string> part;
};

// The organ edition's menu: names, headings and musical roles in order.
const Listed ORGAN_MENU[] = {
    {"Back Pew", "Classic", {"chords"}},
    {"Flute Stop", "Classic", {"lead", "chords"}},
    {"Soul Jazz", "Jazz & Soul", {"lead", "chords"}},
    {"Smoky Ballad", "Jazz & Soul", {"chords", "lead"}},
    {"Funk Stabs", "Jazz & Soul", {"chords"}},
    {"Soul Swirl", "Jazz & Soul", {"chords"}},
    {"Sunday Morning", "Gospel & Church", {"chords", "lead"}},
    {"Praise Pad", "Gospel & Church", {"chords"}},
    {"Sanctuary", "Gospel & Church", {"chords"}},
    {"Rock Grind", "Rock & Blues", {"chords", "lead"}},
    {"Stack Amp", "Rock & Blues", {"chords", "lead"}},
    {"Blues Shuffle", "Rock & Blues", {"chords", "lead"}},
    {"Psychedelic", "Rock & Blues", {"chords", "lead"}},
    {"Cathedral Ballad", "Ballads & Pop", {"chords"}},
    {"Pop Bright", "Ballads & Pop", {"chords"}},
    {"Reggae Bubble", "Ballads & Pop", {"chords"}},
    {"Hymn", "Pipe: Church", {"chords"}},
    {"Full Organ", "Pipe: Church", {"chords"}},
    {"Wedding March", "Pipe: Church", {"chords", "lead"}},
    {"Quiet Prayer", "Pipe: Church", {"chords"}},
    {"Celestial Strings", "Pipe: Church", {"chords"}},
    {"Organo Pleno", "Pipe: Classical", {"chords"}},
    {"Toccata", "Pipe: Classical", {"chords", "lead"}},
    {"Renaissance Positive", "Pipe: Classical", {"chords"}},
    {"Soft Flutes", "Pipe: Solo Stops", {"lead", "chords"}},
    {"Cornet", "Pipe: Solo Stops", {"lead"}},
    {"Trumpet Tune", "Pipe: Solo Stops", {"lead"}},
    {"Oboe Solo", "Pipe: Solo Stops", {"lead"}},
};

// The counts must match before the loop indexes both arrays side by side.
TEST_F(OrganBuiltIns, TableListsTheMenuOnceBuilt) {
    const std::vector<BuiltIn>& table = built_ins();
    ASSERT_EQ(table.size(), std::size(ORGAN_MENU));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(ORGAN_MENU[i].name);
        EXPECT_EQ(table[i].name, ORGAN_MENU[i].name);
        EXPECT_EQ(table[i].family, ORGAN_MENU[i].family);
        EXPECT_FALSE(table[i].description.empty());
        // The table keeps each edition document's text as it is.
        EXPECT_EQ(table[i].json, product::ORGAN.built_ins[i]);
        EXPECT_EQ(json::parse(table[i].json)["part"].get<std::vector<std::string>>(), ORGAN_MENU[i].part);
    }
    // A second call gives the same vector and the same string storage, so the table is built once
    // for the edition, not rebuilt on each call.
    EXPECT_EQ(&built_ins(), &table);
    EXPECT_EQ(built_ins()[0].name.data(), table[0].name.data());
}

// A table asked for before the program set its edition (the default edition's)
// does not stand in for the edition set after it. In a process of its own, where
// no edition is set yet.
TEST(BuiltInTablesDeathTest, TheEditionSetAfterAnEarlyAskHasItsOwnTable) {
    // The threadsafe style runs this test alone in a fresh process, where no fixture has set an
    // edition yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ask_early_then_set = [] {
        // This first call sees the default edition, which the check below requires to be the
        // synth's.
        const std::size_t early = built_ins().size();
        product::set(product::ORGAN);
        const std::vector<BuiltIn>& table = built_ins();
        // Passes only if the early table had the synth's size and the later one has the organ's
        // size and the organ's first name.
        const bool organ = early == product::SYNTH.built_ins.size() && table.size() == product::ORGAN.built_ins.size() &&
                           table.front().name == read_built_in(product::ORGAN.built_ins.front()).name;
        // The child's exit code carries the result, since only the exit status is checked.
        std::exit(organ ? 0 : 1);
    };
    // The empty pattern accepts any output from the child.
    EXPECT_EXIT(ask_early_then_set(), ::testing::ExitedWithCode(0), "");
}

TEST(BuiltInEntry, NamesThatAreMissingOrNotStringsAreEmpty) {
    // A family that is a number, not a string, reads as empty, while the other fields are still
    // read.
    const BuiltIn entry = read_built_in(R"({"name": "Odd", "description": "no heading", "family": 4})");
    EXPECT_EQ(entry.name, "Odd");
    EXPECT_EQ(entry.description, "no heading");
    EXPECT_EQ(entry.family, "");
    // JSON that is not an object gives empty fields but keeps the text.
    const BuiltIn list = read_built_in("[1, 2]");
    EXPECT_EQ(list.name, "");
    EXPECT_EQ(list.json, "[1, 2]");
}

TEST(BuiltInEntryDeathTest, DocumentThatIsNotJsonEndsTheProgram) {
    // The expected message is a pattern matched against the dying program's error output.
    EXPECT_DEATH(read_built_in("{\"name\": "), "a built-in preset's file");
}

// Every organ document and both starting sounds: a single sound on the base "default" that
// names every parameter of the table, read without a fault.
TEST(EditionDocuments, AreCompleteSingleSounds) {
    // Both starting sounds and every organ built-in go through the same checks.
    std::vector<std::string_view> texts{product::ORGAN.start_preset_json, product::SYNTH.start_preset_json};
    texts.insert(texts.end(), product::ORGAN.built_ins.begin(), product::ORGAN.built_ins.end());
    for (const std::string_view text : texts) {
        const json document = json::parse(text);
        SCOPED_TRACE(document.value("name", "?"));
        EXPECT_EQ(document["base"], "default");
        // No "layers" key means a single sound, which the parse below reports as not layered.
        EXPECT_FALSE(document.contains("layers"));
        std::set<std::string> named;
        for (const auto& [key, value] : document["params"].items()) named.insert(key);
        // The key count must equal ROW_COUNT and every spec name must appear, so no parameter is
        // left to a default.
        EXPECT_EQ(named.size(), tarnvik_core::params::ROW_COUNT);
        for (const auto& spec : tarnvik_core::params::SPECS) EXPECT_TRUE(named.contains(std::string(spec.name))) << spec.name;
        // Parsed on base "default", with "built-in" as the label for errors.
        auto read = preset_layers(text, "built-in", "default");
        ASSERT_TRUE(read) << read.error();
        EXPECT_FALSE(read->layered);
    }
    // The synth's starting sound uses engine 0, while the organ presets below use 1 and 2.
    EXPECT_EQ(json::parse(product::SYNTH.start_preset_json)["params"]["engine"], 0);
}

TEST(EditionDocuments, OrganStartingSoundIsTheRegistrationItNames) {
    const json document = json::parse(product::ORGAN.start_preset_json);
    EXPECT_EQ(document["name"], "Duvovar Edovi");
    EXPECT_EQ(document["family"], "Classic");
    EXPECT_EQ(document["part"], json({"chords"}));
    auto read = preset_layers(product::ORGAN.start_preset_json, "start", "default");
    ASSERT_TRUE(read) << read.error();
    const Params& p = read->layers[0].params;
    // Drawbars run from 0, pushed in, to 8, all the way out.
    for (const char* bar : {"organ_16", "organ_513", "organ_8", "upper_16", "upper_513", "upper_8", "lower_8", "lower_4"})
        EXPECT_EQ(p.get(bar), 8.0) << bar;
    EXPECT_EQ(p.get("pedal_16"), 6.0);
    EXPECT_EQ(p.get("pedal_8"), 3.0);
    for (const char* bar : {"organ_4", "organ_223", "organ_2", "organ_135", "organ_113", "organ_1", "upper_4",
                            "upper_223", "upper_2", "upper_135", "upper_113", "upper_1", "lower_16", "lower_513",
                            "lower_223", "lower_2", "lower_135", "lower_113", "lower_1"})
        EXPECT_EQ(p.get(bar), 0.0) << bar;
    EXPECT_EQ(p.get("engine"), 1.0);
    EXPECT_EQ(p.get("vibrato"), 6.0);
    EXPECT_EQ(p.get("speaker"), 1.0);
    EXPECT_EQ(p.get("speaker_speed"), 0.0);
}

// [section] what the descriptions name

// The nine upper drawbars as a pattern: '0' in, '8' all the way out, '+' out
// some way, '.' anything.
struct Drawbars {
    // `upper` holds nine pattern characters in groups of three; the spaces are removed before use.
    const char* name;
    const char* upper;
    // Knobs that must equal these values exactly, next to the looser pattern.
    std::vector<std::pair<const char*, double>> exact;
};

const Drawbars TONEWHEEL_NAMED[] = {
    {"Back Pew", "00+ +00 000", {{"vibrato", 4}, {"speaker", 1}}},
    {"Flute Stop", "008 000 000", {{"vibrato", 3}}},
    {"Soul Jazz", "+++ 000 000", {{"perc", 1}, {"perc_third", 1}, {"vibrato", 0}, {"speaker", 1}, {"speaker_speed", 0}}},
    {"Smoky Ballad", "... ... ...", {{"perc", 1}, {"perc_third", 0}, {"perc_soft", 1}, {"vibrato", 6}, {"speaker", 1}, {"speaker_speed", 0}}},
    {"Funk Stabs", "... ... ...", {{"perc", 1}, {"perc_third", 0}, {"key_click", 1}, {"vibrato", 0}, {"speaker", 1}, {"speaker_speed", 2}}},
    {"Soul Swirl", "888 000 000", {{"vibrato", 6}, {"speaker", 1}, {"speaker_speed", 1}}},
    {"Sunday Morning", "888 888 888", {{"vibrato", 6}, {"speaker", 1}, {"speaker_speed", 1}}},
    {"Praise Pad", "888 000 00+", {{"vibrato", 6}, {"speaker", 1}, {"speaker_speed", 0}}},
    {"Sanctuary", "+++ +++ +++", {{"speaker", 0}, {"vibrato", 4}}},
    {"Rock Grind", "888 000 000", {{"speaker", 1}, {"speaker_speed", 1}}},
    {"Stack Amp", "888 888 888", {{"speaker", 0}, {"drive", 1}, {"vibrato", 0}}},
    {"Blues Shuffle", "... ... ...", {{"vibrato", 3}, {"speaker", 1}, {"speaker_speed", 0}}},
    {"Psychedelic", "888 888 888", {{"vibrato", 3}, {"speaker", 1}, {"speaker_speed", 1}}},
    {"Cathedral Ballad", "808 ... ...", {{"vibrato", 6}, {"speaker", 1}, {"speaker_speed", 0}}},
    {"Pop Bright", "008 ... ...", {{"vibrato", 6}, {"speaker", 1}, {"speaker_speed", 0}}},
    {"Reggae Bubble", "... ... ...", {{"vibrato", 0}, {"key_click", 1}, {"speaker", 1}, {"speaker_speed", 0}}},
};

// In the order of the pattern's nine positions, left to right.
constexpr const char* UPPER[] = {"upper_16", "upper_513", "upper_8", "upper_4", "upper_223",
                                 "upper_2", "upper_135", "upper_113", "upper_1"};

// Finds the built-in by name and returns its first layer's parameters. A parse failure or an
// unknown name is recorded as a test failure, and default Params come back so the caller's checks
// still run.
Params built_in_params(std::string_view name) {
    for (const BuiltIn& entry : built_ins()) {
        if (entry.name != name) continue;
        auto read = preset_layers(entry.json, entry.name, "default");
        EXPECT_TRUE(read) << read.error();
        return read ? read->layers[0].params : Params();
    }
    ADD_FAILURE() << "no built-in " << name;
    return Params();
}

TEST_F(OrganBuiltIns, TonewheelPresetsPullTheDrawbarsTheyName) {
    for (const Drawbars& preset : TONEWHEEL_NAMED) {
        SCOPED_TRACE(preset.name);
        const Params p = built_in_params(preset.name);
        EXPECT_EQ(p.get("engine"), 1.0);
        std::string pattern(preset.upper);
        std::erase(pattern, ' ');
        // Guards the index loop: a pattern with a wrong count of characters would misalign every
        // bar.
        ASSERT_EQ(pattern.size(), 9u);
        for (std::size_t i = 0; i < 9; ++i) {
            const double bar = p.get(UPPER[i]);
            // '.' falls to the default case and leaves that bar unchecked.
            switch (pattern[i]) {
                case '0': EXPECT_EQ(bar, 0.0) << UPPER[i]; break;
                case '8': EXPECT_EQ(bar, 8.0) << UPPER[i]; break;
                case '+': EXPECT_GT(bar, 0.0) << UPPER[i]; break;
                default: break;
            }
        }
        for (const auto& [knob, value] : preset.exact) EXPECT_EQ(p.get(knob), value) << knob;
    }
    // The percussion's bite, a warm or hard-pushed amplifier, a big room.
    EXPECT_GE(built_in_params("Sunday Morning").get("drive"), 0.3);
    EXPECT_GE(built_in_params("Rock Grind").get("drive"), 0.6);
    EXPECT_GT(built_in_params("Blues Shuffle").get("drive"), built_in_params("Back Pew").get("drive"));
    EXPECT_GE(built_in_params("Cathedral Ballad").get("reverb_decay"), 3.0);
    const Params pop = built_in_params("Pop Bright");
    // Three bars of at most 8 each must add up to more than 12, such as 8 + 4 + 1.
    EXPECT_GT(pop.get("upper_2") + pop.get("upper_113") + pop.get("upper_1"), 12.0);
}

// The stops a pipe preset names; with `only`, no other manual stop is drawn.
struct Stops {
    const char* name;
    std::vector<const char*> drawn;
    // `only` holds for manual stops only; pedal stops are never required to be off.
    bool only;
    std::vector<std::pair<const char*, double>> exact;
};

const Stops PIPE_NAMED[] = {
    {"Hymn", {"gt_principal8", "gt_octave4", "gt_rohrflote8", "pd_subbass16"}, false, {{"pipe_sw_to_gt", 1}}},
    {"Wedding March",
     {"gt_principal8", "gt_octave4", "gt_fifteenth", "gt_mixture", "gt_trumpet8", "pd_subbass16", "pd_violone16",
      "pd_octave8", "pd_choralbass4", "pd_trombone16"},
     false, {}},
    {"Quiet Prayer", {"sw_gedackt8"}, true, {{"pipe_tremulant", 1}, {"pipe_sw_to_gt", 1}}},
    {"Celestial Strings", {"sw_gamba8", "sw_celeste8"}, true, {{"pipe_sw_to_gt", 1}}},
    {"Organo Pleno", {"gt_principal8", "gt_octave4", "gt_twelfth", "gt_fifteenth", "gt_mixture", "pd_choralbass4"},
     true, {{"pipe_temperament", 1}}},
    {"Toccata",
     {"gt_principal8", "gt_octave4", "gt_mixture", "gt_trumpet8", "sw_oboe8", "pd_subbass16", "pd_violone16",
      "pd_octave8", "pd_choralbass4", "pd_trombone16"},
     false, {{"pipe_sw_to_gt", 1}}},
    {"Renaissance Positive", {"gt_rohrflote8", "gt_spitzflote4", "gt_fifteenth"}, true, {{"pipe_temperament", 2}}},
    {"Soft Flutes", {"sw_gedackt8", "sw_flute4"}, true, {{"pipe_sw_to_gt", 1}}},
    {"Cornet", {"sw_gedackt8", "sw_flute4", "sw_nazard", "sw_flautino2", "sw_tierce"}, true, {{"pipe_sw_to_gt", 1}}},
    {"Trumpet Tune", {"gt_trumpet8", "gt_principal8"}, true, {}},
    {"Oboe Solo", {"sw_oboe8", "sw_gedackt8"}, true, {{"pipe_tremulant", 1}, {"pipe_sw_to_gt", 1}}},
};

TEST_F(OrganBuiltIns, PipePresetsDrawTheStopsTheyName) {
    std::vector<std::string> stops;
    for (const auto& spec : tarnvik_core::params::SPECS) {
        const std::string_view name = spec.name;
        if (name.starts_with("pipe_gt_") || name.starts_with("pipe_sw_") || name.starts_with("pipe_pd_"))
            if (!name.ends_with("_to_gt") && !name.ends_with("_to_pd")) stops.emplace_back(name);
    }
    // The stops are the pipe_gt_, pipe_sw_ and pipe_pd_ parameters without the couplers, which end
    // in _to_gt or _to_pd.
    ASSERT_EQ(stops.size(), 23u);
    for (const Stops& preset : PIPE_NAMED) {
        SCOPED_TRACE(preset.name);
        const Params p = built_in_params(preset.name);
        EXPECT_EQ(p.get("engine"), 2.0);
        std::set<std::string> drawn;
        // The table leaves out the "pipe_" prefix, which is added here to match the parameter
        // names.
        for (const char* stop : preset.drawn) drawn.insert(std::string("pipe_") + stop);
        for (const std::string& stop : stops) {
            if (drawn.contains(stop)) {
                EXPECT_EQ(p.get(stop), 1.0) << stop;
            } else if (preset.only && !stop.starts_with("pipe_pd_")) {
                EXPECT_EQ(p.get(stop), 0.0) << stop;
            }
        }
        for (const auto& [knob, value] : preset.exact) EXPECT_EQ(p.get(knob), value) << knob;
    }
    // Full Organ draws every one of the 23 stops and all three couplers.
    const Params full = built_in_params("Full Organ");
    for (const std::string& stop : stops) EXPECT_EQ(full.get(stop), 1.0) << stop;
    for (const char* coupler : {"pipe_sw_to_gt", "pipe_gt_to_pd", "pipe_sw_to_pd"}) EXPECT_EQ(full.get(coupler), 1.0);
}

}  // namespace
}  // namespace tarnvik
