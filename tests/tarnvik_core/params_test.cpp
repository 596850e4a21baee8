/*
 * Tests the engine's parameter layer: the fixed table `SPECS` of 181 rows, name lookup through
 * `Params::index` and `Params::row`, and range-checked writes through `set`, `set_curve` and the
 * text parsers `apply_override` and `apply_curve`. Refusals are compared as whole sentences. They
 * carry a tool name that `name_tool` sets for the whole process, so the one test that changes it
 * sets it back to `bellowyn-cli`, the name every other expected sentence uses. Each case builds a
 * fresh `Params`, so no case sees another's writes.
 */
#include "tarnvik_core/params.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik_core::params {
namespace {

// Non-finite inputs. A refusal must print them as `inf`, `-inf` or `NaN`, and each must be refused
// like any other out-of-range value.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The refusal sentence, or "ok" when the call succeeded.
std::string outcome(const std::expected<void, std::string>& result) {
    // Turns the result into one string so a case table can list successes and refusal sentences in
    // a single column.
    return result ? std::string("ok") : result.error();
}

// Curves name their row by number (see the `{21, ...}` entries below), so each listed row must
// stay at its index. A shifted table fails here first.
TEST(ParamTable, RowsWithUnusualRangesSitWhereStoredSetsExpectThem) {
    struct Case { std::size_t row; const char* name; double min, max, default_value; };
    const Case cases[] = {
        {0, "osc1_wave", 0, 6, 0},
        {18, "unison_count", 1, 7, 1},
        {21, "filter_cutoff", 20, 20000, 2000},
        {46, "polyphony", 1, 32, 16},
        {61, "organ_perc_harmonic", 2, 3, 2},
        {102, "reverb_character", 0, 64, 15},
        {104, "gain", -40, 24, 0},
        {107, "engine", 0, 2, 0},
        {139, "speaker", 0, 1, 1},
        {177, "pipe_auto_pedal", 0, 3, 2},
        {180, "pipe_swell", 0, 1, 1},
    };
    // Asserted rather than expected: the loop below indexes `SPECS` directly and would read past
    // the end of a shorter table.
    ASSERT_EQ(SPECS.size(), 181u);
    for (const Case& c : cases) {
        const ParamSpec& spec = SPECS[c.row];
        EXPECT_EQ(spec.name, c.name) << c.row;
        EXPECT_EQ(spec.min, c.min) << c.name;
        EXPECT_EQ(spec.max, c.max) << c.name;
        EXPECT_EQ(spec.default_value, c.default_value) << c.name;
    }
}

TEST(ParamTable, DrawbarHintsShareTheirWordsAcrossAManual) {
    // Dereferences the lookup without a check, so every name passed in must be a real row.
    const auto hint = [](std::string_view name) { return SPECS[*Params::index(name)].hint; };
    EXPECT_EQ(hint("upper_16"), "Upper manual's drawbar 16' (an octave under the key), 0-8: each step 3 dB, 0 none");
    EXPECT_EQ(hint("upper_513"), "Upper manual's drawbar 5 1/3' (a fifth over), 0-8: each step 3 dB, 0 none");
    EXPECT_EQ(hint("lower_1"),
              "Lower manual's drawbar 1' (three octaves over), 0-8 (with the manuals by channel: channel 2)");
}

// Lookup is exact: case, a trailing space or a missing letter all give no row. An alias resolves
// to its target's index, for example `room` and `reverb_mix` both give 98.
TEST(ParamNames, ResolveAliasesAndRowsExactlyButNotSisterNames) {
    struct Case { const char* name; std::optional<std::size_t> row; };
    const Case cases[] = {
        {"gain", 104},
        {"room", 98},
        {"reverb_mix", 98},
        {"room_size", 100},
        {"leslie", 139},  // the speaker switch, not its speed
        {"leslie_speed", 140},
        {"leslie_balance", 141},
        {"pipe_swell", 180},
        {"Gain", std::nullopt},
        {"Room", std::nullopt},
        {"gain ", std::nullopt},
        {"gai", std::nullopt},
        {"", std::nullopt},
        {"attack", std::nullopt},  // a sister-edition name is not a row
        {"hammer_weight", std::nullopt},
        {"no_such_knob", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Params::index(c.name), c.row) << c.name;
        // A name that finds no row makes no `Row` either: what holds one names a parameter.
        const std::optional<Row> row = Params::row(c.name);
        // Maps a `Row` to its index, or to `nullopt`, so both lookups are checked against the same
        // expected row.
        EXPECT_EQ(row ? std::optional(row->index()) : std::nullopt, c.row) << c.name;
        if (row) {
            // Round trip: whatever name a `Row` reports must resolve back to that same index.
            EXPECT_EQ(*Params::index(row->name()), row->index()) << c.name;
        }
    }
}

TEST(ParamSet, DefaultSetHoldsTheTableDefaults) {
    const Params params;
    ASSERT_EQ(params.values.size(), 181u);
    for (std::size_t row = 0; row < SPECS.size(); ++row) EXPECT_EQ(params.values[row], SPECS[row].default_value);
    EXPECT_TRUE(params.curves.empty());
    // The preset named `default` equals a default-built set. Preset names are matched exactly,
    // with no case folding or trimming.
    EXPECT_EQ(preset("default"), params);
    EXPECT_EQ(preset("Default").error(), "unknown preset 'Default' (see `bellowyn-cli presets`)");
    EXPECT_EQ(preset(" default").error(), "unknown preset ' default' (see `bellowyn-cli presets`)");
}

// The engine library does not know the edition: the program names its tool.
TEST(ParamSet, RefusalsNameTheToolTheProgramNamed) {
    // `name_tool` is process-wide state. Both refusals are built while it is set to `quorzel-cli`,
    // then the name is restored before anything can fail.
    name_tool("quorzel-cli");
    const std::string preset_refusal = preset("Tuba").error();
    const std::string param_refusal = Params{}.set("wobble", 1).error();
    name_tool("bellowyn-cli");
    EXPECT_EQ(preset_refusal, "unknown preset 'Tuba' (see `quorzel-cli presets`)");
    EXPECT_EQ(param_refusal, "unknown parameter 'wobble' (see `quorzel-cli params`)");
}

TEST(ParamSet, SetStoresInRangeValuesAndRefusesTheRestUnchanged) {
    struct Case { const char* name; double value; const char* outcome; };
    const Case cases[] = {
        {"osc1_pw", 0.05, "ok"},
        {"osc1_pw", 0.95, "ok"},
        {"osc1_pw", 0.96, "parameter 'osc1_pw' = 0.96 out of range [0.05, 0.95]"},
        {"gain", 30, "parameter 'gain' = 30 out of range [-40, 24]"},
        {"gain", -40.5, "parameter 'gain' = -40.5 out of range [-40, 24]"},
        {"gain", inf, "parameter 'gain' = inf out of range [-40, 24]"},
        {"gain", -inf, "parameter 'gain' = -inf out of range [-40, 24]"},
        {"gain", nan, "parameter 'gain' = NaN out of range [-40, 24]"},
        // A number too long to repeat is named by the bound it passes.
        {"osc1_pw", 1e20, "parameter 'osc1_pw' = more than 0.95 out of range [0.05, 0.95]"},
        {"gain", -1e300, "parameter 'gain' = less than -40 out of range [-40, 24]"},
        {"reverb_mix", 2, "parameter 'reverb_mix' = 2 out of range [0, 1]"},  // named as typed
        {"hamemr_weight", 1, "unknown parameter 'hamemr_weight' (see `bellowyn-cli params`)"},
        {"Gain", 1, "unknown parameter 'Gain' (see `bellowyn-cli params`)"},
    };
    for (const Case& c : cases) {
        Params params;
        // Copied so that, on a refusal, the test can show the set was left untouched.
        const Params before = params;
        const std::string result = outcome(params.set(c.name, c.value));
        EXPECT_EQ(result, c.outcome) << c.name;
        if (result == "ok") {
            // Only successes read the value back. A refused NaN would never compare equal anyway.
            EXPECT_EQ(params.get(c.name), c.value) << c.name;
        } else {
            EXPECT_EQ(params, before) << c.name;
        }
    }
}

// A write through an alias lands in the target row (`reverb_amount`). Every name for that row then
// reads the same value.
TEST(ParamSet, AliasWritesAndReadsItsRow) {
    Params params;
    ASSERT_TRUE(params.set("room", 0.3));
    EXPECT_EQ(params.get("reverb_amount"), 0.3);
    EXPECT_EQ(params.get("room"), 0.3);
    EXPECT_EQ(params.get("reverb_mix"), 0.3);
}

TEST(ParamSet, SisterEditionNamesAreAcceptedAndIgnored) {
    for (const char* name : {"hammer_weight", "attack", "width", "tone", "sustain", "instrument"}) {
        Params params;
        EXPECT_EQ(outcome(params.set(name, 0.7)), "ok") << name;
        EXPECT_EQ(outcome(params.set(name, nan)), "ok") << name;
        EXPECT_EQ(outcome(params.set_curve(name, Bars{1, 2, 3, 4, 5, 6, 7, 8})), "ok") << name;
        // Sister-edition names pass every write, even NaN and a curve, yet change nothing. The set
        // still equals a default one.
        EXPECT_EQ(params, Params{}) << name;
        EXPECT_EQ(params.curve(name), std::nullopt) << name;
    }
}

TEST(ParamSetDeathTest, GetOfANameThatIsNoRowStopsTheProgram) {
    const Params params;
    // `get` has no refusal path: a name that is no row, including a sister name or a mis-cased
    // one, aborts with this message.
    EXPECT_DEATH(params.get("attack"), "unknown param attack");
    EXPECT_DEATH(params.get("Gain"), "unknown param Gain");
}

TEST(ParamSet, NoRowTakesACurve) {
    struct Case { const char* name; const char* outcome; };
    const Case cases[] = {
        {"filter_cutoff", "'filter_cutoff' takes no curve (those that do: )"},
        {"room", "'room' takes no curve (those that do: )"},
        {"wobble", "'wobble' takes no curve (those that do: )"},
        {"hardness", "ok"},
    };
    for (const Case& c : cases) {
        Params params;
        EXPECT_EQ(outcome(params.set_curve(c.name, Bars{})), c.outcome) << c.name;
        // Even the accepted case stores no curve.
        EXPECT_TRUE(params.curves.empty()) << c.name;
    }
}

TEST(ParamSet, CurveReadsTheFirstEntryOfItsRow) {
    // Curves only arrive by copying a stored set; the reader must still find them.
    Params params;
    // Two entries for row 21. `curve` must return the first one, not the empty second.
    params.curves.push_back({21, Bars{1, 2, 3, 4, 5, 6, 7, 8}});
    params.curves.push_back({21, Bars{}});
    EXPECT_EQ(params.curve("filter_cutoff"), (Bars{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(params.curve("gain"), std::nullopt);
    EXPECT_EQ(params.curve("hardness"), std::nullopt);
}

TEST(ParamTexts, ApplyCurve) {
    struct Case { const char* text; const char* outcome; };
    // The cases show the order of checks. First the text must contain `=`. Then every field must
    // be a number, and an empty field (including one after a trailing comma) is invalid. Then
    // there must be exactly 8 bars. Only after that is the row asked whether it takes a curve.
    const Case cases[] = {
        {"filter_cutoff=1,2,3", "a curve has 8 bars (C1 to C8): 'filter_cutoff=1,2,3'"},
        {"filter_cutoff=1,2,x,4,5,6,7,8", "invalid number in 'filter_cutoff=1,2,x,4,5,6,7,8'"},
        {"filter_cutoff=1,2,3,4,5,6,7,8", "'filter_cutoff' takes no curve (those that do: )"},
        {"filter_cutoff", "expected knob=b1,...,b8, got 'filter_cutoff'"},
        {"hardness=", "invalid number in 'hardness='"},
        {"hardness=1,2,3,4,5,6,7,8,", "invalid number in 'hardness=1,2,3,4,5,6,7,8,'"},
        {"hardness = 1, 2 ,3,4,5,6,7,8 ", "ok"},
        {" hardness=1,2,3,4,5,6,7,1e400", "ok"},
        {"hardness=1,2,3,4,5,6,7,8,9", "a curve has 8 bars (C1 to C8): 'hardness=1,2,3,4,5,6,7,8,9'"},
    };
    for (const Case& c : cases) {
        Params params;
        EXPECT_EQ(outcome(params.apply_curve(c.text)), c.outcome) << c.text;
        // No case, accepted or refused, changes the set.
        EXPECT_EQ(params, Params{}) << c.text;
    }
}

TEST(ParamTexts, ApplyOverride) {
    struct Case { const char* text; const char* outcome; const char* row; double stored; };
    const Case cases[] = {
        {"gain = -6", "ok", "gain", -6},
        {" gain=+3.5 ", "ok", "gain", 3.5},
        {"gain=1e1", "ok", "gain", 10},
        {"gain=-.5", "ok", "gain", -0.5},
        {"room = 0.25", "ok", "reverb_amount", 0.25},
        {"gain=\xC2\xA0-6\t", "ok", "gain", -6},  // a pasted no-break space trims too
        {"gain", "expected key=value, got 'gain'", "gain", 0},
        {"gain=loud", "invalid number in 'gain=loud'", "gain", 0},
        {"gain=", "invalid number in 'gain='", "gain", 0},
        {"gain=2=3", "invalid number in 'gain=2=3'", "gain", 0},
        {"gain=0x10", "invalid number in 'gain=0x10'", "gain", 0},
        {"gain=inf", "parameter 'gain' = inf out of range [-40, 24]", "gain", 0},
        {"gain=-1e400", "parameter 'gain' = -inf out of range [-40, 24]", "gain", 0},
        {"gain=nan", "parameter 'gain' = NaN out of range [-40, 24]", "gain", 0},
        {"=3", "unknown parameter '' (see `bellowyn-cli params`)", "gain", 0},
        {"attack=12", "ok", "gain", 0},
    };
    for (const Case& c : cases) {
        Params params;
        EXPECT_EQ(outcome(params.apply_override(c.text)), c.outcome) << c.text;
        // After a refusal the named row must still hold its default. `gain` defaults to 0.
        EXPECT_EQ(params.get(c.row), c.stored) << c.text;
    }
}

TEST(ParamTexts, ReadNumberTakesDecimalsAndTheNonFiniteSpellings) {
    struct Case { const char* text; std::optional<double> value; };
    const Case cases[] = {
        {"3", 3.0},          {"-2.5", -2.5},      {"+4", 4.0},       {".5", 0.5},
        {"5.", 5.0},         {"1E3", 1000.0},     {"inf", inf},      {"-Infinity", -inf},
        {"1e400", inf},      {"1e-400", 0.0},     {"", std::nullopt}, {"+", std::nullopt},
        {"+-1", std::nullopt}, {"1e", std::nullopt}, {" 1", std::nullopt}, {"nan(1)", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
    // Checked apart from the table because NaN never compares equal, even to itself.
    const std::optional<double> not_a_number = read_number("NaN");
    ASSERT_TRUE(not_a_number);
    EXPECT_TRUE(std::isnan(*not_a_number));
}

TEST(ParamSet, OutputGainAddsTheSpaceLevel) {
    Params params;
    EXPECT_EQ(params.output_gain_db(), 0.0);
    ASSERT_TRUE(params.set("gain", -6));
    ASSERT_TRUE(params.set("space_level", -3.3));
    // Output gain is `gain` plus `space_level`: -6 + -3.3 = -9.3, compared with a tolerance for
    // rounding.
    EXPECT_DOUBLE_EQ(params.output_gain_db(), -9.3);
}

TEST(ParamSet, IterPairsNamesWithValuesInTableOrder) {
    Params params;
    ASSERT_TRUE(params.set("pipe_swell", 0.25));
    std::vector<Entry> entries;
    // `iter` pairs each stored value with its row name, in table order.
    for (const Entry entry : params.iter()) entries.push_back(entry);
    ASSERT_EQ(entries.size(), 181u);
    EXPECT_EQ(entries[0].name, "osc1_wave");
    EXPECT_EQ(entries[180].name, "pipe_swell");
    EXPECT_EQ(entries[180].value, 0.25);

    // `iter` follows the length of `values`, not the table size, so a short list yields only 3
    // entries.
    params.values.resize(3);  // a short list, as a damaged copy could carry
    EXPECT_EQ(params.iter().size(), 3u);
}

TEST(ParamSet, TextIsOneLineAndTheSameForEqualSets) {
    Params params;
    const std::string text = params.text();
    // Values are printed with at least one decimal (`0.0`, `1.0`). Each curve prints as `(row,
    // [bars])`, and equal sets give equal text.
    EXPECT_TRUE(text.starts_with("Params { values: [0.0, 0.5, 0.0, 1.0, 0.0,")) << text;
    EXPECT_TRUE(text.ends_with(", 0.5, 0.5, 1.0], curves: [] }")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Params{}.text(), text);

    ASSERT_TRUE(params.set("pipe_swell", 0.125));
    EXPECT_NE(params.text(), text);
    params.curves.push_back({3, Bars{1, 2, 3, 4, 5, 6, 7, 0.5}});
    EXPECT_TRUE(params.text().ends_with("0.125], curves: [(3, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 0.5])] }"))
        << params.text();
}

TEST(ParamTable, DynamicsResetRowsAreRowsInTheirOrder) {
    EXPECT_EQ(DYNAMICS_RESET_ROWS.front(), "dynamics");
    EXPECT_EQ(DYNAMICS_RESET_ROWS.back(), "eq_8k");
    // Each listed name must resolve to a row.
    for (std::string_view name : DYNAMICS_RESET_ROWS) EXPECT_TRUE(Params::index(name)) << name;
}

}  // namespace
}  // namespace tarnvik_core::params
