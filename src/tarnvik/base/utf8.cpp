/*
 * Walks UTF-8 text one character at a time through utf8_character_at, which wraps ICU's U8_NEXT.
 * Every other reader (validation, lossy copy, prefix, counting, indexing) loops on it and moves to
 * each step's `end`. The remaining functions encode code points as UTF-8 or UTF-16 without reading
 * text.
 */
#include "tarnvik/base/utf8.hpp"

#include <cstdint>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tarnvik::base {
namespace {

constexpr char32_t UTF8_REPLACEMENT = 0xFFFD;

}  // namespace

Utf8Character utf8_character_at(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    UChar32 code = 0;
    U8_NEXT(bytes, at, text.size(), code);
    // U8_NEXT has already moved `at` past the ill-formed sequence, so callers still step forward
    // by at least one byte.
    if (code < 0) return {UTF8_REPLACEMENT, at, false};
    return {static_cast<char32_t>(code), at, true};
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character c = utf8_character_at(text, at);
        if (!c.valid) return false;
        at = c.end;
    }
    return true;
}

std::size_t utf8_length(std::string_view s) {
    if (s.empty()) return 0;
    const Utf8Character c = utf8_character_at(s, 0);
    return c.valid ? c.end : 0;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Character c = utf8_character_at(bytes, at);
        // A valid character is copied as its own bytes rather than re-encoded.
        if (c.valid) out += bytes.substr(at, c.end - at);
        else out += "\xEF\xBF\xBD";
        at = c.end;
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t most_bytes) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = utf8_character_at(text, at).end;
        // A character that would cross the limit is left out whole: "é" (2 bytes) with most_bytes
        // 1 gives the empty view.
        if (end > most_bytes) break;
        at = end;
    }
    return text.substr(0, at);
}

std::size_t utf8_characters(std::string_view text) {
    std::size_t count = 0;
    // Each step moves at least one byte, so the loop ends, and every ill-formed sequence counts as
    // one character.
    for (std::size_t at = 0; at < text.size(); at = utf8_character_at(text, at).end) ++count;
    return count;
}

std::size_t utf8_byte_at(std::string_view text, std::size_t n) {
    std::size_t at = 0;
    // Stops at text.size() when the text runs out before `n` characters.
    for (std::size_t seen = 0; at < text.size() && seen < n; ++seen) at = utf8_character_at(text, at).end;
    return at;
}

std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes below U+0800: U+00E9 gives 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four bytes from U+10000 up: U+1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::size_t utf16_units_of(char32_t c, char16_t (&units)[2]) noexcept {
    if (c < 0x10000) {
        units[0] = static_cast<char16_t>(c);
        return 1;
    }
    units[0] = static_cast<char16_t>(U16_LEAD(c));
    units[1] = static_cast<char16_t>(U16_TRAIL(c));
    return 2;
}

std::string utf8_of_utf16(std::u16string_view units) {
    std::string out;
    // Each unit yields at least one byte, so this is a lower bound.
    out.reserve(units.size());
    for (std::size_t at = 0; at < units.size();) {
        UChar32 code = 0;
        U16_NEXT(units.data(), at, units.size(), code);
        // U16_NEXT returns an unpaired surrogate unit as its own code, which is what the surrogate
        // test catches.
        out += utf8_of(U_IS_SURROGATE(code) ? UTF8_REPLACEMENT : static_cast<char32_t>(code));
    }
    return out;
}

}  // namespace tarnvik::base
