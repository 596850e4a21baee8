/*
 * Checks the preset reader and writer against each other. preset_layers turns text into a
 * PresetLayers (one or more LayerPreset values plus whether the document was layered) or a refusal
 * sentence, and load_preset_layers first vets and reads a file, then does the same. layer_json,
 * preset_document and with_curves build JSON that the reader must read back with the same values.
 * The naming helpers map shown names to preset ids under the organ edition, which PresetNames
 * selects before each of its tests.
 */
#include "tarnvik/presets.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tarnvik/presets_json.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik_core/params.hpp"
#include "tarnvik_core/stream/layers.hpp"

namespace tarnvik {
namespace {

using nlohmann::json;
using tarnvik_core::params::Params;

// Reads with source "test" and base "default"; on a refusal it records a failure with the sentence
// and returns an empty PresetLayers so the test goes on.
PresetLayers read_ok(std::string_view text) {
    auto read = preset_layers(text, "test", "default");
    EXPECT_TRUE(read) << read.error();
    return read ? *read : PresetLayers{};
}

// Returns the refusal sentence, or, after recording a failure, an empty string if the text was
// accepted, so a comparison with the expected message also fails.
std::string read_error(std::string_view text, std::string_view base = "default") {
    auto read = preset_layers(text, "test", base);
    EXPECT_FALSE(read);
    return read ? std::string() : read.error();
}

// A layered document whose only layer carries `layer` (a JSON object's members).
std::string one_layer(std::string_view layer) { return "{\"layers\": [{" + std::string(layer) + "}]}"; }

// A top level that is not an object, or a "layers" value that is not an array, reads as the single
// form: one unlayered layer with default Params, slot A, all sixteen channels (0xFFFF), no octave
// shift, 0 dB, no delay, holding the room.
TEST(PresetDocument, SingleFormAndOddDocumentsReadAsOneLayerAtTheBase) {
    for (const char* text : {"{}", "[]", "5", R"({"layers": {}})", R"({"layers": "A"})"}) {
        SCOPED_TRACE(text);
        const PresetLayers read = read_ok(text);
        ASSERT_EQ(read.layers.size(), 1u);
        EXPECT_FALSE(read.layered);
        const LayerPreset& layer = read.layers[0];
        EXPECT_EQ(layer.params, Params());
        EXPECT_EQ(layer.slot, 0u);
        EXPECT_EQ(layer.channels, 0xFFFF);
        EXPECT_EQ(layer.octave, 0);
        EXPECT_EQ(layer.level_db, 0.0f);
        EXPECT_EQ(layer.delay_ms, 0.0f);
        EXPECT_TRUE(layer.room);
    }
}

TEST(PresetDocument, SpaceThenParamsThenTheirOwnOrder) {
    // The Space choice sets the reverb; explicit parameters override it.
    const PresetLayers read = read_ok(R"({"space": "concert-hall", "params": {"reverb_decay": 3, "gain": -2.5}})");
    const Params& p = read.layers[0].params;
    EXPECT_EQ(p.get("reverb_decay"), 3.0);
    EXPECT_EQ(p.get("gain"), -2.5);
    EXPECT_EQ(p.get("reverb_size"), 0.85);  // from the choice
    // Keys apply in byte order: "room" (an alias of reverb_amount) comes after "reverb_amount".
    const PresetLayers aliased = read_ok(R"({"params": {"room": 0.7, "reverb_amount": 0.1}})");
    // Worked order: "reverb_amount" sorts before "room" because 'e' precedes 'o' at the second
    // byte, so 0.1 is set first and the 0.7 from "room" overwrites it.
    EXPECT_EQ(aliased.layers[0].params.get("reverb_amount"), 0.7);
}

TEST(PresetDocument, RoomCharacterRuleForDocumentsSavedBeforeRoomShapes) {
    const double base = Params().get("reverb_character");
    ASSERT_NE(base, 0.0);
    json many = json::object();
    for (std::size_t row = 0; row < 41; ++row) {
        const auto& spec = tarnvik_core::params::SPECS[row];
        if (spec.name != "reverb_character") many[std::string(spec.name)] = spec.default_value;
    }
    // 41 keys means none of the first 41 rows is reverb_character; otherwise one would have been
    // skipped and the size would be 40.
    ASSERT_EQ(many.size(), 41u);
    struct Case {
        std::string params;
        double character;
    };
    // Without reverb_character, the 41-key document and those setting the reverb size under any of
    // its three names get 0; the gain, drive and vibrato one keeps the default; an explicit value
    // wins, as 7 shows.
    const Case cases[] = {
        {many.dump(), 0.0},
        {R"({"gain": 1, "drive": 0.5, "reverb_size": 0.4})", 0.0},
        {R"({"gain": 1, "drive": 0.5, "room_size": 0.4})", 0.0},
        {R"({"gain": 1, "drive": 0.5, "room": 0.4})", 0.0},
        {R"({"gain": 1, "drive": 0.5, "vibrato": 2})", base},
        {R"({"reverb_size": 0.4, "reverb_character": 7})", 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(read_ok("{\"params\": " + c.params + "}").layers[0].params.get("reverb_character"), c.character);
    }
}

TEST(PresetDocument, LayerFieldsAreReadAndClamped) {
    struct Case {
        std::string layer;
        std::uint16_t channels;
        int octave;
        float level;
        float delay;
    };
    // Channels are 1-based: [1, 3] sets bits 0 and 2, giving 0x0005, and [16, 16] sets bit 15
    // once, giving 0x8000. Entries that are not integers from 1 to 16 are skipped; when none
    // remains, and for "all", every channel is on.
    const Case cases[] = {
        {R"("channels": [1, 3])", 0x0005, 0, 0, 0},
        {R"("channels": [0, 17, "2", 2.5, -1])", 0xFFFF, 0, 0, 0},
        {R"("channels": [])", 0xFFFF, 0, 0, 0},
        {R"("channels": "all")", 0xFFFF, 0, 0, 0},
        {R"("channels": [16, 16])", 0x8000, 0, 0, 0},
        {R"("octave": 1.0)", 0xFFFF, 0, 0, 0},
        {R"("octave": 1e0)", 0xFFFF, 0, 0, 0},
        {R"("octave": 7)", 0xFFFF, 3, 0, 0},
        {R"("octave": -9)", 0xFFFF, -3, 0, 0},
        {R"("octave": 18446744073709551615)", 0xFFFF, 3, 0, 0},
        {R"("octave": "2")", 0xFFFF, 0, 0, 0},
        {R"("level": 20)", 0xFFFF, 0, 12, 0},
        {R"("level": -100)", 0xFFFF, 0, -40, 0},
        {R"("level": 0.1)", 0xFFFF, 0, 0.1f, 0},
        {R"("level": "loud")", 0xFFFF, 0, 0, 0},
        {R"("delay": 300)", 0xFFFF, 0, 0, 250},
        {R"("delay": -5)", 0xFFFF, 0, 0, 0},
    };
    // Octave takes only integer tokens, so 1.0 and 1e0 leave it at 0, while the largest 64-bit
    // value clamps to 3. Octave is clamped to -3..3, level to -40..12 dB and delay to 0..250 ms,
    // and a string leaves the field at its default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        const PresetLayers read = read_ok(one_layer(c.layer));
        ASSERT_EQ(read.layers.size(), 1u);
        EXPECT_TRUE(read.layered);
        EXPECT_EQ(read.layers[0].channels, c.channels);
        EXPECT_EQ(read.layers[0].octave, c.octave);
        EXPECT_EQ(read.layers[0].level_db, c.level);
        EXPECT_EQ(read.layers[0].delay_ms, c.delay);
    }
}

TEST(PresetDocument, SlotsAndTheRoom) {
    // Slots by letter, else by position; a non-object element still counts.
    const PresetLayers read = read_ok(R"({"room": "B", "layers": [
        {"slot": "C"}, {"slot": "a"}, 7, {"slot": "B", "params": {"gain": 3}}]})");
    // "C" is slot 2 and "B" slot 1; lower-case "a" is not a slot letter, so that layer takes its
    // position, 1, and the bare 7 takes position 2.
    ASSERT_EQ(read.layers.size(), 4u);
    const std::size_t slots[] = {2, 1, 2, 1};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read.layers[i].slot, slots[i]) << i;
    // "room" "B" goes to the first layer in slot B: the second element ("a" fell back to position 1).
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read.layers[i].room, i == 1) << i;
    EXPECT_EQ(read.layers[3].params.get("gain"), 3.0);

    // No layer in the named slot, a lower-case letter or no "room": the first layer has it.
    for (const char* room : {R"("room": "C",)", R"("room": "b",)", ""}) {
        SCOPED_TRACE(room);
        const PresetLayers other =
            read_ok(std::string("{") + room + R"("layers": [{"slot": "B"}, {"slot": "A"}]})");
        // The fallback is the first layer in document order, even though it sits in slot B here.
        EXPECT_TRUE(other.layers[0].room);
        EXPECT_FALSE(other.layers[1].room);
    }
}

TEST(PresetDocument, RefusalsAreFinishedSentences) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"layers": []})", "test: no layers in it"},
        // Slots A to D: a fifth layer is refused before any layer is read.
        {R"({"layers": [{}, {}, {}, {}, {"params": {"wobble": 1}}]})", "test: a preset has at most four layers"},
        {R"({"base": "piano"})", "unknown preset 'piano' (see `bellowyn-cli presets`)"},
        {R"({"curves": {"gain": [1, 2, 3, 4, 5, 6, 7]}})", "preset file: the curve of 'gain' must be 8 numbers"},
        {R"({"curves": {"gain": [1, 2, 3, 4, 5, 6, 7, "8"]}})", "preset file: the curve of 'gain' must be 8 numbers"},
        {R"({"curves": {"gain": 1}})", "preset file: the curve of 'gain' must be 8 numbers"},
        {R"({"curves": {"gain": [1, 2, 3, 4, 5, 6, 7, 8]}})", "'gain' takes no curve (those that do: )"},
        {R"({"space": "Moon Base"})", "preset file: no space called 'Moon Base'"},
        {R"({"params": {"drive": "loud"}})", "preset file: 'drive' must be a number"},
        {R"({"params": {"drive": null}})", "preset file: 'drive' must be a number"},
        // A list or a lone value in place of the object would play the default sound.
        {R"({"params": [1]})", "preset file: 'params' must be an object"},
        {R"({"params": [{"gain": 1}]})", "preset file: 'params' must be an object"},
        {R"({"params": "gain"})", "preset file: 'params' must be an object"},
        {R"({"layers": [{"params": {"gain": 1}}, {"params": []}]})", "preset file: 'params' must be an object"},
        {R"({"params": {"wobble": 1}})", "unknown parameter 'wobble' (see `bellowyn-cli params`)"},
        {R"({"params": {"drive": 2}})", "parameter 'drive' = 2 out of range [0, 1]"},
        // A layer's failure fails the whole document.
        {R"({"layers": [{"params": {"gain": 1}}, {"params": {"gain": 99}}]})",
         "parameter 'gain' = 99 out of range [-40, 24]"},
    };
    // Layer-count errors carry the source name ("test"); errors about params, curves and spaces
    // read "preset file" whatever the source, and unknown names carry no prefix.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_error(c.text), c.message);
    }
    // The default base serves where a document names none, and must exist too.
    EXPECT_EQ(read_error("{}", "piano"), "unknown preset 'piano' (see `bellowyn-cli presets`)");
    // A document that names its own base never looks up the caller's default, so an unknown
    // default does not make it fail.
    EXPECT_TRUE(preset_layers(R"({"base": "default"})", "test", "piano"));
    // Names of the sister edition still read, changing nothing.
    const PresetLayers sister =
        read_ok(R"({"params": {"hardness": 5}, "curves": {"hardness": [1, 2, 3, 4, 5, 6, 7, 8]}})");
    EXPECT_EQ(sister.layers[0].params, Params());
}

TEST(PresetDocument, NotJsonNamesTheSourceLineAndColumn) {
    const std::string message = read_error("{\n  \"params\": {\"gain\": }\n}");
    EXPECT_TRUE(message.starts_with("invalid test: ")) << message;
    EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    EXPECT_NE(message.find("column"), std::string::npos) << message;
    // The exception id that nlohmann::json puts at the front of its what() text must not reach the
    // user.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
}

class PresetFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a folder named after itself under the test temporary directory; clearing
        // it first removes leftovers from an earlier run.
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("preset-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path write(const std::string& name, std::string_view text) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path folder_;
};

TEST_F(PresetFile, ReadsAndNamesItselfInMessages) {
    const auto good = write("good.json", R"({"params": {"gain": -3}})");
    auto read = load_preset_layers(good, "default");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->layers[0].params.get("gain"), -3.0);

    const auto bad = write("bad.json", "{\"params\": [1,}");
    auto broken = load_preset_layers(bad, "default");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("invalid preset file " + bad.string() + ": ")) << broken.error();
    // Column 15 of {"params": [1,} is the closing brace, where a value was expected after the
    // comma.
    EXPECT_NE(broken.error().find("line 1, column 15"), std::string::npos) << broken.error();
}

TEST_F(PresetFile, HostileDocumentsAreRefusedByNameWithoutControlCharacters) {
    // 100,000 empty layers once took the machine's memory: refused before any is read.
    std::string many = R"({"layers": [{})";
    for (int i = 1; i < 100000; ++i) many += ",{}";
    many += "]}";
    const auto crowded = write("crowded.json", many);
    auto refused = load_preset_layers(crowded, "default");
    ASSERT_FALSE(refused);
    // The count is checked before any layer is read, and this message starts with the file path,
    // not "preset file".
    EXPECT_EQ(refused.error(), crowded.string() + ": a preset has at most four layers");

    // A key with an escape sequence cannot steer the terminal; a huge key is cut.
    const auto steering = write("steering.json", "{\"params\": {\"\\u001b[2Jgain\": \"x\"}}");
    auto escaped = load_preset_layers(steering, "default");
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error(), "preset file: '\\u{1b}[2Jgain' must be a number");
    const auto long_key = write("long.json", "{\"params\": {\"" + std::string(300, 'k') + "\": null}}");
    auto cut = load_preset_layers(long_key, "default");
    ASSERT_FALSE(cut);
    // A 300-byte key is shown as its first 200 bytes plus an ellipsis; no run of 201 k survives.
    EXPECT_NE(cut.error().find(std::string(200, 'k') + "…"), std::string::npos) << cut.error();
    EXPECT_EQ(cut.error().find(std::string(201, 'k')), std::string::npos);
}

TEST_F(PresetFile, OnlyRegularFilesAreRead) {
    const auto missing = folder_ / "missing.json";
    auto read = load_preset_layers(missing, "default");
    ASSERT_FALSE(read);
    // The rest of the message after the path is the system's reason, so only the start is
    // compared.
    EXPECT_TRUE(read.error().starts_with("cannot read preset file " + missing.string() + ": ")) << read.error();

    // A pipe would block the reader forever, a folder is no file at all.
    const auto pipe = folder_ / "pipe.json";
    // A FIFO opened for reading waits for a writer, so the loader must refuse it by its type
    // before opening; the folder itself is the second non-regular case.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& path : {pipe, folder_}) {
        auto refused = load_preset_layers(path, "default");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "cannot read preset file " + path.string() + ": not a regular file");
    }

    const auto huge = folder_ / "huge.json";
    { std::ofstream(huge) << "{}"; }
    // resize_file makes the file one byte over the limit without writing its content; the refusal
    // comes from the size alone, and the message names 16 MiB.
    std::filesystem::resize_file(huge, MAX_PRESET_FILE_BYTES + 1);
    auto too_big = load_preset_layers(huge, "default");
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "cannot read preset file " + huge.string() + ": the file is larger than 16 MiB");
}

TEST(PresetWriting, LayerObjectRoundTrips) {
    Params params;
    ASSERT_TRUE(params.set("gain", -6.5));
    ASSERT_TRUE(params.set("engine", 2));
    ASSERT_TRUE(params.set("pipe_gt_principal8", 1));
    const tarnvik_core::stream::layers::LayerSettings settings{
        .level_db = 0.1f, .delay_ms = 12.5f, .channels = 0x0101, .octave = -2};
    // Slot index 2 is written as the letter C, and the channel mask 0x0101 (bits 0 and 8) as the
    // 1-based list [1, 9].
    const json layer = layer_json(2, settings, params);
    EXPECT_EQ(layer["slot"], "C");
    EXPECT_EQ(layer["channels"], json({1, 9}));
    EXPECT_EQ(layer["base"], "default");
    EXPECT_EQ(layer["octave"], -2);
    EXPECT_FALSE(layer.contains("curves"));
    EXPECT_EQ(layer["params"].size(), tarnvik_core::params::ROW_COUNT);
    // Widened from 32 bits, as stored.
    EXPECT_NE(layer.dump().find("\"level\":0.10000000149011612"), std::string::npos) << layer.dump();

    // A full mask is written as "all" and an empty one as an empty list.
    const json all = layer_json(0, {.channels = 0xFFFF}, Params());
    EXPECT_EQ(all["channels"], "all");
    EXPECT_EQ(all["slot"], "A");
    EXPECT_EQ(layer_json(3, {.channels = 0}, Params())["channels"], json::array());

    // Room "C" names slot 2, which only the second layer has, so only that layer holds the room
    // after the read.
    const json document = {{"base", "default"}, {"room", "C"}, {"layers", {all, layer}}};
    const PresetLayers read = read_ok(document.dump(2));
    ASSERT_EQ(read.layers.size(), 2u);
    EXPECT_EQ(read.layers[0].params, Params());
    EXPECT_EQ(read.layers[1].params, params);
    EXPECT_EQ(read.layers[1].slot, 2u);
    EXPECT_EQ(read.layers[1].channels, 0x0101);
    EXPECT_EQ(read.layers[1].level_db, 0.1f);
    EXPECT_EQ(read.layers[1].delay_ms, 12.5f);
    EXPECT_EQ(read.layers[1].octave, -2);
    EXPECT_TRUE(read.layers[1].room);
}

// The whole document reads back as written: the single form as one unlayered
// sound, the layered form (one layer or several) with every layer's settings.
TEST(PresetWriting, DocumentsReadBackInTheirForm) {
    Params organ;
    ASSERT_TRUE(organ.set("engine", 1));
    ASSERT_TRUE(organ.set("gain", -3.0));
    // The room flags given here are not what is checked: the read room follows room_slot, which is
    // 1 (b) in the first two cases and 3 (d) in the last.
    const LayerPreset b{organ, 1, -4.0f, 20.0f, 0x0002, 1, false};
    const LayerPreset d{Params(), 3, 2.0f, 0.0f, 0xFFFF, -1, true};
    struct Case {
        const char* what;
        std::vector<LayerPreset> layers;
        std::size_t room_slot;
        bool layered;
    };
    const Case cases[] = {
        {"single", {b}, 1, false},
        {"one layer, layered", {b}, 1, true},
        {"two layers", {b, d}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json document = preset_document(c.layers, c.room_slot, c.layered);
        EXPECT_EQ(document["base"], "default");
        // The layered flag alone picks the form: a "layers" array, or a top-level "params" object
        // for the single form.
        EXPECT_EQ(document.contains("layers"), c.layered);
        EXPECT_EQ(document.contains("params"), !c.layered);
        const PresetLayers read = read_ok(document.dump(2));
        EXPECT_EQ(read.layered, c.layered);
        ASSERT_EQ(read.layers.size(), c.layers.size());
        for (std::size_t n = 0; n < c.layers.size(); ++n) {
            EXPECT_EQ(read.layers[n].params, c.layers[n].params);
            // The single form keeps no layer settings, so only the parameters are compared.
            if (!c.layered) continue;
            EXPECT_EQ(read.layers[n].slot, c.layers[n].slot);
            EXPECT_EQ(read.layers[n].level_db, c.layers[n].level_db);
            EXPECT_EQ(read.layers[n].delay_ms, c.layers[n].delay_ms);
            EXPECT_EQ(read.layers[n].channels, c.layers[n].channels);
            EXPECT_EQ(read.layers[n].octave, c.layers[n].octave);
            EXPECT_EQ(read.layers[n].room, c.layers[n].slot == c.room_slot);
        }
    }
}

TEST(PresetWriting, ValuesThatAreNotFiniteAreWrittenAsNull) {
    Params params;
    // NaN and infinity have no JSON number form, so layer_json writes them as null.
    params.values[0] = std::numeric_limits<double>::quiet_NaN();
    params.values[1] = std::numeric_limits<double>::infinity();
    const json layer = layer_json(0, {}, params);
    EXPECT_TRUE(layer["params"][std::string(tarnvik_core::params::SPECS[0].name)].is_null());
    EXPECT_TRUE(layer["params"][std::string(tarnvik_core::params::SPECS[1].name)].is_null());
}

TEST(PresetWriting, CurvesAreAddedOnlyWhenThereAreAny) {
    json document = {{"base", "default"}};
    with_curves(document, {});
    EXPECT_FALSE(document.contains("curves"));
    const tarnvik_core::params::Bars first{1, 2, 3, 4, 5, 6, 7, 8};
    const tarnvik_core::params::Bars later{0, 0, 0, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()};
    // Two entries for row 104 show that the later one wins: bar 0 reads 0, from later, and its NaN
    // bar 7 is written as null, all under the single key "gain".
    with_curves(document, {{.row = 104, .bars = first}, {.row = 104, .bars = later}});
    ASSERT_TRUE(document["curves"].contains("gain"));
    EXPECT_EQ(document["curves"].size(), 1u);
    EXPECT_EQ(document["curves"]["gain"][0], 0);
    EXPECT_TRUE(document["curves"]["gain"][7].is_null());
}

// The preset id "default" stands for the organ edition's starting preset.
class PresetNames : public ::testing::Test {
protected:
    void SetUp() override { product::set(product::ORGAN); }
};

TEST_F(PresetNames, StartingPresetIsMatchedLoosely) {
    // preset_id ignores case, spaces, underscores and punctuation when matching the starting
    // preset's shown name, and returns any other name unchanged, even a prefix of it or an empty
    // string.
    for (const char* name : {"Duvovar Edovi", "DUVOVAR EDOVI", "duvovaredovi", "duvovar-edovi!", "  Duvovar_Edovi "})
        EXPECT_EQ(preset_id(name), "default") << name;
    for (const char* name : {"Back Pew", "session-organ", "Duvovar", ""}) EXPECT_EQ(preset_id(name), name) << name;
    // shown_name maps only the exact id "default"; "Default" passes through as given. plain
    // lower-cases and drops the space.
    EXPECT_EQ(shown_name("default"), "Duvovar Edovi");
    EXPECT_EQ(shown_name("Default"), "Default");
    EXPECT_EQ(shown_name("Back Pew"), "Back Pew");
    EXPECT_EQ(plain("Back Pew"), "backpew");
}

TEST_F(PresetNames, ProgramPresetDefaultIsTheStartingSound) {
    // The starting sound sets engine 1, vibrato 6 and speaker 1 at speed 0.
    auto start = program_preset("default");
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->get("engine"), 1.0);
    EXPECT_EQ(start->get("vibrato"), 6.0);
    EXPECT_EQ(start->get("speaker"), 1.0);
    EXPECT_EQ(start->get("speaker_speed"), 0.0);
    auto other = program_preset("Back Pew");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "unknown preset 'Back Pew' (see `bellowyn-cli presets`)");
}

}  // namespace
}  // namespace tarnvik
