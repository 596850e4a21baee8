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

}  // namespace
}  // namespace tarnvik::base
