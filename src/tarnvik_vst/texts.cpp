#include "tarnvik_vst/texts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarnvik_vst {

namespace {

// The next code point of `text` from `at` (moved past it); an ill-formed
// sequence gives U+FFFD for its first byte.
char32_t texts_next_code_point(std::string_view text, std::size_t& at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return code;
}

void texts_append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

void put_bytes(char* field, std::size_t size, std::string_view text) noexcept {
    if (field == nullptr || size == 0) return;
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void put_utf16(char16_t* field, std::size_t units, std::string_view utf8) noexcept {
    if (field == nullptr || units == 0) return;
    std::fill(field, field + units, u'\0');
    std::size_t out = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code = texts_next_code_point(utf8, at);
        if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) code = 0xFFFD;
        if (code >= 0x10000) {
            if (out + 2 > units - 1) break;
            code -= 0x10000;
            field[out++] = static_cast<char16_t>(0xD800 + (code >> 10));
            field[out++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            if (out + 1 > units - 1) break;
            field[out++] = static_cast<char16_t>(code);
        }
    }
}

std::string read_utf16(const char16_t* text, std::size_t most) {
    std::string out;
    if (text == nullptr) return out;
    std::size_t length = 0;
    while (length < most && text[length] != u'\0') ++length;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            texts_append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            texts_append_utf8(out, 0xFFFD);
        } else {
            texts_append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace tarnvik_vst
