/*
 * Tests the UTF-8 helpers: validation, the first character's length, lossy repair, character
 * counts, byte-limited prefixes, character-to-byte offsets, step-by-step decoding and UTF-16
 * conversion. Each test runs a table of cases under SCOPED_TRACE. All the helpers must split
 * ill-formed input at the same places, so that a count, a prefix or an offset agrees with what
 * lossy writes.
 */
#include "tarnvik/base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik::base {
namespace {

constexpr std::string_view BAD = "\xEF\xBF\xBD";  // U+FFFD, one per ill-formed sequence

// The expected lossy output for n ill-formed characters, built from BAD.
std::string bad(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += BAD;
    return out;
}

// Each ill-formed sequence is one character: the longest start that could still
// have become a character, else one byte.
TEST(Utf8, ReadsEachSequenceAsUnicodeDoes) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
        std::size_t first_length;  // utf8_length: the first character's bytes, 0 when ill-formed
        std::string lossy;
        // Counts ill-formed characters as one each, so "a", two stray continuations and "b" make
        // 4.
        std::size_t characters;
    };
    // Bytes that can never begin a character, such as an overlong lead or one past F4, each stand
    // alone; a truncated start that was still possible is one character, so two cut-short starts
    // give two replacements.
    const Case cases[] = {
        {"empty", "", true, 0, "", 0},
        {"ASCII", "abc", true, 1, "abc", 3},
        {"two bytes", "\xC3\xA9x", true, 2, "\xC3\xA9x", 2},
        {"three bytes", "\xE2\x82\xAC", true, 3, "\xE2\x82\xAC", 1},
        {"four bytes", "\xF0\x9F\x8E\xB9", true, 4, "\xF0\x9F\x8E\xB9", 1},
        {"the last code point", "\xF4\x8F\xBF\xBF", true, 4, "\xF4\x8F\xBF\xBF", 1},
        {"U+FFFD itself", "\xEF\xBF\xBD", true, 3, std::string(BAD), 1},
        {"a zero byte", std::string("a\0b", 3), true, 1, std::string("a\0b", 3), 3},
        {"a lone continuation", "\x80", false, 0, bad(1), 1},
        {"continuations after a letter", "a\x80\xBF" "b", false, 1, "a" + bad(2) + "b", 4},
        {"overlong two bytes", "\xC0\xAF", false, 0, bad(2), 2},
        {"overlong two bytes, C1", "\xC1\xBF", false, 0, bad(2), 2},
        {"overlong three bytes", "\xE0\x80\xAF", false, 0, bad(3), 3},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, 0, bad(4), 4},
        {"a surrogate", "\xED\xA0\x80", false, 0, bad(3), 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0, bad(4), 4},
        {"a lead byte past F4", "\xF5\x80\x80\x80", false, 0, bad(4), 4},
        {"FF", "\xFF" "a", false, 0, bad(1) + "a", 2},
        {"three bytes cut short before a letter", "\xE2\x82" "A", false, 0, bad(1) + "A", 2},
        {"three bytes cut short at the end", "x\xE2\x82", false, 1, "x" + bad(1), 2},
        {"four bytes cut short twice", "\xF0\x9F\x8E\xF0\x9F", false, 0, bad(2), 2},
        {"a lead byte before a lead byte", "\xC3\xC3\xA9", false, 0, bad(1) + "\xC3\xA9", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_length(c.bytes), c.first_length);
        EXPECT_EQ(lossy(c.bytes), c.lossy);
        EXPECT_EQ(utf8_characters(c.bytes), c.characters);
        // Repair must always yield valid UTF-8, whatever the input.
        EXPECT_TRUE(valid_utf8(lossy(c.bytes)));
    }
}

// utf8_prefix keeps whole characters only: with the 1 + 2 + 3 bytes of `word`, a limit of 5 keeps
// 3 bytes, because the last character needs 6.
TEST(Utf8, PrefixEndsBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t most_bytes;
        std::string prefix;
    };
    const std::string word = "a\xC3\xA9\xE2\x82\xAC";  // a, é, €: bytes 1 + 2 + 3
    const Case cases[] = {
        {word, 0, ""},
        {word, 1, "a"},
        {word, 2, "a"},
        {word, 3, "a\xC3\xA9"},
        {word, 5, "a\xC3\xA9"},
        {word, 6, word},
        {word, 100, word},
        {"\xF0\x9F\x8E\xB9", 3, ""},
        {"ab\xE2\x82", 10, "ab\xE2\x82"},  // a text that fits is kept whole
        {"\xE2\x82" "A", 1, ""},           // the cut-short pair is one character
        {"\xE2\x82" "A", 2, "\xE2\x82"},
        {"a\x80\x80\x80", 2, "a\x80"},     // each stray continuation is one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " in " + std::to_string(c.most_bytes));
        EXPECT_EQ(utf8_prefix(c.text, c.most_bytes), c.prefix);
    }
}

// utf8_byte_at returns the byte where the nth character starts, or the text's size when n is past
// the end: "a" and one 2-byte character give 3 for n = 2 and for n = 5.
TEST(Utf8, ByteAtCountsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::size_t byte;
    };
    const Case cases[] = {
        {"a\xC3\xA9", 0, 0},
        {"a\xC3\xA9", 1, 1},
        {"a\xC3\xA9", 2, 3},
        {"a\xC3\xA9", 5, 3},
        {"\xF0\x9F\x8E\xB9x", 1, 4},
        {"", 0, 0},
        {"\xE2\x82" "A", 1, 2},
        {"\x80\x80x", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " at " + std::to_string(c.n));
        EXPECT_EQ(utf8_byte_at(c.text, c.n), c.byte);
    }
}

TEST(Utf8, WalkGivesEachCharactersCodePoint) {
    // Bytes 7 to 11 form five ill-formed characters, each one byte long, so their ends run 8, 9,
    // 10, 11, 12.
    const std::string text = "a\xC3\xA9\xF0\x9F\x8E\xB9\xC0\xAF\xED\xA0\x80" "b";
    struct Step {
        char32_t code;
        std::size_t end;
        bool valid;
    };
    const Step steps[] = {{U'a', 1, true},      {0xE9, 3, true},  {0x1F3B9, 7, true},  {0xFFFD, 8, false},
                          {0xFFFD, 9, false},   {0xFFFD, 10, false}, {0xFFFD, 11, false}, {0xFFFD, 12, false},
                          {U'b', 13, true}};
    std::size_t at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(at);
        // Stops the walk if a step ends short, before utf8_character_at is asked for a position
        // past the text.
        ASSERT_LT(at, text.size());
        const Utf8Character c = utf8_character_at(text, at);
        EXPECT_EQ(c.code, step.code);
        EXPECT_EQ(c.end, step.end);
        EXPECT_EQ(c.valid, step.valid);
        // Each step starts where the last one ended, so a wrong `end` shifts every later
        // expectation.
        at = c.end;
    }
    // The walk must use up the text exactly.
    EXPECT_EQ(at, text.size());
}

// utf8_of_utf16 joins a lead and a trail into one code point, and each surrogate without a partner
// becomes one U+FFFD.
TEST(Utf8, Utf16PairsAndUnpairedSurrogates) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"one unit each", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {"a pair", std::u16string{0xD83C, 0xDFB9}, "\xF0\x9F\x8E\xB9"},
        {"a lone lead before a letter", std::u16string{0xD83C, u'a'}, std::string(BAD) + "a"},
        {"a lone lead at the end", std::u16string{u'a', 0xD83C}, "a" + std::string(BAD)},
        {"a lone trail", std::u16string{0xDFB9}, std::string(BAD)},
        {"two leads and a trail", std::u16string{0xD83C, 0xD83C, 0xDFB9}, std::string(BAD) + "\xF0\x9F\x8E\xB9"},
        {"a zero unit", std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_of_utf16(c.units), c.utf8);
    }
    struct Units {
        char32_t code;
        std::u16string units;
    };
    // 0xFFFF is the last code point that fits in one unit and 0x10000 the first that needs a pair;
    // 0x10FFFF uses the highest lead and the highest trail.
    const Units codes[] = {{U'a', u"a"}, {0xFFFF, std::u16string{0xFFFF}}, {0x10000, std::u16string{0xD800, 0xDC00}},
                           {0x1F3B9, std::u16string{0xD83C, 0xDFB9}}, {0x10FFFF, std::u16string{0xDBFF, 0xDFFF}}};
    for (const Units& c : codes) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.code));
        // Two units is the most any code point needs; utf16_units_of returns how many it wrote.
        char16_t units[2];
        EXPECT_EQ(std::u16string(units, utf16_units_of(c.code, units)), c.units);
        // Converting the units must match encoding the code point straight to UTF-8.
        EXPECT_EQ(utf8_of_utf16(c.units), utf8_of(c.code));
    }
}

}  // namespace
}  // namespace tarnvik::base
