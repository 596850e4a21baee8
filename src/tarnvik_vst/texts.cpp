/*
 * Writes texts into host record fields, as bytes or UTF-16, clearing each field first so that the
 * text ends in a zero, and reads a host's UTF-16 back as UTF-8 within a bound.
 */
#include "tarnvik_vst/texts.hpp"

#include <algorithm>
#include <cstring>

#include "tarnvik/base/utf8.hpp"

namespace tarnvik_vst {

void put_bytes(char* field, std::size_t size, std::string_view text) noexcept {
    if (field == nullptr || size == 0) return;
    std::memset(field, 0, size);
    // Cut at size − 1: with a size of 4 and the text "piano", 3 bytes are copied and the cleared
    // last byte stays the zero.
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void put_utf16(char16_t* field, std::size_t units, std::string_view utf8) noexcept {
    if (field == nullptr || units == 0) return;
    std::fill(field, field + units, u'\0');
    std::size_t out = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const tarnvik::base::Utf8Character c = tarnvik::base::utf8_character_at(utf8, at);
        char16_t code_units[2];
        const std::size_t n = tarnvik::base::utf16_units_of(c.code, code_units);
        if (out + n > units - 1) break;  // a character that does not fit is left out whole
        std::copy_n(code_units, n, field + out);
        out += n;
        at = c.end;
    }
}

std::string read_utf16(const char16_t* text, std::size_t most) {
    if (text == nullptr) return {};
    // The length stops at `most` when the host's string has no zero unit within it.
    std::size_t length = 0;
    while (length < most && text[length] != u'\0') ++length;
    return tarnvik::base::utf8_of_utf16(std::u16string_view(text, length));
}

}  // namespace tarnvik_vst
