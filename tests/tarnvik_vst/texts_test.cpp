#include "tarnvik_vst/texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnvik_vst {
namespace {

// The host's 128-unit strings: cut to leave the zero unit, never between the
// two units of one character; an ill-formed sequence is one U+FFFD.
TEST(TextsTest, Utf16FieldsAreCutBetweenCharacters) {
    struct Case {
        const char* what;
        std::string utf8;
        std::size_t units;
        std::u16string field;  // the units before the zeros
    };
    const Case cases[] = {
        {"fits", "a\xC3\xA9", 4, u"a\u00E9"},
        {"cut to leave the zero", "abcdef", 4, u"abc"},
        {"a pair that fits", "ab\xF0\x9F\x8E\xB9", 5, std::u16string{u'a', u'b', 0xD83C, 0xDFB9}},
        {"a pair that does not fit", "ab\xF0\x9F\x8E\xB9" "c", 4, u"ab"},
        {"an overlong", "\xC0\xAF" "a", 8, std::u16string{0xFFFD, 0xFFFD, u'a'}},
        {"a cut-short sequence", "\xE2\x82" "a", 8, std::u16string{0xFFFD, u'a'}},
        {"one unit", "abc", 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string field(c.units, u'x');
        put_utf16(field.data(), field.size(), c.utf8);
        EXPECT_EQ(field.substr(0, c.field.size()), c.field);
        EXPECT_EQ(field.find_first_not_of(u'\0', c.field.size()), std::u16string::npos);
    }
}

TEST(TextsTest, Utf16ReadStopsAtZeroOrBound) {
    const std::u16string host = std::u16string{u'a', 0xD83C, 0xDFB9, u'b', u'\0', u'c'};
    EXPECT_EQ(read_utf16(host.data(), 128), "a\xF0\x9F\x8E\xB9" "b");
    EXPECT_EQ(read_utf16(host.data(), 2), "a\xEF\xBF\xBD");  // the bound cuts the pair: its lead reads alone
    EXPECT_EQ(read_utf16(nullptr, 128), "");
}

}  // namespace
}  // namespace tarnvik_vst
