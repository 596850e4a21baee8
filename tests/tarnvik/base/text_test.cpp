#include "tarnvik/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnvik::base {
namespace {

std::string times(std::size_t n, const std::string& piece) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// What could steer a terminal or make a name show as another is escaped: C0,
// DEL and C1 controls and the direction controls as the code points they are,
// bytes that are not UTF-8 (whatever a terminal of 8-bit controls would make
// of them) as bytes; every other character stays as it is.
TEST(Printable, EscapesControlsDirectionControlsAndBytesThatAreNotUtf8) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text and letters", "Orgel \xC3\xA9t\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB9", "Orgel \xC3\xA9t\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x8E\xB9"},
        {"C0 and DEL", std::string("a\tb\nc\rd\0e\x1b[2J\x07\x7f", 15), "a\\tb\\nc\\rd\\0e\\u{1b}[2J\\u{7}\\u{7f}"},
        {"C1, as UTF-8", "\xC2\x80\xC2\x9B" "2J\xC2\x9F\xC2\xA0", "\\u{80}\\u{9b}2J\\u{9f}\xC2\xA0"},
        {"right-to-left override", "song_\xE2\x80\xAEvaw.exe", "song_\\u{202e}vaw.exe"},
        {"every direction control",
         "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"their neighbours stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"a lone CSI byte", "a\x9b" "2Jb", "a\\x9b2Jb"},
        {"bytes that are no character", "\xFF\xC0\xAF\xED\xA0\x80", "\\xff\\xc0\\xaf\\xed\\xa0\\x80"},
        {"a character cut short", "x\xE2\x80", "x\\xe2\\x80"},
        {"escapes in the text are left as text", "\\x9b \\u{1b}", "\\x9b \\u{1b}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printable(c.text), c.shown);
    }
    EXPECT_EQ(quoted("\"a\\\xE2\x80\xAE\x9b\""), "\"\\\"a\\\\\\u{202e}\\x9b\\\"\"");
}

// An echoed name keeps its first 200 characters, however many bytes they take,
// so no name floods a message, not even one of bytes that are not UTF-8.
TEST(Echoed, KeepsTwoHundredCharacters) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"short, with a control character", "a\tb", "a\\tb"},
        {"200 letters of two bytes", times(200, "\xC3\xA9"), times(200, "\xC3\xA9")},
        {"201 letters of two bytes", times(201, "\xC3\xA9"), times(200, "\xC3\xA9") + "…"},
        {"201 ASCII letters", times(201, "x"), times(200, "x") + "…"},
        {"300 stray continuation bytes", times(300, "\x80"), times(200, "\\x80") + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(echoed(c.text), c.shown);
    }
}

// Only A–Z and a–z fold: a byte of a UTF-8 letter never matches another.
TEST(AsciiIequal, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {".WAV", ".wav", true},     {"Hall", "hALL", true},   {"", "", true},
        {".wav", ".wave", false},   {"[", "{", false},        {"@", "`", false},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal);
    }
}

}  // namespace
}  // namespace tarnvik::base
