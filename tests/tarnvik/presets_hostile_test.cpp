// The preset reader meets documents from outside (files, the plug-in's saved
// state, the companion program): whatever they hold, it answers with layers or
// a sentence, never with an exception or a crash, and what it answers is in range.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnvik/presets.hpp"

namespace tarnvik {
namespace {

// The reader's promises about any document it accepts.
void expect_sound_layers(const PresetLayers& read) {
    // Every accepted document yields at least one layer; ASSERT stops here on an empty list so the
    // loop below never runs over nothing.
    ASSERT_FALSE(read.layers.empty());
    int rooms = 0;
    for (const LayerPreset& layer : read.layers) {
        EXPECT_LE(layer.slot, 3u);
        EXPECT_GE(layer.level_db, -40.0f);
        EXPECT_LE(layer.level_db, 12.0f);
        EXPECT_GE(layer.delay_ms, 0.0f);
        EXPECT_LE(layer.delay_ms, 250.0f);
        EXPECT_GE(layer.octave, -3);
        EXPECT_LE(layer.octave, 3);
        EXPECT_NE(layer.channels, 0);
        rooms += layer.room ? 1 : 0;
    }
    // Exactly one layer holds the room, however many layers or "room" values the document named.
    EXPECT_EQ(rooms, 1);
}

// Reads `text` and checks the outcome: layers in range, or a sentence.
void read_any(const std::string& text) {
    // Traces are cut to 300 characters so a failure on a 50,000-bracket document stays readable.
    SCOPED_TRACE(text.size() > 300 ? text.substr(0, 300) + "..." : text);
    // The placeholder is replaced by the call; if the call throws, ASSERT_NO_THROW returns from
    // this function before the placeholder is inspected.
    std::expected<PresetLayers, std::string> read = std::unexpected(std::string());
    ASSERT_NO_THROW(read = preset_layers(text, "test", "default"));
    if (read) {
        expect_sound_layers(*read);
    } else {
        EXPECT_FALSE(read.error().empty());
    }
}

// 1e400, -1e309 and 1e999 overflow a double during parsing, so the whole document is refused with
// "invalid " plus the source name, wherever the number sits, even as a bare top-level value.
TEST(HostilePresetDocument, NumbersBeyondTheFloatRangeAreRefusedAsInvalid) {
    for (const char* text : {R"({"params": {"gain": 1e400}})", R"({"layers": [{"level": -1e309}]})",
                             R"({"curves": {"gain": [1, 2, 3, 4, 5, 6, 7, 1e999]}})", "1e400"}) {
        SCOPED_TRACE(text);
        std::expected<PresetLayers, std::string> read = std::unexpected(std::string());
        ASSERT_NO_THROW(read = preset_layers(text, "preset file x.json", "default"));
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with("invalid preset file x.json: ")) << read.error();
    }
}

// Every document here parses: the numbers fit a double or, as integers, 64 bits. Clamping or
// refusal is left to the reader, and read_any accepts either outcome.
TEST(HostilePresetDocument, HugeAndOddButValidValuesAreClampedOrRefused) {
    for (const char* text : {
             R"({"layers": [{"level": 1e308, "delay": -1e308, "octave": 18446744073709551615}]})",
             R"({"layers": [{"octave": -9223372036854775808, "channels": [18446744073709551615, -1, 1e300]}]})",
             R"({"layers": [{"slot": "\u0000"}, {"slot": null}, {"slot": ["A"]}], "room": "\u0041"})",
             R"({"params": {"gain": 1e308}})",
             R"({"params": {"gain": -0}})",
             R"({"params": {"": 1}})",
             R"({"params": {"gain": [1]}})",
             R"({"base": "\u00e9", "params": {}})",
             R"({"space": "", "params": {}})",
             R"({"curves": {"gain": [1e308, 1, 1, 1, 1, 1, 1, 1]}})",
             R"({"layers": [5, "x", null, [], {}, {}, {}]})",
         })
        read_any(text);
}

TEST(HostilePresetDocument, BrokenTextIsRefusedWithASentence) {
    // The NUL case passes its length, 15, because a C string would end at the embedded \0 and keep
    // only the text before it.
    const std::vector<std::string> texts = {
        "",
        "{",
        std::string("{\"params\": {\"\xff\xfe\": 1}}"),  // not UTF-8
        std::string("{\"space\": \"\xc0\xaf\"}"),        // an overlong form
        std::string("{\"base\": \"a\0b\"}", 15),        // a raw NUL
        "{\"params\": {\"gain\": NaN}}",
        "{\"params\": {\"gain\": Infinity}}",
        "{\"layers\": [{}],}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::expected<PresetLayers, std::string> read;
        ASSERT_NO_THROW(read = preset_layers(text, "test", "default"));
        EXPECT_FALSE(read);
    }
}

TEST(HostilePresetDocument, DeepNestingIsReadWithoutExhaustingTheStack) {
    // 50,000 levels would overflow the stack of a parser that recursed once per bracket; each
    // document must still come back as layers or a sentence.
    const std::size_t depth = 50000;
    read_any("{\"params\": {\"gain\": 1}, \"extra\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
    read_any(std::string(depth, '[') + std::string(depth, ']'));
    read_any(std::string(depth, '['));  // unfinished
}

// Random documents built from the reader's own keys and hostile values.
class RandomDocument {
public:
    explicit RandomDocument(std::uint64_t seed) : random_(seed) {}

    std::string document() {
        // One document in four is in the layered form; the rest are the single form at depth 0.
        if (pick(4) == 0) return layered();
        return sound(0);
    }

private:
    std::mt19937_64 random_;

    // Uniform draw from 0 to n - 1; n must be at least 1, since n - 1 wraps for 0.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::string number() {
        // Mixes the clamp limits checked by expect_sound_layers (12, -40, 250), channel numbers
        // either side of 16, values that overflow a double and integers just past the 64-bit
        // ranges.
        static const char* const numbers[] = {"0",    "-0",    "1",      "-1",     "2.5",   "1e3",  "7",
                                              "-9",   "300",   "1e308",  "-1e308", "1e400", "1e-400",
                                              "17",   "16",    "0.0001", "12",     "-40",   "250",
                                              "18446744073709551616", "-9223372036854775809", "3.0"};
        return numbers[pick(std::size(numbers))];
    }

    std::string text() {
        static const char* const texts[] = {"\"A\"", "\"B\"", "\"D\"", "\"E\"", "\"a\"", "\"\"", "\"all\"",
                                            "\"default\"", "\"Concert Hall\"", "\"concert-hall\"", "\"\\u0000\"",
                                            "\"\\ud800\"", "\"gain\"", "\"reverb_size\""};
        return texts[pick(std::size(texts))];
    }

    std::string value(int depth) {
        // Past depth 3 only scalars are drawn (cases 0 to 2), which ends the recursion; below it,
        // lists and nested objects can appear too.
        switch (depth > 3 ? pick(3) : pick(6)) {
            case 0: return number();
            case 1: return text();
            case 2: return pick(2) ? "null" : (pick(2) ? "true" : "false");
            case 3: {
                std::string list = "[";
                for (std::size_t i = 0, n = pick(10); i < n; ++i) list += (i ? ", " : "") + value(depth + 1);
                return list + "]";
            }
            default: return sound(depth + 1);
        }
    }

    // Mixes the reader's own names, aliases, an empty key and an unknown one, so values land both
    // where they are read and where they are ignored.
    std::string key() {
        static const char* const keys[] = {"base",  "curves", "space",  "params",      "level",  "delay",
                                           "octave", "channels", "slot", "room",       "gain",   "reverb_decay",
                                           "reverb_size", "room_size", "reverb_character", "dynamics", "volume",
                                           "name", "layers", "vibrato", "speaker", "", "x"};
        return std::string("\"") + keys[pick(std::size(keys))] + "\"";
    }

    // An object of 0 to most - 1 random members; keys may repeat.
    std::string members(int depth, std::size_t most) {
        std::string out = "{";
        for (std::size_t i = 0, n = pick(most); i < n; ++i) out += (i ? ", " : "") + key() + ": " + value(depth);
        return out + "}";
    }

    // Each of the nine known keys appears with chance 1 in 3, in fixed order and never twice;
    // params and curves get an object three times in four.
    std::string sound(int depth) {
        if (depth > 3) return members(depth, 3);
        std::string out = "{";
        const char* const parts[] = {"base", "curves", "space", "params", "level", "delay", "octave", "channels",
                                     "slot"};
        bool first = true;
        for (const char* part : parts) {
            if (pick(3) != 0) continue;
            out += first ? "" : ", ";
            first = false;
            out += std::string("\"") + part + "\": ";
            const std::string_view name = part;
            if (name == "params" || name == "curves") out += pick(4) ? members(depth + 1, 6) : value(depth + 1);
            else out += value(depth + 1);
        }
        return out + "}";
    }

    std::string layered() {
        std::string out = "{\"layers\": [";
        // 0 to 7 elements, so both an empty list and more than four layers occur; four in five are
        // sound objects.
        for (std::size_t i = 0, n = pick(8); i < n; ++i) out += (i ? ", " : "") + (pick(5) ? sound(1) : value(1));
        out += "]";
        if (pick(2)) out += ", \"room\": " + value(3);
        return out + "}";
    }
};

TEST(HostilePresetDocument, RandomDocumentsGiveLayersOrASentence) {
    // A fixed seed makes the 3000 documents the same on every run, so a failure reproduces.
    RandomDocument make(20261214);
    for (int i = 0; i < 3000; ++i) read_any(make.document());
}

}  // namespace
}  // namespace tarnvik
