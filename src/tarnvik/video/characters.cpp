/*
 * Converts between UTF-8 and sequences of Unicode code points with ICU's UTF-8 macros, turning
 * whatever cannot be decoded or encoded into U+FFFD, and tests white space with ICU's property
 * lookup.
 */
#include "tarnvik/video/characters.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarnvik::video {

std::u32string characters(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::u32string out;
    // A character takes at least one byte, so the text's size is an upper bound on the count.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, text.size(), c);
        // U8_NEXT moves past an ill-formed sequence and gives a negative value, which becomes one
        // U+FFFD.
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(std::u32string_view characters) {
    std::string out;
    out.reserve(characters.size());
    for (const char32_t c : characters) {
        std::uint8_t buffer[U8_MAX_LENGTH];
        std::size_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
        if (error) {  // a surrogate or a value past U+10FFFF, which `characters` never gives
            length = 0;
            U8_APPEND_UNSAFE(buffer, length, 0xFFFD);
        }
        out.append(reinterpret_cast<const char*>(buffer), length);
    }
    return out;
}

bool white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace tarnvik::video
