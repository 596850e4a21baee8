/*
 * Escapes outside text for the terminal. ASCII is handled byte by byte, and anything from 0x80 up
 * is decoded as UTF-8. Controls, direction marks and broken bytes become visible escapes.
 * `printable`, `echoed` and `quoted` share one escaping pass that differs only in whether quotes
 * and backslashes are escaped.
 */
#include "tarnvik/base/text.hpp"

#include <algorithm>
#include <cstdio>

#include "tarnvik/base/utf8.hpp"

namespace tarnvik::base {
namespace {

// A code point as \u{XX}.
void escape_code(std::string& out, char32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code));
    out += buffer;
}

// A byte that is no character as \xXX.
void escape_byte(std::string& out, unsigned char byte) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(byte));
    out += buffer;
}

void escape_to(std::string& out, std::string_view text, bool quotes) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // An ASCII byte is a whole character and needs no decoding; `i` advances first, so each
        // `continue` below moves on.
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '\t': out += "\\t"; continue;
                case '\n': out += "\\n"; continue;
                case '\r': out += "\\r"; continue;
                case '\0': out += "\\0"; continue;
                default: break;
            }
            // With quotes on, `"` and `\` get a backslash, so a"b becomes a\"b and the text reads
            // back between quotes.
            if (quotes && (c == '"' || c == '\\')) {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                escape_code(out, c);
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        const Utf8Character character = utf8_character_at(text, i);
        if (!character.valid) {
            // A lone 0x9B is CSI to a terminal of 8-bit controls.
            for (std::size_t k = i; k < character.end; ++k) escape_byte(out, static_cast<unsigned char>(text[k]));
        } else if (character.code <= 0x9F || is_direction_control(character.code)) {  // C1 or a direction control
            escape_code(out, character.code);
        } else {
            out.append(text.substr(i, character.end - i));
        }
        i = character.end;
    }
}

}  // namespace

bool is_direction_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_to(out, text, false);
    return out;
}

std::string echoed(std::string_view text) {
    constexpr std::size_t MOST_CHARACTERS = 200;
    const std::size_t cut = utf8_byte_at(text, MOST_CHARACTERS);
    // Only a text longer than the cut gets the ellipsis.
    if (cut < text.size()) return printable(text.substr(0, cut)) + "…";
    return printable(text);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    escape_to(out, text, true);
    out += '"';
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first, so std::equal never reads past the end of `b`.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool nests_deeper(std::span<const std::uint8_t> text, std::size_t most) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const std::uint8_t byte : text) {
        // Inside a string, brackets are text, and a backslash skips the next byte, so \" does not
        // end the string.
        if (in_string) {
            if (escaped) escaped = false;
            else if (byte == '\\') escaped = true;
            else if (byte == '"') in_string = false;
        } else if (byte == '"') {
            in_string = true;
        } else if (byte == '[' || byte == '{') {
            // Returns at the first bracket past `most` without scanning further; with `most` 2,
            // "[[[" stops at the third.
            if (++depth > most) return true;
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace tarnvik::base
