#include "tarnvik/base/text.hpp"

#include <algorithm>
#include <cstdio>

#include "tarnvik/base/utf8.hpp"

namespace tarnvik::base {
namespace {

void escape_to(std::string& out, std::string_view text, bool quotes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive in UTF-8 as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
            out += buffer;
            ++i;
            continue;
        }
        switch (c) {
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (quotes && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_to(out, text, false);
    return out;
}

std::string echoed(std::string_view text) {
    constexpr std::size_t MOST_CHARACTERS = 200;
    const std::size_t cut = utf8_byte_at(text, MOST_CHARACTERS);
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
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool nests_deeper(std::span<const std::uint8_t> text, std::size_t most) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const std::uint8_t byte : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (byte == '\\') escaped = true;
            else if (byte == '"') in_string = false;
        } else if (byte == '"') {
            in_string = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > most) return true;
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace tarnvik::base
