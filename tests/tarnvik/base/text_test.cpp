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
        {"300 stray continuation bytes", times(300, "\x80"), times(200, "\x80") + "…"},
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
